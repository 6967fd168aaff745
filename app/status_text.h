// The state texts a TCP connection shows in its line of the window, shared
// by the upstream link and the TCP source.
#pragma once

// "Ошибка <host>" (the name cannot be resolved) into `out`, the host
// shortened with "..." when the whole text does not fit `size`.
void formatHostError(const char* host, char* out, int size);

// "Соединение <address>" into `out`, cut to `size`.
void formatConnectedText(const char* address, char* out, int size);
