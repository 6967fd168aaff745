// The receiver over TCP, the part that needs no OS: what each event of the
// source's connection does to its state, its line in the window and the
// decoder, and the texts that line shows. The connection itself is the
// Windows half (win_tcp_source.cpp), whose thread calls these.
#pragma once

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
