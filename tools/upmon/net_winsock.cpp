// Windows side of upmon's platform calls: Winsock, select(), and stdin read
// by a small thread, since select() on Windows takes sockets only. Console
// Ctrl-C / Ctrl-Break / close become the stop flag.
#include "tools/upmon/net.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

// Written from the console handler thread and read by the loop, hence the interlocked write.
volatile LONG g_stop = 0;

// Control input: the reader thread appends, the loop takes.
const int kControlBuffer = 16384;
// Guards g_control, g_controlLength and g_controlEnded, which the stdin thread and the loop both
// touch. startNetwork initialises it before startControlInput can start the thread.
CRITICAL_SECTION g_controlLock;
char g_control[kControlBuffer];
int g_controlLength = 0;
bool g_controlEnded = false;

// Returning TRUE marks the event as handled, so the process is not ended by default and the loop
// shuts down on its own.
BOOL WINAPI onConsoleEvent(DWORD) {
    InterlockedExchange(&g_stop, 1);
    return TRUE;
}

// Reads until a read fails or returns no bytes, then marks the end. The loop sees that end only
// after it has drained the buffer.
DWORD WINAPI readStdin(LPVOID) {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    char chunk[512];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(input, chunk, sizeof chunk, &got, nullptr) || got == 0) break;
        DWORD placed = 0;
        while (placed < got) {   // wait for room rather than drop commands
            EnterCriticalSection(&g_controlLock);
            int room = kControlBuffer - g_controlLength;
            int take = static_cast<int>(got - placed) < room ? static_cast<int>(got - placed) : room;
            std::memcpy(g_control + g_controlLength, chunk + placed, take);
            g_controlLength += take;
            LeaveCriticalSection(&g_controlLock);
            placed += take;
            // Sleeps only while the 16384-byte buffer is full, until the loop takes some of it.
            if (placed < got) Sleep(10);
        }
    }
    EnterCriticalSection(&g_controlLock);
    g_controlEnded = true;
    LeaveCriticalSection(&g_controlLock);
    return 0;
}

// True when there are bytes or a pending end, so the end of input is also reported as ready.
bool controlWaiting() {
    EnterCriticalSection(&g_controlLock);
    bool waiting = g_controlLength > 0 || g_controlEnded;
    LeaveCriticalSection(&g_controlLock);
    return waiting;
}

}  // namespace

bool startNetwork() {
    WSADATA data;
    InitializeCriticalSection(&g_controlLock);
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

void waitForActivity(WaitItem* items, int count, bool watchControl, int timeoutMs, bool* controlReady) {
    fd_set reads, writes, errors;
    FD_ZERO(&reads);
    FD_ZERO(&writes);
    FD_ZERO(&errors);
    for (int i = 0; i < count; ++i) {
        SOCKET s = static_cast<SOCKET>(items[i].socket);
        if (items[i].wantRead) FD_SET(s, &reads);
        if (items[i].wantWrite) FD_SET(s, &writes);
        // Every socket goes into the error set. A failure there is reported as readable or
        // writable, so the reader or writer meets the error.
        FD_SET(s, &errors);
    }
    // The stdin thread cannot wake select(), so poll its buffer briskly.
    if (watchControl && controlWaiting()) timeoutMs = 0;
    // Caps the wait so stdin is checked about every 20 ms; a requested wait of 1001 ms becomes 20.
    if (watchControl && timeoutMs > 20) timeoutMs = 20;
    // Splits milliseconds into seconds and microseconds: 250 becomes 0 s and 250000 µs.
    timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    // Winsock ignores the first argument of select.
    int ready = select(0, &reads, &writes, &errors, &timeout);
    for (int i = 0; i < count; ++i) {
        SOCKET s = static_cast<SOCKET>(items[i].socket);
        bool failed = ready > 0 && FD_ISSET(s, &errors);
        items[i].readable = items[i].wantRead && ready > 0 && (FD_ISSET(s, &reads) || failed);
        items[i].writable = items[i].wantWrite && ready > 0 && (FD_ISSET(s, &writes) || failed);
    }
    *controlReady = watchControl && controlWaiting();
}

void startControlInput() {
    HANDLE thread = CreateThread(nullptr, 0, readStdin, nullptr, 0, nullptr);
    // The handle is closed at once, and the thread keeps running on its own.
    if (thread) CloseHandle(thread);
}

// Moves up to size bytes out and shifts the rest down. It returns 0 only after the thread has
// ended and the buffer is empty, so no bytes are lost behind the end.
int readControlInput(char* buffer, int size) {
    EnterCriticalSection(&g_controlLock);
    int take = g_controlLength < size ? g_controlLength : size;
    std::memcpy(buffer, g_control, take);
    std::memmove(g_control, g_control + take, g_controlLength - take);
    g_controlLength -= take;
    bool ended = g_controlEnded;
    LeaveCriticalSection(&g_controlLock);
    if (take > 0) return take;
    return ended ? 0 : kIoWait;
}

void catchStopSignals() { SetConsoleCtrlHandler(onConsoleEvent, TRUE); }

bool stopRequested() { return g_stop != 0; }
