// The monitor proper: the listening socket, the table of open connections
// and the single-threaded loop that accepts, reads, sends queued commands,
// ends stalls and reports rates.
#pragma once

#include "tools/upmon/conn.h"

struct MonitorOptions {
    const char* address;
    int port;
    bool control;   // read commands from stdin
    bool quiet;
};

bool startMonitor(const MonitorOptions& options);
int runMonitor();   // until quit, end of control input or a stop signal; the exit code

double readMonitorClock();                 // seconds since start
Conn* findConnection(int id);          // an open connection, or nullptr
Conn* newestConnection();
void pumpConnection(Conn* c);          // sends what it can of its queue, runs close/reset in turn
void stallConnection(Conn* c, double seconds);
void requestQuit(const char* why);
bool quitRequested();
