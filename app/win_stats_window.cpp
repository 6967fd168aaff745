// The statistics window: a top-level window the main window owns, a STATIC
// label and a STATIC value per line (so that anything reading window texts,
// the UI driver included, reads the figures), and the plot painted below.
// What the lines say and where the plot's points go is stats_view.cpp's;
// this file only shows it. Its 1-second timer is set as the window is made
// and killed as it is destroyed, so a closed window costs no wake at all.
//
// Threads: the main thread alone runs all of this. The counters are read
// with relaxed loads (listStatsView, plotStatsHistory), and lookAtStats, a
// main-thread call, brings the uptimes up to date before each refresh.
#include "app/win_stats_window.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "app/app_state.h"
#include "app/texts.h"
#include "app/win_text.h"
#include "app/win_window.h"
#include "stats/stats.h"
#include "stats/stats_view.h"

namespace {

const wchar_t kClassName[] = L"skyRelayStatsClass";
const UINT_PTR kRefreshTimerId = 1;   // the window's own timer; ids are per window
const UINT kRefreshPeriodMs = 1000;
const DWORD kWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

// The layout, in pixels of the client area: two columns of lines, then the
// plot's title, its box (two columns a sample), the strip, the time axis
// and the strip's legend.
const int kMargin = 10;
const int kLineHeight = 16;
const int kColumnWidth = 390;
const int kLabelWidth = 280;
const int kValueWidth = 90;
const int kIndent = 14;
const int kColumnLines = 20;                  // lines that fit a column
const int kScaleWidth = 50;                   // the scale's numbers, left of the box
const int kPlotLeft = kMargin + kScaleWidth;
const int kPlotWidth = 2 * kStatsHistorySamples;
const int kPlotHeight = 160;
const int kClientWidth = kPlotLeft + kPlotWidth + kMargin;
const int kPanelTop = kMargin + kColumnLines * kLineHeight + kMargin;   // the painted part: plot to legend
const int kPlotTop = kLineHeight + 4;         // from the panel's top, under the title
const int kStripTop = kPlotTop + kPlotHeight + 6;
const int kStripHeight = 12;
const int kAxisTop = kStripTop + kStripHeight + 2;
const int kLegendTop = kAxisTop + kLineHeight + 4;
const int kPanelHeight = kLegendTop + kLineHeight + kMargin;
const int kClientHeight = kPanelTop + kPanelHeight;
const int kMaxText = 256;

const COLORREF kPlotBackground = RGB(255, 255, 255);
const COLORREF kGridColour = RGB(220, 220, 220);
const COLORREF kFrameColour = RGB(128, 128, 128);
const COLORREF kRateFill = RGB(190, 215, 245);
const COLORREF kRateLine = RGB(30, 90, 180);
const COLORREF kNoSample = RGB(230, 230, 230);
const COLORREF kBreakMark = RGB(0, 0, 0);
const COLORREF kStripColours[] = {RGB(215, 60, 50), RGB(240, 180, 40), RGB(60, 170, 75)};   // by LinkStripState

// The open window's parts; main thread only. All null while it is closed.
struct StatsWindowUi {
    HWND window;
    HWND values[kStatsViewLines];                        // value controls; null for headings
    char shown[kStatsViewLines][kStatsViewValueSize];    // the values they show
    HFONT headingFont;                                   // bold, for the headings
    StatsPlot plot;                                      // the plot as last worked out
    uint32_t plottedCount;                               // app.stats.count when it was
};

StatsWindowUi statsUi;

HFONT lineFont() { return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)); }

// ---- The lines -------------------------------------------------------------

// The second column starts at the first heading past the first column's
// room, so that no group is split.
POINT placeOfLine(int index, const StatsViewLine* lines) {
    int split = kStatsViewLines;
    for (int i = kStatsViewLines / 2; i < kStatsViewLines; ++i)
        if (lines[i].form == kViewHeading) {
            split = i;
            break;
        }
    int column = index < split ? 0 : 1, row = index < split ? index : index - split;
    return {kMargin + column * kColumnWidth, kMargin + row * kLineHeight};
}

HWND createStatic(HWND window, const char* text1251, int id, DWORD align, int x, int y, int width, HFONT font) {
    wchar_t wide[kMaxText];
    widen1251(text1251, wide, kMaxText);
    HWND control = CreateWindowExW(0, L"STATIC", wide, WS_CHILD | WS_VISIBLE | SS_NOPREFIX | align, x, y, width,
                                   kLineHeight, window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                   ui.instance, nullptr);
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return control;
}

void createLines(HWND window) {
    LOGFONTW bold;
    GetObjectW(lineFont(), sizeof bold, &bold);
    bold.lfWeight = FW_BOLD;
    statsUi.headingFont = CreateFontIndirectW(&bold);
    StatsViewLine lines[kStatsViewLines];
    listStatsView(lines);
    for (int i = 0; i < kStatsViewLines; ++i) {
        POINT at = placeOfLine(i, lines);
        bool heading = lines[i].form == kViewHeading;
        int indent = lines[i].indented ? kIndent : 0;
        createStatic(window, lines[i].label, kStatsLabelIdFirst + i, SS_LEFT, at.x + indent, at.y,
                     (heading ? kLabelWidth + kValueWidth : kLabelWidth) - indent,
                     heading ? statsUi.headingFont : lineFont());
        if (!heading)
            statsUi.values[i] = createStatic(window, "", kStatsValueIdFirst + i, SS_RIGHT, at.x + kLabelWidth, at.y,
                                             kValueWidth, lineFont());
    }
}

// Sets the values that changed: under Wine each text set is a round to its
// server, and most figures stand still from one second to the next.
void showValues() {
    StatsViewLine lines[kStatsViewLines];
    listStatsView(lines);
    for (int i = 0; i < kStatsViewLines; ++i) {
        if (!statsUi.values[i] || std::strcmp(lines[i].value, statsUi.shown[i]) == 0) continue;
        std::memcpy(statsUi.shown[i], lines[i].value, sizeof statsUi.shown[i]);
        setWindowText1251(statsUi.values[i], lines[i].value);
    }
}

// ---- The plot --------------------------------------------------------------

void fillBox(HDC dc, int left, int top, int right, int bottom, COLORREF colour) {
    RECT box = {left, top, right, bottom};
    SetBkColor(dc, colour);
    ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &box, nullptr, 0, nullptr);   // a fill with no brush to make
}

void drawText1251(HDC dc, const char* text1251, int x, int y, UINT align) {
    wchar_t wide[kMaxText];
    int length = widen1251(text1251, wide, kMaxText);
    SetTextAlign(dc, align | TA_TOP);
    TextOutW(dc, x, y, wide, length);
}

int textWidth(HDC dc, const char* text1251) {
    wchar_t wide[kMaxText];
    int length = widen1251(text1251, wide, kMaxText);
    SIZE size = {};
    GetTextExtentPoint32W(dc, wide, length, &size);
    return size.cx;
}

// The box: white, a grid line at each quarter of the scale, the scale's
// top and zero beside it, a frame.
void paintBox(HDC dc) {
    const int right = kPlotLeft + kPlotWidth, bottom = kPlotTop + kPlotHeight;
    fillBox(dc, kPlotLeft, kPlotTop, right, bottom, kPlotBackground);
    for (int quarter = 1; quarter < 4; ++quarter) {
        int y = kPlotTop + quarter * kPlotHeight / 4;
        fillBox(dc, kPlotLeft, y, right, y + 1, kGridColour);
    }
    for (int minutes = 15; minutes < 60; minutes += 15) {
        int x = kPlotLeft + minutes * kPlotWidth / 60;
        fillBox(dc, x, kPlotTop, x + 1, bottom, kGridColour);
    }
    HBRUSH frame = CreateSolidBrush(kFrameColour);
    RECT box = {kPlotLeft - 1, kPlotTop - 1, right + 1, bottom + 1};
    FrameRect(dc, &box, frame);
    DeleteObject(frame);
    char top[16];
    std::snprintf(top, sizeof top, "%u", statsUi.plot.scaleTop);
    drawText1251(dc, top, kPlotLeft - 4, kPlotTop - 6, TA_RIGHT);
    drawText1251(dc, "0", kPlotLeft - 4, bottom - 10, TA_RIGHT);
}

// The rate as steps of 10 seconds, filled down to zero, its edge drawn over.
void paintRate(HDC dc) {
    const StatsPlot& plot = statsUi.plot;
    if (plot.cells == 0) return;
    static POINT edge[2 * kStatsHistorySamples + 2];
    int n = 0;
    const int bottom = kPlotTop + kPlotHeight - 1;
    edge[n++] = {kPlotLeft + plot.cell[0].left, bottom};
    for (int i = 0; i < plot.cells; ++i) {
        edge[n++] = {kPlotLeft + plot.cell[i].left, kPlotTop + plot.cell[i].y};
        edge[n++] = {kPlotLeft + plot.cell[i].right, kPlotTop + plot.cell[i].y};
    }
    edge[n++] = {kPlotLeft + plot.cell[plot.cells - 1].right, bottom};
    HBRUSH fill = CreateSolidBrush(kRateFill);
    HPEN line = CreatePen(PS_SOLID, 1, kRateLine);
    HGDIOBJ oldBrush = SelectObject(dc, fill), oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
    Polygon(dc, edge, n);
    SelectObject(dc, line);
    Polyline(dc, edge + 1, n - 2);
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    DeleteObject(fill);
    DeleteObject(line);
}

// The link's strip on the box's time axis, a black tick where it broke.
void paintStrip(HDC dc) {
    const StatsPlot& plot = statsUi.plot;
    fillBox(dc, kPlotLeft, kStripTop, kPlotLeft + kPlotWidth, kStripTop + kStripHeight, kNoSample);
    for (int i = 0; i < plot.cells; ++i) {
        const StatsPlotCell& cell = plot.cell[i];
        fillBox(dc, kPlotLeft + cell.left, kStripTop, kPlotLeft + cell.right, kStripTop + kStripHeight,
                kStripColours[cell.strip]);
    }
    for (int i = 0; i < plot.cells; ++i)
        if (plot.cell[i].breaks > 0) {
            int x = kPlotLeft + plot.cell[i].left;
            fillBox(dc, x, kStripTop - 3, x + 1, kStripTop + kStripHeight, kBreakMark);
        }
}

void paintTimeAxis(HDC dc) {
    char label[32];
    for (int minutes = 60; minutes > 0; minutes -= 15) {
        std::snprintf(label, sizeof label, kTextStatsMinutesAgo, minutes);
        drawText1251(dc, label, kPlotLeft + (60 - minutes) * kPlotWidth / 60, kAxisTop,
                     minutes == 60 ? TA_LEFT : TA_CENTER);
    }
    drawText1251(dc, kTextStatsNow, kPlotLeft + kPlotWidth, kAxisTop, TA_RIGHT);
}

// "Связь с сервером:" and a swatch before each state's name.
void paintLegend(HDC dc) {
    char title[64];
    std::snprintf(title, sizeof title, "%s:", kTextStatsLink);
    drawText1251(dc, title, kPlotLeft, kLegendTop, TA_LEFT);
    int x = kPlotLeft + textWidth(dc, title) + 12;
    const char* names[] = {kTextStatsLegendUp, kTextStatsLegendPartly, kTextStatsLegendDown, kTextStatsLegendBreak};
    const COLORREF swatches[] = {kStripColours[kStripUp], kStripColours[kStripPartly], kStripColours[kStripDown],
                                 kBreakMark};
    for (int i = 0; i < 4; ++i) {
        int width = i == 3 ? 1 : 10;
        fillBox(dc, x, kLegendTop + 3, x + width, kLegendTop + 13, swatches[i]);
        drawText1251(dc, names[i], x + width + 4, kLegendTop, TA_LEFT);
        x += width + 4 + textWidth(dc, names[i]) + 14;
    }
}

// The panel is drawn off screen and put on it in one copy: drawn in place,
// Wine shows its white box before the rate is on it.
void paintPanel(HDC target) {
    HDC dc = CreateCompatibleDC(target);
    HBITMAP bitmap = CreateCompatibleBitmap(target, kClientWidth, kPanelHeight);
    HGDIOBJ oldBitmap = SelectObject(dc, bitmap), oldFont = SelectObject(dc, lineFont());
    fillBox(dc, 0, 0, kClientWidth, kPanelHeight, GetSysColor(COLOR_BTNFACE));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    drawText1251(dc, kTextStatsPlotTitle, kPlotLeft, 0, TA_LEFT);
    paintBox(dc);
    paintRate(dc);
    paintStrip(dc);
    paintTimeAxis(dc);
    paintLegend(dc);
    BitBlt(target, 0, kPanelTop, kClientWidth, kPanelHeight, dc, 0, 0, SRCCOPY);
    SelectObject(dc, oldFont);
    SelectObject(dc, oldBitmap);
    DeleteObject(bitmap);
    DeleteDC(dc);
}

// Works the plot out again when a sample was taken since (every 10
// seconds) and has the panel painted; a refresh between costs nothing.
void showPlot(HWND window) {
    uint32_t count = app.stats.count.load(std::memory_order_acquire);
    if (count == statsUi.plottedCount) return;
    statsUi.plottedCount = count;
    plotStatsHistory(kPlotWidth, kPlotHeight, &statsUi.plot);
    RECT panel = {0, kPanelTop, kClientWidth, kClientHeight};
    InvalidateRect(window, &panel, FALSE);
}

void refresh(HWND window) {
    lookAtStats();
    showValues();
    showPlot(window);
}

// ---- The window procedure's handlers ------------------------------------------

LRESULT onCreate(HWND window) {
    statsUi.window = window;
    statsUi.plottedCount = UINT32_MAX;   // no plot yet: the first refresh works it out
    createLines(window);
    SetTimer(window, kRefreshTimerId, kRefreshPeriodMs, nullptr);
    refresh(window);
    return 0;
}

LRESULT onTimer(HWND window, WPARAM id) {
    if (id == kRefreshTimerId) refresh(window);
    return 0;
}

LRESULT onPaint(HWND window) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    paintPanel(dc);
    EndPaint(window, &paint);
    return 0;
}

// The timer goes with the window (and is killed here all the same), the
// heading font with it, and every part is forgotten: the next open starts
// afresh.
LRESULT onDestroy(HWND window) {
    KillTimer(window, kRefreshTimerId);
    if (statsUi.headingFont) DeleteObject(statsUi.headingFont);
    std::memset(&statsUi, 0, sizeof statsUi);
    return 0;
}

LRESULT CALLBACK statsWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CREATE: return onCreate(window);
        case WM_TIMER: return onTimer(window, wParam);
        case WM_PAINT: return onPaint(window);
        case WM_DESTROY: return onDestroy(window);
        default: return DefWindowProcW(window, message, wParam, lParam);
    }
}

bool registerStatsWindowClass() {
    WNDCLASSW existing;
    if (GetClassInfoW(ui.instance, kClassName, &existing)) return true;
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = statsWindowProc;
    windowClass.hInstance = ui.instance;
    windowClass.hIcon = LoadIconW(ui.instance, L"ICON_1");
    windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = kClassName;
    return RegisterClassW(&windowClass) != 0;
}

void bringForward(HWND window) {
    if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
    SetForegroundWindow(window);
}

}  // namespace

void openStatsWindow() {
    if (statsUi.window) {
        bringForward(statsUi.window);
        return;
    }
    if (!registerStatsWindowClass()) return;
    RECT outer = {0, 0, kClientWidth, kClientHeight};
    AdjustWindowRectEx(&outer, kWindowStyle, FALSE, 0);
    wchar_t title[64];
    widen1251(kTextStatsTitle, title, 64);
    // The main window as the parent of a window that is no child makes it
    // the owner: the statistics window stays above it and goes with it.
    HWND window = CreateWindowExW(0, kClassName, title, kWindowStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                                  outer.right - outer.left, outer.bottom - outer.top, ui.mainWindow, nullptr,
                                  ui.instance, nullptr);
    if (!window) return;
    ShowWindow(window, SW_SHOWNORMAL);
    UpdateWindow(window);
}
