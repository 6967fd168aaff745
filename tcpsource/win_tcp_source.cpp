// The TCP source's waits with Windows Sockets: the connected socket in
// event-select mode, so the source thread waits on the socket's event and
// its stop signal together (see tcpsource/tcp_source_thread.cpp for the
// thread itself).
#include <winsock2.h>
#include <windows.h>

#include "tcpsource/tcp_source_socket.h"

// An auto-reset event: a wake takes it, and a read re-arms the socket's
// FD_READ for whatever comes next. The socket stays non-blocking.
SourceWatchId watchSourceSocket(SocketId socket) {
    HANDLE network = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!network) return nullptr;
    if (WSAEventSelect(static_cast<SOCKET>(socket), network, FD_READ | FD_CLOSE) != 0) {
        CloseHandle(network);
        return nullptr;
    }
    return network;
}

// A stop signal is a Win32 event (platform/win_os.cpp), so both wait together.
int waitSourceSocket(SourceWatchId watch, SignalId stop) {
    HANDLE handles[2] = {static_cast<HANDLE>(stop), static_cast<HANDLE>(watch)};
    return WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0 + 1 ? 1 : 0;
}

void rearmSourceSocket(SourceWatchId watch) { SetEvent(static_cast<HANDLE>(watch)); }

// After the socket's close, which ended its selection: the system can no
// longer set the event, nor a handle that reused its value.
void unwatchSourceSocket(SourceWatchId watch) { CloseHandle(static_cast<HANDLE>(watch)); }
