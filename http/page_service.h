// When the status page is served: from start-up to shutdown while "http.ini"
// names a port, and anew when a reload changes its port or address. The
// server itself is the library's (status_server.h). Main thread.
#pragma once

// Serves the page at the port and address of "http.ini" (nothing for port
// 0); a port that cannot be taken is said once, and the program goes on.
void startStatusPage();

// Stops serving (nothing when the page is not served).
void stopStatusPage();

// A reload changed the page's port or address: the old listener and its
// connections go, a new one listens.
void restartStatusPage();
