// The main window. Registered and created through the wide API so that its
// Cyrillic title survives on a system whose code page is not 1251. The
// window procedure is one line per message, each calling a short handler.
//
// Threads: the window procedure and every handler run on the main thread.
// showStatusLine and setTitleText (through the seam) may be called from the
// connector and playback threads; they only send a text to a control, which
// completes when the main thread handles the message. So the main thread
// must never wait for anything those threads hold while they wait for it:
// it never takes the upstream send lock, and its only long waits serve sent
// messages meanwhile. The reader and the senders never wait for it at all:
// their lines and notices wait in the display ring for the timer tick.
#include "app/win_window.h"
#include "stats/stats_files.h"

#include <shellapi.h>

#include <cstdio>
#include <cstring>

#include "app/app_state.h"
#include "app/commands.h"
#include "app/texts.h"
#include "app/tick.h"
#include "app/win_stats_window.h"
#include "app/win_text.h"
#include "config/settings_dialogs.h"
#include "config/win_dialogs.h"
#include "feed/feed_server.h"
#include "platform/status_sink.h"
#include "source/source.h"
#include "upstream/link.h"
#include "upstream/win_link.h"
#include "version.h"

WindowUi ui = {};

namespace {

const wchar_t kClassName[] = L"skyRelayClass";
const DWORD kWindowStyle = 0x10CA0080;   // visible, caption, system menu, minimize box
const int kWindowWidth = 585;
const int kLineWidth = 676;
const int kLineHeight = 16;
const int kClientHeight = kLineHeight * 21;   // 18 message lines, then the status, source and server lines
const UINT kTrayIconId = 1006;

HWND lineControl(int index) { return ui.messageLines[index]; }

wchar_t shownLines[kMessageLineCount][kDisplaySlotSize];   // the message lines' texts; main thread only

WNDPROC staticProc = nullptr;   // the STATIC class's own procedure; main thread

// A message line answers for its text from shownLines: setting 18 texts a
// scroll would cost 18 rounds to Wine's server, which keeps every window's
// text. WM_GETTEXT reaches the line from any process; everything else is
// the STATIC's own.
LRESULT CALLBACK answerMessageLine(HWND line, UINT message, WPARAM wParam, LPARAM lParam) {
    auto index = static_cast<int>(GetWindowLongPtrW(line, GWLP_USERDATA)) - 1;
    if (index >= 0 && index < kMessageLineCount) {
        const wchar_t* text = shownLines[index];
        int length = lstrlenW(text);
        if (message == WM_GETTEXTLENGTH) return length;
        if (message == WM_GETTEXT) {
            auto room = static_cast<int>(wParam);
            auto out = reinterpret_cast<wchar_t*>(lParam);
            if (room <= 0 || !out) return 0;
            if (length > room - 1) length = room - 1;
            std::memcpy(out, text, length * sizeof(wchar_t));
            out[length] = L'\0';
            return length;
        }
    }
    return CallWindowProcW(staticProc, line, message, wParam, lParam);
}

// The message lines are drawn into a bitmap the main thread keeps, one
// band per line used as a ring: a scroll draws the new bottom line over the
// oldest band, and the tick puts the bitmap on screen once
// (showChangedLines), in two copies, with no invalidation. Under Wine each
// invalidation, paint, caret and region query is a round to its server,
// about fifteen a scroll, most of the program's cost while lines flow.
// WM_PAINT copies from the bitmap too.
HDC linesDc = nullptr;            // memory DC holding linesBitmap and the lines' font; main thread
HBITMAP linesBitmap = nullptr;    // the 18 painted lines; main thread
HGDIOBJ linesDcBitmap = nullptr;  // the memory DC's own bitmap, put back before deleting it
int topBand = 0;                  // the band holding the top message line; main thread
bool linesChanged = false;        // the bitmap holds lines not yet on screen; main thread
const int kLinesHeight = kLineHeight * kMessageLineCount;

// Paints message line k into its band as a STATIC control paints its
// text: the control colours the window gives statics, left aligned, tabs
// expanded, words wrapped, '&' as a prefix.
void paintMessageLine(int k) {
    HWND window = ui.mainWindow;
    int band = (topBand + k) % kMessageLineCount;
    RECT line = {0, kLineHeight * band, kLineWidth, kLineHeight * (band + 1)};
    auto brush = reinterpret_cast<HBRUSH>(
        SendMessageW(window, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(linesDc), reinterpret_cast<LPARAM>(lineControl(k))));
    FillRect(linesDc, &line, brush);
    DrawTextW(linesDc, shownLines[k], -1, &line, DT_LEFT | DT_EXPANDTABS | DT_WORDBREAK);
}

void createLinesBitmap() {
    HWND window = ui.mainWindow;
    HDC screen = GetDC(window);
    linesDc = CreateCompatibleDC(screen);
    linesBitmap = CreateCompatibleBitmap(screen, kLineWidth, kLinesHeight);
    ReleaseDC(window, screen);
    linesDcBitmap = SelectObject(linesDc, linesBitmap);
    SelectObject(linesDc, ui.fontLines);
    for (int k = 0; k < kMessageLineCount; ++k) paintMessageLine(k);
}

void deleteLinesBitmap() {
    if (!linesDc) return;
    SelectObject(linesDc, linesDcBitmap);
    DeleteDC(linesDc);
    DeleteObject(linesBitmap);
    linesDc = nullptr;
}

// Copies the bands to the window in line order: from the top band down,
// then the bands above it. The DC clips to what needs it.
void copyLinesTo(HDC dc) {
    int upper = kLineHeight * (kMessageLineCount - topBand);
    BitBlt(dc, 0, 0, kLineWidth, upper, linesDc, 0, kLineHeight * topBand, SRCCOPY);
    if (topBand > 0) BitBlt(dc, 0, upper, kLineWidth, kLinesHeight - upper, linesDc, 0, 0, SRCCOPY);
}

// Puts the lines on screen once a tick, when they changed. A hidden or
// minimised window is left alone: it is painted from the bitmap when shown.
void showChangedLines() {
    HWND window = ui.mainWindow;
    if (!linesChanged || !IsWindowVisible(window) || IsIconic(window)) return;
    linesChanged = false;
    HDC dc = GetDC(window);
    copyLinesTo(dc);
    ReleaseDC(window, dc);
}

// The message lines are STATIC controls that answer for the texts (for
// anything that reads them) but are not shown: the window shows all 18
// from its bitmap. The status and further lines change seldom and show
// themselves.
HWND createLine(int y, void* font, DWORD shown) {
    HWND line = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | shown, 0, y, kLineWidth, kLineHeight,
                                ui.mainWindow, reinterpret_cast<HMENU>(-1),
                                ui.instance, nullptr);
    SendMessageW(line, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return line;
}

void createFontsAndLines() {
    ui.fontLines = CreateFontA(8, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, "MS Sans Serif");
    ui.fontStatus = CreateFontA(12, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, "Fixedsys");
    for (int i = 0; i < kMessageLineCount; ++i) {
        HWND line = createLine(kLineHeight * i, ui.fontLines, 0);
        SetWindowLongPtrW(line, GWLP_USERDATA, i + 1);
        staticProc = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(line, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(answerMessageLine)));
        ui.messageLines[i] = line;
    }
    createLinesBitmap();
    ui.statusLine = createLine(288, ui.fontStatus, WS_VISIBLE);
    ui.extraLines[0] = createLine(304, ui.fontStatus, WS_VISIBLE);
    ui.extraLines[1] = createLine(320, ui.fontStatus, WS_VISIBLE);
}

// The tick's work is the core's; the lines it scrolled reach the screen
// once, at its end.
void onTimerTick() {
    runTick();
    showChangedLines();
}

LRESULT onChar(WPARAM ch) {
    onKey(static_cast<int>(ch));
    return 0;
}

void showHelp() { showMessageBox1251(nullptr, kTextHelp, kTextHelpCaption, MB_OK); }

void showAbout() {
    char text[sizeof kTextAbout + 64];
    std::snprintf(text, sizeof text, kTextAboutFormat, SKYRELAY_VERSION, kTextAbout);
    showMessageBox1251(nullptr, text, kTextAboutCaption, MB_OK);
}

LRESULT onCommand(HWND window, WPARAM wParam) {
    int id = LOWORD(wParam);
    int dialog = dialogForMenuCommand(id);
    if (dialog >= 0) {
        openSettingsDialogWindow(static_cast<SettingsDialog>(dialog));
        return 1;
    }
    switch (id) {
        case IDM_EXIT: DestroyWindow(window); return 1;
        case IDM_HELP: showHelp(); return 1;
        case IDM_ABOUT: showAbout(); return 1;
        case IDM_STATS: openStatsWindow(); return 1;
        default: return runMenuCommand(id);
    }
}

// Right click on the tray icon: the tray menu at the cursor.
LRESULT onTrayCallback(HWND window, LPARAM mouseEvent) {
    if (mouseEvent != WM_RBUTTONDOWN) return 0;
    HMENU menu = LoadMenuW(ui.instance, L"MENU_Tray");
    if (!menu) return 0;
    HMENU popup = GetSubMenu(menu, 0);
    LRESULT result = 0;
    if (popup) {
        SetForegroundWindow(window);
        POINT cursor;
        GetCursorPos(&cursor);
        result = TrackPopupMenu(popup, TPM_LEFTBUTTON, cursor.x, cursor.y, 0, window, nullptr);
    }
    DestroyMenu(menu);
    return result;
}

LRESULT onUpstreamSocketEvent(WPARAM socket, LPARAM event) {
    // The low word is the event, the high word its error (WSAGETSELECTEVENT, WSAGETSELECTERROR).
    onUpstreamEvent(static_cast<SocketId>(socket), upstreamEventOf(LOWORD(event), HIWORD(event)));
    return 0;
}

LRESULT onLinkFailed(WPARAM socket, LPARAM reason) {
    breakFailedLink(static_cast<SocketId>(socket), static_cast<int>(reason));
    return 0;
}

// A request another thread posted: the core's handler runs, the result is 0.
LRESULT runRequest(void (*handler)()) {
    handler();
    return 0;
}

LRESULT onTimer(WPARAM id) {
    if (id == kTimerId) onTimerTick();
    if (id == kStatsTimerId) runStatsTimer();
    return 0;
}

LRESULT onPaint(HWND window) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    if (linesDc) copyLinesTo(dc);
    EndPaint(window, &paint);
    return 0;
}

LRESULT onDestroy() {
    deleteLinesBitmap();
    PostQuitMessage(0);
    return 0;
}

LRESULT CALLBACK mainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_DESTROY: return onDestroy();
        case WM_CHAR: return onChar(wParam);
        case WM_KEYDOWN: return 0;
        case WM_COMMAND: return onCommand(window, wParam);
        case WM_TIMER: return onTimer(wParam);
        case WM_PAINT: return onPaint(window);
        case kMsgUpstreamEvent: return onUpstreamSocketEvent(wParam, lParam);
        case kMsgLinkFailed: return onLinkFailed(wParam, lParam);
        case kMsgSourceChanged: return runRequest(onSourceChanged);
        case kMsgServerChanged: return runRequest(onServerChanged);
        case kMsgPortFailed: return runRequest(onPortFailedAtStart);
        case kMsgWakeTick: return runRequest(resumeTick);
        case kMsgTrayCallback: return onTrayCallback(window, lParam);
        default: return DefWindowProcW(window, message, wParam, lParam);
    }
}

HICON trayIcon(int state) {
    const char* name = state == kTraySourceOpen ? "ICON_2" : state == kTraySourceDown ? "ICON_3" : "ICON_1";
    HICON icon = LoadIconA(ui.instance, name);
    return icon ? icon : LoadIcon(nullptr, IDI_APPLICATION);
}

// The tray record in its first form (88 bytes in a 32-bit build).
void fillTrayRecord(NOTIFYICONDATAA* data, int state) {
    ZeroMemory(data, sizeof *data);
    data->cbSize = NOTIFYICONDATAA_V1_SIZE;
    data->hWnd = ui.mainWindow;
    data->uID = kTrayIconId;
    data->uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data->uCallbackMessage = kMsgTrayCallback;
    data->hIcon = trayIcon(state);
    lstrcpynA(data->szTip, kTextWindowTitle, sizeof data->szTip);
}

// The window's height comes from the lines' client area: a fixed outer
// height leaves the lines what the theme's caption, frame and menu bar do
// not take (Wine's default frame cut the source and server lines off).
// First the platform's own sum for a one-row menu bar, then, once the
// window exists, a correction from its real client area, which also counts
// a menu bar that wraps and the frame at the screen's DPI. A window created
// minimised keeps the first height.
int estimateWindowHeight() {
    RECT outer = {0, 0, kWindowWidth, kClientHeight};
    AdjustWindowRectEx(&outer, kWindowStyle, TRUE, 0);
    return outer.bottom - outer.top;
}

void fitClientToLines(HWND window) {
    RECT client, outer;
    if (IsIconic(window) || !GetClientRect(window, &client) || !GetWindowRect(window, &outer)) return;
    int missing = kClientHeight - client.bottom;
    if (missing == 0) return;
    SetWindowPos(window, nullptr, 0, 0, kWindowWidth, outer.bottom - outer.top + missing,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

int registerMainWindowClass() {
    WNDCLASSW windowClass = {};
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = mainWindowProc;
    windowClass.hInstance = ui.instance;
    windowClass.hIcon = LoadIconW(ui.instance, L"ICON_1");
    windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    windowClass.lpszMenuName = L"MENU_1";
    windowClass.lpszClassName = kClassName;
    return RegisterClassW(&windowClass) != 0;
}

HWND createMainWindow(int showCommand) {
    wchar_t title[256];
    widen1251(kTextWindowTitle, title, 256);
    HWND window = CreateWindowExW(0, kClassName, title, kWindowStyle, CW_USEDEFAULT, CW_USEDEFAULT, kWindowWidth,
                                  estimateWindowHeight(), nullptr, nullptr, ui.instance, nullptr);
    ui.mainWindow = window;
    fitClientToLines(window);
    ShowWindow(window, showCommand);
    UpdateWindow(window);
    createFontsAndLines();
    return window;
}

void addTrayIcon() {
    NOTIFYICONDATAA data;
    fillTrayRecord(&data, kTrayStarting);
    ui.trayState = kTrayStarting;
    Shell_NotifyIconA(NIM_ADD, &data);
}

int setTrayState(int state) {
    if (state != kTraySourceOpen && state != kTraySourceDown) state = kTrayStarting;
    if (state == ui.trayState) return 1;
    NOTIFYICONDATAA data;
    fillTrayRecord(&data, state);
    ui.trayState = state;
    return Shell_NotifyIconA(NIM_MODIFY, &data) != 0;
}

// A scroll moves the texts up in shownLines, where the lines answer for
// them; on screen the top band becomes the bottom one and only the new
// bottom line is drawn. The tick shows the result.
void scrollMessageLines(const char* text) {
    std::memmove(shownLines[0], shownLines[1], sizeof shownLines - sizeof shownLines[0]);
    widen1251(text, shownLines[kMessageLineCount - 1], kDisplaySlotSize);
    if (!linesDc) return;
    topBand = (topBand + 1) % kMessageLineCount;
    paintMessageLine(kMessageLineCount - 1);
    linesChanged = true;
}

HWND mainWindowHandle() { return ui.mainWindow; }

// Like the message lines, the status line belongs to the main thread.
void setStatusLineText(const char* text) {
    wchar_t wide[kTextSize + 64];
    widen1251(text, wide, kTextSize + 64);
    if (ui.statusLine) SendMessageW(ui.statusLine, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide));
}

void setTitleText(const char* text) {
    char title[400];
    std::snprintf(title, sizeof title, "%s : %s", "[] ", text);
    if (ui.mainWindow) setWindowText1251(ui.mainWindow, title);
}

void showMenuCheck(int item, int on) {
    CheckMenuItem(GetMenu(ui.mainWindow), item, MF_BYCOMMAND | (on ? MF_CHECKED : MF_UNCHECKED));
}

void removeTrayIcon() {
    NOTIFYICONDATAA data;
    fillTrayRecord(&data, ui.trayState);
    Shell_NotifyIconA(NIM_DELETE, &data);
}
