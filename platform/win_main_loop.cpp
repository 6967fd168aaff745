// The main loop on Windows: the message loop, the window's 100 ms timer,
// and requests from other threads as messages posted to the main window.
// None of the requests waits: a thread that asks goes on at once.
#include <winsock2.h>
#include <windows.h>

#include "app/tick.h"
#include "app/win_window.h"
#include "config/win_dialogs.h"
#include "feed/feed_server.h"
#include "platform/main_loop.h"
#include "upstream/connector.h"

namespace {
void postToMainWindow(UINT message, WPARAM wParam, LPARAM lParam = 0) {
    HWND window = mainWindowHandle();
    if (window) PostMessageW(window, message, wParam, lParam);
}
}  // namespace

// Tab goes to the dialog focus cycling first (the settings dialogs).
int runMainLoop() {
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        if (message.message == WM_CHAR && message.wParam == 9 && cycleDialogFocus()) continue;
        TranslateMessage(&message);
        DispatchMessageA(&message);
        resumeTickIfNeeded();   // the message may have given the tick work
    }
    return static_cast<int>(message.wParam);
}

void startTickTimer() { SetTimer(mainWindowHandle(), kTimerId, kTimerPeriodMs, nullptr); }

void stopTickTimer() { KillTimer(mainWindowHandle(), kTimerId); }

void startStatsTimer() { SetTimer(mainWindowHandle(), kStatsTimerId, kStatsTimerPeriodMs, nullptr); }

// Serves only what other threads send (a status text), not the posted
// messages or the user's input: a dialog's OK waiting here must not run
// another command meanwhile.
void serveMainLoopFor(uint32_t milliseconds) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, milliseconds, QS_SENDMESSAGE);
    MSG message;
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
}

// The socket's events arrive as kMsgUpstreamEvent; the socket stays
// non-blocking.
int watchUpstreamSocket(SocketId socket) {
    return WSAAsyncSelect(static_cast<SOCKET>(socket), mainWindowHandle(), kMsgUpstreamEvent, FD_READ | FD_CLOSE) == 0;
}

void requestPortFailureNotice() { postToMainWindow(kMsgPortFailed, 0); }

void requestLinkBreak(SocketId socket, int reason) {
    postToMainWindow(kMsgLinkFailed, static_cast<WPARAM>(socket), static_cast<LPARAM>(reason));
}

void requestSourceRefresh() { postToMainWindow(kMsgSourceChanged, 0); }

void requestServerRefresh() { postToMainWindow(kMsgServerChanged, 0); }

void wakeTick() { postToMainWindow(kMsgWakeTick, 0); }

void wakeUpstreamSender() { signalUpstreamSender(); }

void wakeFeedServer() { signalFeedServer(); }
