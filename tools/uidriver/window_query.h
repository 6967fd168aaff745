// Finding and describing windows for the UI driver's commands: the top-level
// windows of the program, their children, the main window, and the JSON
// each command prints about them.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "tools/uidriver/json.h"
#include "tools/uidriver/options.h"

namespace uidriver {

std::wstring readClass(HWND hwnd);
std::wstring readText(HWND hwnd);
DWORD readProcessId(HWND hwnd);
bool sameClass(HWND hwnd, const wchar_t* className);

struct WindowFilter {
    const Options* options = nullptr;    // --pid, when given, limits the search to that process
    const wchar_t* className = nullptr;  // any class when null
    std::wstring titlePart;              // any title when empty
    bool visibleOnly = true;
};

// Top-level windows in Z order, topmost first.
std::vector<HWND> findTopWindows(const WindowFilter& filter);
HWND findTopWindow(const WindowFilter& filter);  // the topmost, or null
std::vector<HWND> findChildren(HWND parent);

// The first visible skyrelay main window; a hidden one (e.g. in the tray) if none is visible.
HWND findMainWindow(const Options& options);

// The window a command goes to: --hwnd when given, else the main window.
HWND pickTarget(const Options& options);

// The window with its process, placement, client area, style and every child control.
void writeWindow(JsonWriter& json, HWND hwnd);

}  // namespace uidriver
