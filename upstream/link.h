// The upstream link: the one TCP connection to the MLAT server, its status
// text, and the drop the settings commands use.
#pragma once

// Closes the link when it is up, so that the connector reconnects with the
// current settings and announces them; main thread.
void dropUpstreamLink();

// Sets the link's status text (code page 1251), cut to its buffer.
void setStatusText(const char* text);
