// Requests to the main loop as messages posted to the main window, and the
// wakes of the upstream sender and the feed thread. None waits: a thread
// that asks goes on at once.
#include <winsock2.h>
#include <windows.h>

#include "app/win_window.h"
#include "feed/feed_server.h"
#include "platform/main_loop.h"
#include "upstream/win_link.h"

namespace {
void postToMainWindow(UINT message, WPARAM wParam) {
    HWND window = mainWindowHandle();
    if (window) PostMessageW(window, message, wParam, 0);
}
}  // namespace

// The socket's events arrive as kMsgUpstreamEvent; the socket stays
// non-blocking.
int watchUpstreamSocket(SocketId socket) {
    return WSAAsyncSelect(static_cast<SOCKET>(socket), mainWindowHandle(), kMsgUpstreamEvent, FD_READ | FD_CLOSE) == 0;
}

void requestLinkBreak(SocketId socket) { postToMainWindow(kMsgLinkFailed, static_cast<WPARAM>(socket)); }

void requestSourceRefresh() { postToMainWindow(kMsgSourceChanged, 0); }

void requestServerRefresh() { postToMainWindow(kMsgServerChanged, 0); }

void wakeTick() { postToMainWindow(kMsgWakeTick, 0); }

void wakeUpstreamSender() { signalUpstreamSender(); }

void wakeFeedServer() { signalFeedServer(); }
