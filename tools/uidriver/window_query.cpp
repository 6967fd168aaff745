// Reads windows of another process for the UI driver. Texts are asked of the
// window itself, with a timeout, since a hung program must not hang a test.
#include "tools/uidriver/window_query.h"

#include <psapi.h>

#include "tools/uidriver/text.h"

namespace uidriver {
namespace {

// findMainWindow looks for top-level windows of this class.
const wchar_t kMainClass[] = L"skyRelayClass";
// The longest wait for one window's WM_GETTEXT answer before readText falls back.
const UINT kReadTimeoutMs = 2000;
const int kClassMax = 256;

// Returns the base name of the process's main module, or empty when the process cannot be opened
// or the name does not fit.
std::wstring readProcessName(DWORD pid)
{
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
    if (!process) return std::wstring();
    wchar_t buffer[MAX_PATH];
    DWORD length = GetModuleBaseNameW(process, nullptr, buffer, MAX_PATH);
    CloseHandle(process);
    if (length == 0 || length >= MAX_PATH) return std::wstring();
    return std::wstring(buffer, length);
}

bool matchesFilter(HWND hwnd, const WindowFilter& filter)
{
    // Cheap checks come first. readText, which can wait up to kReadTimeoutMs, runs only for
    // windows that passed them. Every shown caller sets filter.options, which this dereferences.
    if (filter.visibleOnly && !IsWindowVisible(hwnd)) return false;
    if (filter.options->hasPid && readProcessId(hwnd) != filter.options->pid) return false;
    if (filter.className && !sameClass(hwnd, filter.className)) return false;
    // The title test is a case-sensitive substring match.
    if (!filter.titlePart.empty() && readText(hwnd).find(filter.titlePart) == std::wstring::npos) return false;
    return true;
}

// Carries the filter into EnumWindows' callback through its LPARAM and brings the matches back.
struct WindowSearch {
    const WindowFilter* filter;
    std::vector<HWND> found;
};

BOOL CALLBACK collectTopWindow(HWND hwnd, LPARAM context)
{
    WindowSearch* search = reinterpret_cast<WindowSearch*>(context);
    if (matchesFilter(hwnd, *search->filter)) search->found.push_back(hwnd);
    // Returning TRUE keeps the enumeration going, so every matching top-level window is collected.
    // findTopWindow takes the first one.
    return TRUE;
}

BOOL CALLBACK collectChild(HWND hwnd, LPARAM context)
{
    // EnumChildWindows reaches descendants at every depth, so grandchildren are listed flat. Their
    // "parent" field shows the tree.
    reinterpret_cast<std::vector<HWND>*>(context)->push_back(hwnd);
    return TRUE;
}

// The child's rectangle in its parent's client coordinates.
RECT readChildRect(HWND child)
{
    RECT rect{};
    GetWindowRect(child, &rect);
    HWND parent = GetParent(child);
    // The two corners are mapped from screen to parent client coordinates. A child at screen
    // (110,220), in a parent whose client origin is at (100,200), becomes (10,20).
    if (parent) MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

// The client area in its own coordinates (what the children's rectangles
// are measured in) and where it lies on the screen.
void writeClientArea(JsonWriter& json, HWND hwnd)
{
    RECT client{};
    GetClientRect(hwnd, &client);
    json.key("client"); json.rect(client);
    // The client rectangle starts at (0,0). Mapping it to the desktop gives its screen position.
    MapWindowPoints(hwnd, HWND_DESKTOP, reinterpret_cast<POINT*>(&client), 2);
    json.key("client_on_screen"); json.rect(client);
}

void writeChild(JsonWriter& json, HWND child)
{
    json.beginObject();
    json.key("hwnd"); json.handle(child);
    json.key("parent"); json.handle(GetParent(child));
    json.key("class"); json.string(readClass(child));
    json.key("id"); json.number(GetDlgCtrlID(child));
    json.key("text"); json.string(readText(child));
    json.key("rect"); json.rect(readChildRect(child));
    // The cast to DWORD keeps a style with the high bit set, such as WS_POPUP, from printing as
    // negative.
    json.key("style"); json.number(static_cast<DWORD>(GetWindowLongW(child, GWL_STYLE)));
    json.endObject();
}

}  // namespace

std::wstring readClass(HWND hwnd)
{
    wchar_t buffer[kClassMax];
    int length = GetClassNameW(hwnd, buffer, kClassMax);
    if (length <= 0) return std::wstring();
    // The length is clamped so it never exceeds the buffer, terminator excluded.
    return std::wstring(buffer, static_cast<size_t>(length < kClassMax ? length : kClassMax - 1));
}

// WM_GETTEXT reaches the control itself (edits keep their own text); when the
// owner does not answer in time, fall back to the text the system keeps.
std::wstring readText(HWND hwnd)
{
    wchar_t buffer[kTextMax];
    buffer[0] = L'\0';
    DWORD_PTR copied = 0;
    LRESULT answered = SendMessageTimeoutW(hwnd, WM_GETTEXT, kTextMax, reinterpret_cast<LPARAM>(buffer),
                                           SMTO_ABORTIFHUNG, kReadTimeoutMs, &copied);
    // A zero result means the send timed out or failed. The system's stored text is used then.
    if (!answered) {
        int length = GetWindowTextW(hwnd, buffer, kTextMax);
        copied = length > 0 ? static_cast<DWORD_PTR>(length) : 0;
    }
    // Clamped so the terminator written next stays inside the buffer.
    if (copied >= static_cast<DWORD_PTR>(kTextMax)) copied = kTextMax - 1;
    buffer[copied] = L'\0';
    return std::wstring(buffer);
}

DWORD readProcessId(HWND hwnd)
{
    DWORD pid = 0;
    // pid stays 0 when the handle no longer names a window.
    GetWindowThreadProcessId(hwnd, &pid);
    return pid;
}

bool sameClass(HWND hwnd, const wchar_t* className)
{
    // Class names are compared without regard to case.
    return lstrcmpiW(readClass(hwnd).c_str(), className) == 0;
}

std::vector<HWND> findTopWindows(const WindowFilter& filter)
{
    WindowSearch search{&filter, {}};
    EnumWindows(collectTopWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND findTopWindow(const WindowFilter& filter)
{
    std::vector<HWND> windows = findTopWindows(filter);
    return windows.empty() ? nullptr : windows.front();
}

std::vector<HWND> findChildren(HWND parent)
{
    std::vector<HWND> children;
    EnumChildWindows(parent, collectChild, reinterpret_cast<LPARAM>(&children));
    return children;
}

HWND findMainWindow(const Options& options)
{
    WindowFilter filter;
    filter.options = &options;
    filter.className = kMainClass;
    // The first search uses WindowFilter's default visibility rule. The second clears visibleOnly,
    // so a hidden main window is still found. Both keep --pid.
    HWND visible = findTopWindow(filter);
    if (visible) return visible;
    filter.visibleOnly = false;
    return findTopWindow(filter);
}

HWND pickTarget(const Options& options)
{
    // An explicit --hwnd wins. A stale one gives null rather than falling back to the main window.
    if (options.hasHwnd) return IsWindow(options.hwnd) ? options.hwnd : nullptr;
    return findMainWindow(options);
}

void writeWindow(JsonWriter& json, HWND hwnd)
{
    DWORD pid = readProcessId(hwnd);
    RECT rect{};
    GetWindowRect(hwnd, &rect);
    json.beginObject();
    json.key("hwnd"); json.handle(hwnd);
    json.key("pid"); json.number(pid);
    json.key("exe"); json.string(readProcessName(pid));
    json.key("class"); json.string(readClass(hwnd));
    json.key("title"); json.string(readText(hwnd));
    json.key("rect"); json.rect(rect);
    writeClientArea(json, hwnd);
    json.key("owner"); json.handle(GetWindow(hwnd, GW_OWNER));
    json.key("visible"); json.boolean(IsWindowVisible(hwnd) != 0);
    json.key("style"); json.number(static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)));
    json.key("children");
    json.beginArray();
    // Children are written flat, each with its rectangle in its own parent's client coordinates.
    for (HWND child : findChildren(hwnd)) writeChild(json, child);
    json.endArray();
    json.endObject();
}

}  // namespace uidriver
