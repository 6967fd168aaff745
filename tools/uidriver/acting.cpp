// The UI driver's commands that act on the program: characters, commands and
// messages posted to a window, real key strokes, closing, moving a window,
// setting a text, and clicking a button found by handle, text or id.
#include <windows.h>

#include <string>

#include "tools/uidriver/commands.h"
#include "tools/uidriver/text.h"
#include "tools/uidriver/window_query.h"

namespace uidriver {
namespace {

const wchar_t kDialogClass[] = L"#32770";
const UINT kSendTimeoutMs = 5000;

// Virtual-key code of a key name, or 0.
WORD virtualKeyOf(const std::wstring& name)
{
    static const struct { const wchar_t* name; WORD key; } kKeys[] = {
        {L"down", VK_DOWN}, {L"up", VK_UP}, {L"left", VK_LEFT}, {L"right", VK_RIGHT},
        {L"return", VK_RETURN}, {L"escape", VK_ESCAPE}, {L"tab", VK_TAB}, {L"space", VK_SPACE}};
    for (const auto& entry : kKeys)
        if (name == entry.name) return entry.key;
    return 0;
}

// A button matches by control id (--id) or by text, '&' ignored on both sides.
bool matchesButton(HWND child, const Options& options, const std::wstring& text)
{
    if (options.hasId) return GetDlgCtrlID(child) == options.id;
    return sameClass(child, L"Button") && stripAmpersands(readText(child)) == text;
}

HWND findButtonIn(HWND dialog, const Options& options, const std::wstring& text)
{
    for (HWND child : findChildren(dialog))
        if (matchesButton(child, options, text)) return child;
    return nullptr;
}

// The button named on the command line: a handle, or a text/id looked up in
// --in or in every visible dialog of the process, topmost first.
HWND findButton(const Options& options)
{
    HWND direct = nullptr;
    if (!options.hasId && parseHandle(options.args[1], direct) && IsWindow(direct) && sameClass(direct, L"Button"))
        return direct;
    std::wstring text = options.hasId ? std::wstring() : stripAmpersands(options.args[1]);
    if (options.hasIn) return IsWindow(options.in) ? findButtonIn(options.in, options, text) : nullptr;
    WindowFilter filter;
    filter.options = &options;
    filter.className = kDialogClass;
    for (HWND dialog : findTopWindows(filter)) {
        HWND button = findButtonIn(dialog, options, text);
        if (button) return button;
    }
    return nullptr;
}

}  // namespace

int runChar(const Options& options, JsonWriter& json)
{
    if (options.args.size() < 2 || options.args[1].empty()) return fail(json, kExitUsage, "char needs CHARS");
    HWND target = pickTarget(options);
    if (!target) return fail(json, kExitNotFound, "window not found");
    for (wchar_t c : options.args[1]) PostMessageW(target, WM_CHAR, static_cast<WPARAM>(c), 0);
    json.key("hwnd"); json.handle(target);
    json.key("count"); json.number(static_cast<long long>(options.args[1].size()));
    return kExitOk;
}

int runCommand(const Options& options, JsonWriter& json)
{
    long long id = 0;
    if (options.args.size() < 2 || !parseNumber(options.args[1], id)) return fail(json, kExitUsage, "command needs ID");
    HWND target = pickTarget(options);
    if (!target) return fail(json, kExitNotFound, "window not found");
    BOOL posted = PostMessageW(target, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), 0), 0);
    json.key("hwnd"); json.handle(target);
    json.key("id"); json.number(id);
    if (!posted) return fail(json, kExitNotFound, "post failed");
    return kExitOk;
}

int runMessage(const Options& options, JsonWriter& json)
{
    long long message = 0, wParam = 0, lParam = 0;
    if (options.args.size() < 4 || !parseNumber(options.args[1], message) || !parseNumber(options.args[2], wParam) ||
        !parseNumber(options.args[3], lParam))
        return fail(json, kExitUsage, "message needs MSG WPARAM LPARAM");
    HWND target = pickTarget(options);
    if (!target) return fail(json, kExitNotFound, "window not found");
    BOOL posted = PostMessageW(target, static_cast<UINT>(message), static_cast<WPARAM>(wParam), static_cast<LPARAM>(lParam));
    json.key("hwnd"); json.handle(target);
    if (!posted) return fail(json, kExitNotFound, "post failed");
    return kExitOk;
}

// Real key strokes through the input queue (SendInput), for what only
// listens to input: a tracked popup menu, the dialog manager.
int runKey(const Options& options, JsonWriter& json)
{
    if (options.args.size() < 2) return fail(json, kExitUsage, "key needs KEY...");
    for (size_t i = 1; i < options.args.size(); ++i) {
        WORD key = virtualKeyOf(options.args[i]);
        if (!key) return fail(json, kExitUsage, "unknown key name");
        INPUT strokes[2] = {};
        strokes[0].type = strokes[1].type = INPUT_KEYBOARD;
        strokes[0].ki.wVk = strokes[1].ki.wVk = key;
        strokes[1].ki.dwFlags = KEYEVENTF_KEYUP;
        SendInput(2, strokes, sizeof(INPUT));
        Sleep(50);
    }
    json.key("count"); json.number(static_cast<long long>(options.args.size() - 1));
    return kExitOk;
}

int runClose(const Options& options, JsonWriter& json)
{
    HWND target = pickTarget(options);
    if (!target) return fail(json, kExitNotFound, "window not found");
    PostMessageW(target, WM_CLOSE, 0, 0);
    json.key("hwnd"); json.handle(target);
    return kExitOk;
}

// Moves a top-level window, keeping its size and place in the z-order: the
// tests keep the program's window clear of Wine's tray (top left of the
// screen, with no window manager to keep it on top) to look at its icon.
int runMove(const Options& options, JsonWriter& json)
{
    HWND target = nullptr;
    if (options.args.size() < 4 || !parseHandle(options.args[1], target)) return fail(json, kExitUsage, "move needs HWND X Y");
    if (!IsWindow(target)) return fail(json, kExitNotFound, "window not found");
    int x = _wtoi(options.args[2].c_str());
    int y = _wtoi(options.args[3].c_str());
    if (!SetWindowPos(target, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE))
        return fail(json, kExitUsage, "SetWindowPos failed");
    json.key("hwnd"); json.handle(target);
    return kExitOk;
}

// Shows a top-level window with a ShowWindow command (6 minimises it, 9
// restores it), asynchronously: the window's own thread carries it out.
int runShow(const Options& options, JsonWriter& json)
{
    HWND target = nullptr;
    if (options.args.size() < 3 || !parseHandle(options.args[1], target)) return fail(json, kExitUsage, "show needs HWND CMD");
    if (!IsWindow(target)) return fail(json, kExitNotFound, "window not found");
    ShowWindowAsync(target, _wtoi(options.args[2].c_str()));
    json.key("hwnd"); json.handle(target);
    return kExitOk;
}

int runSetText(const Options& options, JsonWriter& json)
{
    HWND target = nullptr;
    if (options.args.size() < 3 || !parseHandle(options.args[1], target)) return fail(json, kExitUsage, "settext needs HWND TEXT");
    if (!IsWindow(target)) return fail(json, kExitNotFound, "window not found");
    DWORD_PTR result = 0;
    LRESULT answered = SendMessageTimeoutW(target, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(options.args[2].c_str()),
                                           SMTO_ABORTIFHUNG, kSendTimeoutMs, &result);
    json.key("hwnd"); json.handle(target);
    json.key("text"); json.string(readText(target));
    if (!answered) return fail(json, kExitNotFound, "no answer to WM_SETTEXT");
    return kExitOk;
}

// BM_CLICK is posted, not sent: a click that opens another modal dialog
// would otherwise keep us waiting until that dialog closes.
int runClick(const Options& options, JsonWriter& json)
{
    if (options.args.size() < 2 && !options.hasId) return fail(json, kExitUsage, "click needs HWND, TEXT or --id");
    HWND button = nullptr;
    bool found = pollUntil(options.timeoutMs, [&] { return (button = findButton(options)) != nullptr; });
    if (!found) return fail(json, kExitNotFound, "button not found");
    HWND dialog = GetParent(button);
    int id = GetDlgCtrlID(button);
    BOOL posted = options.notify
        ? PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button))
        : PostMessageW(button, BM_CLICK, 0, 0);
    json.key("dialog"); json.handle(dialog);
    json.key("button"); json.handle(button);
    json.key("id"); json.number(id);
    json.key("text"); json.string(readText(button));
    json.key("enabled"); json.boolean(IsWindowEnabled(button) != 0);
    if (!posted) return fail(json, kExitNotFound, "post failed");
    return kExitOk;
}

}  // namespace uidriver
