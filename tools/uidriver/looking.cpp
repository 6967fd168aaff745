// The UI driver's commands that only look: list the program's windows, wait
// for a window to come or go, and report which window has the focus.
#include <windows.h>

#include <vector>

#include "tools/uidriver/commands.h"
#include "tools/uidriver/window_query.h"

namespace uidriver {
namespace {

// A window in brief: the foreground window with its process and title, the
// focused control with its id and text; null when there is none.
void writeBrief(JsonWriter& json, HWND hwnd, bool control)
{
    if (!hwnd) { json.null(); return; }
    json.beginObject();
    json.key("hwnd"); json.handle(hwnd);
    if (control) { json.key("id"); json.number(GetDlgCtrlID(hwnd)); }
    else { json.key("pid"); json.number(readProcessId(hwnd)); }
    json.key("class"); json.string(readClass(hwnd));
    json.key(control ? "text" : "title"); json.string(readText(hwnd));
    json.endObject();
}

}  // namespace

int runList(const Options& options, JsonWriter& json)
{
    WindowFilter filter;
    filter.options = &options;
    filter.visibleOnly = !options.all;
    json.key("windows");
    json.beginArray();
    for (HWND hwnd : findTopWindows(filter)) writeWindow(json, hwnd);
    json.endArray();
    return kExitOk;
}

int runWaitWindow(const Options& options, JsonWriter& json)
{
    if (options.args.size() < 2) return fail(json, kExitUsage, "wait-window needs CLASS");
    WindowFilter filter;
    filter.options = &options;
    filter.className = options.args[1].c_str();
    filter.titlePart = options.titleContains;
    HWND found = nullptr;
    bool seen = pollUntil(options.timeoutMs, [&] { return (found = findTopWindow(filter)) != nullptr; });
    if (!seen) return fail(json, kExitNotFound, "timeout");
    json.key("window");
    writeWindow(json, found);
    return kExitOk;
}

int runWaitGone(const Options& options, JsonWriter& json)
{
    HWND hwnd = nullptr;
    if (options.args.size() < 2 || !parseHandle(options.args[1], hwnd)) return fail(json, kExitUsage, "wait-gone needs HWND");
    ULONGLONG start = GetTickCount64();
    bool gone = pollUntil(options.timeoutMs, [&] { return !IsWindow(hwnd); });
    json.key("waited_ms"); json.number(static_cast<long long>(GetTickCount64() - start));
    if (!gone) return fail(json, kExitNotFound, "timeout");
    return kExitOk;
}

// GetFocus and GetActiveWindow only answer for the calling thread, so the
// program's active and focused windows are read from its GUI thread's info.
int runFocus(const Options& options, JsonWriter& json)
{
    HWND foreground = GetForegroundWindow();
    json.key("foreground"); writeBrief(json, foreground, false);
    HWND main = findMainWindow(options);
    if (!main) return fail(json, kExitNotFound, "main window not found");
    GUITHREADINFO info{};
    info.cbSize = sizeof(info);
    BOOL known = GetGUIThreadInfo(GetWindowThreadProcessId(main, nullptr), &info);
    json.key("main"); json.handle(main);
    json.key("active"); json.handle(known ? info.hwndActive : nullptr);
    json.key("focus"); writeBrief(json, known ? info.hwndFocus : nullptr, true);
    return kExitOk;
}

}  // namespace uidriver
