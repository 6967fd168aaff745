// The upstream link with Windows Sockets: about once a second the connector
// thread connects when the link is not up and announces the receiver. Its
// status texts go to the status line synchronously (refreshStatusLine). It
// never waits for the send lock: it only tries it, to close a retired socket.
// The socket's events reach the main window as messages and are handed to
// the link's logic as UpstreamEvents.
#include "upstream/win_link.h"

#include <winsock2.h>
#include <windows.h>

#include <cstdio>

#include "app/app_state.h"
#include "app/texts.h"
#include "app/win_text.h"
#include "app/win_window.h"
#include "platform/seam.h"
#include "upstream/link.h"

namespace {

const DWORD kConnectorPauseMs = 500;
const DWORD kConnectorStopWaitMs = 2000;

HANDLE connectorThread = nullptr;
HANDLE connectorStop = nullptr;   // set at shutdown

void showStatus(const char* text) {
    setStatusText(text);
    refreshStatusLine();
}

// "Ошибка <host>", shortened with "..." when the host does not fit.
void showHostError(const char* host) {
    char text[kTextSize];
    int length = std::snprintf(text, sizeof text, kStatusErrorFormat, host);
    if (length >= static_cast<int>(sizeof text)) std::snprintf(text + sizeof text - 4, 4, "...");
    showStatus(text);
}

void abandonAttempt(SOCKET s) {
    closesocket(s);
    app.link.socket = kNoSocket;
}

bool resolveHost(const char* host, sockaddr_in* address) {
    hostent* entry = gethostbyname(host);
    if (entry && entry->h_addr_list[0] && entry->h_length <= static_cast<int>(sizeof address->sin_addr)) {
        address->sin_family = static_cast<short>(entry->h_addrtype);
        memcpy(&address->sin_addr, entry->h_addr_list[0], entry->h_length);
        return true;
    }
    unsigned long numeric = inet_addr(host);
    if (numeric == INADDR_NONE) return false;
    address->sin_family = AF_INET;
    address->sin_addr.s_addr = numeric;
    return true;
}

// One connection attempt to `host` at the current port.
void connectUpstream(HWND window, const char* host) {
    showStatus(kStatusConnecting);
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET) {
        app.link.socket = kNoSocket;
        showStatus(kStatusSocketError);
        app.link.state = kLinkSocketFailed;
        return;
    }
    app.link.socket = static_cast<SocketId>(s);
    app.link.dataBlocked = 0;   // a new connection starts clean
    int noDelay = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
    sockaddr_in address = {};
    if (!resolveHost(host, &address)) {
        abandonAttempt(s);
        showHostError(host);
        return;
    }
    address.sin_port = htons(app.settings.upstreamPort.load());
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
        abandonAttempt(s);
        showStatus(kStatusConnectFailed);
        return;
    }
    if (WSAAsyncSelect(s, window, kMsgUpstreamEvent, FD_READ | FD_CLOSE) != 0) {
        abandonAttempt(s);
        showStatus(kStatusSelectFailed);
        return;
    }
    char connected[kTextSize];
    std::snprintf(connected, sizeof connected, "%s%s", kStatusConnected, inet_ntoa(address.sin_addr));
    setStatusText(connected);
    announceUpstream(static_cast<SocketId>(s));
    app.link.state = kLinkUp;
    refreshStatusLine();
}

bool pauseOrStop() { return WaitForSingleObject(connectorStop, kConnectorPauseMs) == WAIT_OBJECT_0; }

DWORD WINAPI runConnector(LPVOID) {
    for (;;) {
        if (pauseOrStop()) return 0;
        // No new connection while a retired socket still waits to be closed.
        if (closeRetiredSocket() && app.link.state.load() != kLinkUp) {
            char host[kTextSize];
            copyTextLocked(app.settings.textLock, host, sizeof host, app.settings.upstreamHost);
            connectUpstream(static_cast<HWND>(app.mainWindow), host);
        }
        if (pauseOrStop()) return 0;
    }
}

}  // namespace

int startNetwork() {
    WSADATA data;
    if (WSAStartup(0x0101, &data) != 0) {
        showMessageBox1251(nullptr, kTextWsaStartupFailed, "Error", MB_OK);
        return 0;
    }
    return 1;
}

void startConnector() {
    connectorStop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    connectorThread = CreateThread(nullptr, 0, runConnector, nullptr, 0, nullptr);
}

void stopConnector() {
    if (!connectorThread) return;
    SetEvent(connectorStop);
    // An attempt blocked in connect ends when its socket goes away.
    SocketId attempt = app.link.socket.load();
    if (attempt != kNoSocket && app.link.state.load() != kLinkUp) closesocket(static_cast<SOCKET>(attempt));
    WaitForSingleObject(connectorThread, kConnectorStopWaitMs);
    CloseHandle(connectorThread);
    connectorThread = nullptr;
}

int upstreamEventOf(int networkEvent) {
    if (networkEvent == FD_READ) return kUpstreamReadable;
    if (networkEvent == FD_CLOSE) return kUpstreamClosed;
    return kUpstreamOtherEvent;
}
