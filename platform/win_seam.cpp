// The OS seam with Win32, every function of platform/seam.h in one place:
// the send lock, socket calls, sleeps, the window's lines and title, writes
// to the receiver's source, the clock and the current directory. Bodies that
// need more than a call or two forward to the Windows half of their subsystem.
#include <winsock2.h>
#include <windows.h>

#include <ctime>

#include "app/app_state.h"
#include "app/win_text.h"
#include "app/win_window.h"
#include "feed/win_feed_server.h"
#include "platform/seam.h"
#include "record/win_record.h"
#include "source/win_source.h"
#include "upstream/win_link.h"

namespace {
// The send lock itself lives in the process: taken and released with no
// round to Wine's server while nobody else holds it, which is nearly always
// (the sender; playback and the connector's try now and then). A wait for a
// holder polls every millisecond. The named semaphore created at start-up
// still marks that the lock exists (app.sendLock): before it, every wait fails.
SRWLOCK sendLock = SRWLOCK_INIT;
const DWORD kSendLockPollMs = 1;
}  // namespace

int waitUpstreamSendLock(uint32_t milliseconds) {
    if (!app.sendLock) return 0;
    if (TryAcquireSRWLockExclusive(&sendLock)) return 1;
    DWORD started = GetTickCount();
    while (GetTickCount() - started < milliseconds) {
        Sleep(kSendLockPollMs);
        if (TryAcquireSRWLockExclusive(&sendLock)) return 1;
    }
    return 0;
}

void releaseUpstreamSendLock() { ReleaseSRWLockExclusive(&sendLock); }

int sendOnSocket(SocketId socket, const uint8_t* data, int length) {
    if (socket == kNoSocket) return -1;
    return send(static_cast<SOCKET>(socket), reinterpret_cast<const char*>(data), length, 0);
}

void sleepMilliseconds(uint32_t milliseconds) { Sleep(milliseconds); }

// Only the main thread's tick shows lines: the reader's lines and the
// senders' notices wait for it in the display ring and the notice queue.
void showOnBottomLine(const char* text) { scrollMessageLines(text); }

void closeSocket(SocketId socket) { closesocket(static_cast<SOCKET>(socket)); }

void shutdownSocket(SocketId socket) { shutdown(static_cast<SOCKET>(socket), SD_BOTH); }

namespace {
int receiveResult(int result) {
    if (result >= 0) return result;
    return WSAGetLastError() == WSAEWOULDBLOCK ? kSocketWouldBlock : kSocketFailed;
}
}  // namespace

int receiveOnSocket(SocketId socket, uint8_t* buffer, int size) {
    return receiveResult(recv(static_cast<SOCKET>(socket), reinterpret_cast<char*>(buffer), size, 0));
}

int peekOnSocket(SocketId socket) {
    char byte;
    return receiveResult(recv(static_cast<SOCKET>(socket), &byte, 1, MSG_PEEK));
}

void requestLinkBreak(SocketId socket) {
    if (app.mainWindow) PostMessageW(static_cast<HWND>(app.mainWindow), kMsgLinkFailed, static_cast<WPARAM>(socket), 0);
}

// Like the message lines, the status line belongs to the main thread.
void showStatusLine(const char* text) {
    wchar_t wide[kTextSize + 64];
    widen1251(text, wide, kTextSize + 64);
    if (app.statusLine) SendMessageW(static_cast<HWND>(app.statusLine), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide));
}

// The one place that picks the source the receiver's bytes are written to:
// commands, the start-up and shutdown sequences and playback all come here.
int writeReceiver(const uint8_t* data, int length) { return writeOpenSource(data, length); }

void wakeUpstreamSender() { signalUpstreamSender(); }

void requestSourceRefresh() {
    if (app.mainWindow) PostMessageW(static_cast<HWND>(app.mainWindow), kMsgSourceChanged, 0, 0);
}

void wakeFeedServer() { signalFeedServer(); }

void requestServerRefresh() {
    if (app.mainWindow) PostMessageW(static_cast<HWND>(app.mainWindow), kMsgServerChanged, 0, 0);
}

void wakeTick() {
    if (app.mainWindow) PostMessageW(static_cast<HWND>(app.mainWindow), kMsgWakeTick, 0, 0);
}

void showPlaybackEnded() { showPlaybackIdle(); }

int64_t calendarSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

uint32_t monotonicMilliseconds() { return GetTickCount(); }

// In UTF-8, from the wide API: a folder named outside the system's code page
// has no narrow name.
void currentDirectory(char* out, int size) {
    const DWORD kChars = 1024;
    wchar_t wide[kChars];
    out[0] = '\0';
    DWORD length = GetCurrentDirectoryW(kChars, wide);
    if (length == 0 || length >= kChars || size <= 0) return;
    int written = WideCharToMultiByte(CP_UTF8, 0, wide, -1, out, size, nullptr, nullptr);
    if (written == 0) out[0] = '\0';
}
