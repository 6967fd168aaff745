// uihook: a message hook the UI driver plants in skyrelay's GUI thread to read
// menus that only the owning process can see (its main menu bar and an open
// popup menu). On the driver's request message it walks the menu and writes it
// as UTF-8 JSON to the file the driver named in a shared mapping; every other
// message passes through untouched. It keeps no state between calls.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "tools/uidriver/hook_request.h"
#include "tools/uidriver/json.h"
#include "tools/uidriver/menu_json.h"

#ifdef _MSC_VER
#pragma comment(lib, "user32.lib")
#endif

namespace {

using uidriver::kRequestPathMax;

// Item texts are read into this many UTF-16 units, terminator included.
const int kItemTextMax = 1024;
const int kClassMax = 64;

bool isPopupMenuWindow(HWND hwnd)
{
    wchar_t name[kClassMax];
    int length = GetClassNameW(hwnd, name, kClassMax);
    return length > 0 && lstrcmpiW(name, uidriver::kPopupMenuClass) == 0;
}

// The menu a request names: the one a popup menu window shows, else the window's menu bar.
HMENU findRequestedMenu(HWND hwnd)
{
    if (isPopupMenuWindow(hwnd)) return reinterpret_cast<HMENU>(SendMessageW(hwnd, MN_GETHMENU, 0, 0));
    return GetMenu(hwnd);
}

// Reads the answer path the driver left in its mapping, named after this process and the driver's.
bool readRequestPath(DWORD driverPid, wchar_t* path, size_t capacity)
{
    wchar_t name[128];
    swprintf(name, 128, L"%ls%lu-%lu", uidriver::kMappingPrefix, static_cast<unsigned long>(GetCurrentProcessId()),
             static_cast<unsigned long>(driverPid));
    HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, name);
    if (!mapping) return false;
    typedef uidriver::Request Request;
    const Request* request = static_cast<const Request*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, sizeof(Request)));
    bool found = false;
    if (request && request->magic == uidriver::kRequestMagic) {
        size_t length = wcsnlen(request->path, kRequestPathMax);
        if (length > 0 && length < kRequestPathMax && length + 5 < capacity) {
            wmemcpy(path, request->path, length);
            path[length] = L'\0';
            found = true;
        }
    }
    if (request) UnmapViewOfFile(request);
    CloseHandle(mapping);
    return found;
}

bool writeBytes(HANDLE file, const char* bytes, size_t count)
{
    while (count > 0) {
        DWORD written = 0;
        if (!WriteFile(file, bytes, static_cast<DWORD>(count), &written, nullptr) || written == 0) return false;
        bytes += written;
        count -= written;
    }
    return true;
}

// Writes PATH.tmp and renames it to PATH, so the driver never reads half an answer.
void writeAnswer(const wchar_t* path, const std::string& text)
{
    wchar_t temporary[kRequestPathMax + 8];
    swprintf(temporary, kRequestPathMax + 8, L"%ls.tmp", path);
    HANDLE file = CreateFileW(temporary, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    bool written = writeBytes(file, text.data(), text.size());
    CloseHandle(file);
    if (!written || !MoveFileExW(temporary, path, MOVEFILE_REPLACE_EXISTING)) DeleteFileW(temporary);
}

// The answer is the menu as a JSON array, null when there is none to read,
// or "overflow" when it would not fit in what the driver reads.
void answerRequest(const MSG& request)
{
    wchar_t path[kRequestPathMax + 8];
    if (!readRequestPath(static_cast<DWORD>(request.wParam), path, kRequestPathMax + 8)) return;
    uidriver::JsonWriter json(uidriver::kAnswerMax, uidriver::ControlEscapes::kAllNumeric);
    HMENU menu = findRequestedMenu(request.hwnd);
    if (menu && IsMenu(menu)) uidriver::writeMenuItems(json, menu, kItemTextMax);
    if (json.overflowed()) writeAnswer(path, "\"overflow\"");
    else if (json.text().empty()) writeAnswer(path, "null");
    else writeAnswer(path, json.text());
}

// Registered message numbers live in 0xC000..0xFFFF; checking the range
// first keeps the name lookup off the path of every ordinary message.
bool isRequest(const MSG& message)
{
    if (message.message < 0xC000 || message.message > 0xFFFF || !message.hwnd) return false;
    return message.message == RegisterWindowMessageW(uidriver::kRequestMessage);
}

LRESULT CALLBACK handleGetMessage(int code, WPARAM removal, LPARAM data)
{
    MSG* message = reinterpret_cast<MSG*>(data);
    if (code == HC_ACTION && removal == PM_REMOVE && message && isRequest(*message)) {
        answerRequest(*message);
        message->message = WM_NULL;  // the request is ours: the window never sees it
    }
    return CallNextHookEx(nullptr, code, removal, data);
}

}  // namespace

// The driver looks this up by name and hands what it returns to
// SetWindowsHookExW(WH_GETMESSAGE, ...); a plain C function keeps the
// exported name undecorated on every compiler.
extern "C" __declspec(dllexport) HOOKPROC uihookProcedure(void)
{
    return handleGetMessage;
}
