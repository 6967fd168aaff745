// The loop and the connection table. One thread: the platform wait covers
// the listener, every connection (reading unless stalled, writing while its
// queue has bytes) and, where the platform can, stdin.
#include "tools/upmon/monitor.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "tools/upmon/control.h"
#include "tools/upmon/events.h"

namespace {

// The size of the fixed connection table. A connection accepted while every slot is open is reset
// at once.
const int kMaxConns = 16;
const double kRateEvery = 5.0;
// With the 65536-byte buffer, one wake reads at most 16 × 64 KiB = 1 MiB from one connection.
const int kReadsPerWake = 16;   // then give the other connections a turn

// Slots are reused. A slot is free when open is false, and ids come from g_nextId, not from the
// slot index.
Conn g_conns[kMaxConns];
Socket g_listener = kNoSocket;
int g_nextId = 1;
bool g_controlOpen = false;
bool g_quiet = false;
// Null while the monitor runs. The first reason passed to requestQuit ends the loop and is logged
// when it stops.
const char* g_quitWhy = nullptr;
double g_nextRate = kRateEvery;
uint8_t g_readBuffer[65536];

Conn* findFreeSlot() {
    for (Conn& c : g_conns)
        if (!c.open) return &c;
    return nullptr;
}

// Accepts until acceptOne returns kNoSocket. A refused connection still uses up an id, so each id
// in the log names exactly one accept.
void acceptConnections(double now) {
    for (;;) {
        char peer[64] = "?";
        Socket s = acceptOne(g_listener, peer, sizeof peer);
        if (s == kNoSocket) return;
        int id = g_nextId++;
        Conn* slot = findFreeSlot();
        if (slot) {
            startConn(slot, id, s, peer, now);
            continue;
        }
        closeWithReset(s);
        Event("error").number("conn", id).text("what", "too many connections, reset");
        printAlways("conn %d from %s: too many connections, reset", id, peer);
    }
}

// Every command still queued gets its own error event, so it still ends in an error rather than in
// silence.
void failPending(Conn* c) {
    while (OutItem* item = peekItem(&c->out)) {
        Event("error").number("conn", c->id).text("command", item->command).text("what", "connection closed first");
        popItem(&c->out);
    }
}

void endConnection(Conn* c, const char* by, bool reset) {
    if (reset) closeWithReset(c->socket);
    else closeGracefully(c->socket);
    finishConn(c, by, readMonitorClock());
    failPending(c);
}

// kIoClosed is logged as ended by "peer", kIoReset as "peer-reset", and any other result as
// "error". Only kIoFailed adds a separate socket error event.
void dropConnection(Conn* c, int result) {
    if (result == kIoFailed) Event("error").number("conn", c->id).text("what", "socket error");
    const char* by = result == kIoClosed ? "peer" : result == kIoReset ? "peer-reset" : "error";
    endConnection(c, by, false);
}

// Reads until the socket has nothing more (or the turn is over).
void readConnection(Conn* c) {
    // Stops early once a read ends the connection, because c->open becomes false.
    for (int i = 0; i < kReadsPerWake && c->open; ++i) {
        int n = receiveSome(c->socket, g_readBuffer, sizeof g_readBuffer);
        if (n == kIoWait) return;
        if (n <= 0) return dropConnection(c, n);
        takeBytes(c, g_readBuffer, n);
    }
}

void finishSend(Conn* c, const OutItem* item) {
    // The stream itself does not mark the switch: it is when we asked.
    if (std::strcmp(item->what, "original") == 0) setRawMode(c, true);
    if (std::strcmp(item->what, "text") == 0) setRawMode(c, false);
    // The events and the console line report item->total, the full size that was queued, not the
    // size of the last write.
    Event("sent").number("conn", c->id).text("what", item->what).number("bytes", item->total);
    Event("done").text("command", item->command).number("conn", c->id);
    printChatter("conn %d: sent %s, %lld bytes", c->id, item->what, item->total);
}

// The command text is copied before popItem releases the ring slot that item points into. The id
// is saved before the connection ends. The final done event then reads only these copies.
void endByCommand(Conn* c, const OutItem* item) {
    static char command[kCommandMax];
    std::snprintf(command, sizeof command, "%s", item->command);
    bool reset = item->kind == kOutReset;
    int id = c->id;
    popItem(&c->out);
    // Unread input makes close() send RST; read it first so "close" is a FIN.
    if (!reset) readConnection(c);
    // The read above may already have ended the connection, for example when the peer closed. In
    // that case nothing more is closed here, but done is still logged.
    if (c->open) endConnection(c, reset ? "monitor-reset" : "monitor", reset);
    Event("done").text("command", command).number("conn", id);
}

// The owner list was built before the wait. An entry whose slot has since ended, or now holds a
// different socket, is skipped.
void serviceConnection(Conn* c, const WaitItem& item) {
    if (!c->open || c->socket != item.socket) return;
    if (item.readable) readConnection(c);
    if (c->open && item.writable) pumpConnection(c);
}

// A stall ends on the first pass at or after its deadline. A stalledUntil of 0 means the
// connection is not stalled.
void resumeStalled(double now) {
    for (Conn& c : g_conns) {
        if (!c.open || c.stalledUntil == 0 || now < c.stalledUntil) continue;
        c.stalledUntil = 0;
        Event("resumed").number("conn", c.id);
        printChatter("conn %d: reading again", c.id);
    }
}

void reportRates(double now) {
    g_nextRate = now + kRateEvery;
    for (Conn& c : g_conns)
        if (c.open) reportRate(&c, now);
}

// Wakes at the soonest of one second, the next rate report (unless quiet) and the earliest stall
// deadline. At now 10.0 with a stall ending at 10.2505, ms is 250.5 and the result is 251; the +1
// stops truncation from waking just before the deadline. A deadline already past gives 0.
int computeWaitMs(double now) {
    double next = now + 1.0;
    if (!g_quiet && g_nextRate < next) next = g_nextRate;
    for (const Conn& c : g_conns)
        if (c.open && c.stalledUntil > 0 && c.stalledUntil < next) next = c.stalledUntil;
    double ms = (next - now) * 1000.0;
    return ms < 0 ? 0 : static_cast<int>(ms) + 1;
}

// A positive count goes to the command parser, and kIoWait changes nothing. Anything else ends
// control input: endControlInput first runs a last line that had no newline, then quit is
// requested. Because requestQuit keeps the first reason, a quit on that last line wins over "end
// of input".
void readControl() {
    static char chunk[4096];
    int n = readControlInput(chunk, sizeof chunk);
    if (n > 0) return takeControlInput(chunk, n);
    if (n == kIoWait) return;
    g_controlOpen = false;
    endControlInput();
    requestQuit("end of input");
}

// Item 0 is the listener and has no owner. Each open connection follows, asking to read unless
// stalled and to write while its queue head is data.
void watchOnce() {
    WaitItem items[kMaxConns + 1];
    Conn* owners[kMaxConns + 1];
    int count = 0;
    items[count] = {g_listener, true, false, false, false};
    owners[count++] = nullptr;
    for (Conn& c : g_conns) {
        if (!c.open) continue;
        items[count] = {c.socket, c.stalledUntil == 0, wantsToWrite(&c.out), false, false};
        owners[count++] = &c;
    }
    bool controlReady = false;
    waitForActivity(items, count, g_controlOpen, computeWaitMs(readMonitorClock()), &controlReady);
    double now = readMonitorClock();
    // Connections accepted here join the wait only on the next pass.
    if (items[0].readable) acceptConnections(now);
    for (int i = 1; i < count; ++i) serviceConnection(owners[i], items[i]);
    if (controlReady) readControl();
    // The clock is read again because servicing and commands take time.
    resumeStalled(readMonitorClock());
    if (!g_quiet && now >= g_nextRate) reportRates(now);
}

}  // namespace

// The static start is fixed on the first call. startMonitor makes that call first, so 0 is the
// moment the monitor started.
double readMonitorClock() {
    static const auto start = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool startMonitor(const MonitorOptions& options) {
    readMonitorClock();
    g_quiet = options.quiet;
    setQuiet(options.quiet);
    if (!startNetwork()) {
        std::fprintf(stderr, "upmon: cannot start networking\n");
        return false;
    }
    char error[160];
    int port = 0;
    // port receives the port actually bound, which differs from options.port when 0 was asked for.
    g_listener = listenOn(options.address, options.port, &port, error, sizeof error);
    if (g_listener == kNoSocket) {
        std::fprintf(stderr, "upmon: cannot listen on %s:%d: %s\n", options.address, options.port, error);
        return false;
    }
    bool v6 = std::strchr(options.address, ':') != nullptr;
    // An IPv6 address is put in brackets so the port does not read as part of it.
    printAlways(v6 ? "listening on [%s]:%d" : "listening on %s:%d", options.address, port);
    Event("listening").number("port", port).text("address", options.address);
    catchStopSignals();
    g_controlOpen = options.control;
    if (g_controlOpen) startControlInput();
    return true;
}

// Each pass either turns a stop signal into a quit or waits once. After the loop, open connections
// close gracefully before the listener closes.
int runMonitor() {
    while (!g_quitWhy) {
        if (stopRequested()) requestQuit("signal");
        else watchOnce();
    }
    for (Conn& c : g_conns)
        if (c.open) endConnection(&c, "shutdown", false);
    closeGracefully(g_listener);
    Event("stopped").text("why", g_quitWhy);
    printChatter("stopped: %s", g_quitWhy);
    return 0;
}

Conn* findConnection(int id) {
    for (Conn& c : g_conns)
        if (c.open && c.id == id) return &c;
    return nullptr;
}

// Ids only grow, so the highest open id belongs to the most recently accepted connection still
// open.
Conn* newestConnection() {
    Conn* newest = nullptr;
    for (Conn& c : g_conns)
        if (c.open && (!newest || c.id > newest->id)) newest = &c;
    return newest;
}

// Sends items in order until one would block, fails, or is a close or reset. An ending therefore
// runs only after everything queued before it has gone out.
void pumpConnection(Conn* c) {
    while (c->open) {
        OutItem* item = peekItem(&c->out);
        if (!item) return;
        if (item->kind == kOutClose || item->kind == kOutReset) return endByCommand(c, item);
        int result = writeItem(&c->out, item, c->socket);
        if (result == 0) return;
        if (result < 0) return dropConnection(c, result);
        finishSend(c, item);
        popItem(&c->out);
    }
}

// A value of zero or less clears the stall, and a resumed event is logged only if a stall was
// active. readMonitorClock() + seconds is above 0, so an active stall never equals the 0 that
// means none.
void stallConnection(Conn* c, double seconds) {
    bool wasStalled = c->stalledUntil > 0;
    c->stalledUntil = seconds > 0 ? readMonitorClock() + seconds : 0;
    if (seconds > 0) printChatter("conn %d: not reading for %.1f s", c->id, seconds);
    else if (wasStalled) Event("resumed").number("conn", c->id);
}

void requestQuit(const char* why) {
    if (!g_quitWhy) g_quitWhy = why;
}

bool quitRequested() { return g_quitWhy != nullptr; }
