// The receiver over TCP, the part that needs no OS: the source thread that
// connects to the address of "tcpsource.ini", reads the connection into the
// pipeline and connects again a second after each failure or break
// (tcp_source_thread.cpp); what each event of the connection does to the
// source's state, its line and the decoder (tcp_source.cpp). The socket's
// waits are the platform's (tcpsource/tcp_source_socket.h).
#pragma once

#include <cstdint>

// Starts the source thread for the current settings; 1 when it runs. Main
// thread, only once the previous source's reader has ended.
int openTcpSource();

// Asks the source thread to end: it leaves an attempt or a read at once,
// closes its socket and ends (app.readerRunning goes to 0 last).
void closeTcpSource();

// Writes the bytes whole on the connection; 0 when there is none or the
// connection would not take them within about a second. Any thread.
int writeTcpSource(const uint8_t* data, int length);

// The connection is up, to the server at dotted `address`: a new stream
// begins (the decoder starts afresh). Source thread.
void onSourceConnected(const char* address);

// An attempt failed: the name `host` could not be resolved, or the server
// could not be reached. Source thread.
void onSourceNameFailed(const char* host);
void onSourceConnectFailed();

// The server closed the connection, or it failed. Source thread.
void onSourceClosed();

// The first further line of the window: for the serial port empty while it
// is open, "Источник: <port name>  Порт потерян" while it is lost or could
// not be opened; over TCP "Источник: % 5d  <state>". Returns its length.
int formatSourceLine(char* out, int size);

// The tray icon state the source's state shows.
int sourceTrayState();
