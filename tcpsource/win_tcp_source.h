// The receiver over TCP, Windows half: the source thread that connects to
// the address of "tcpsource.ini", reads the connection into the pipeline,
// and connects again about a second after each failure or break.
#pragma once

#include <cstdint>

// Starts the source thread for the current settings; 1 when it runs.
int openTcpSource();

// Asks the source thread to end: it leaves an attempt or a read at once,
// closes its socket and ends (app.readerRunning goes to 0 last).
void closeTcpSource();

// Writes the bytes whole on the connection; 0 when there is none or the
// connection would not take them within about a second.
int writeTcpSource(const uint8_t* data, int length);
