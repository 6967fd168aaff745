// uihook: a message hook the UI driver plants in skyrelay's GUI thread to read
// menus that only the owning process can see (its main menu bar and an open
// popup menu). On the driver's request message it walks the menu and writes it
// as UTF-8 JSON to the file the driver named in a shared mapping; every other
// message passes through untouched. It keeps no state between calls.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <memory>

#ifdef _MSC_VER
#pragma comment(lib, "user32.lib")
#endif

namespace {

// Keep these in step with uidriver.cpp.
const wchar_t kRequestMessage[] = L"skyrelay-uihook-dump";
const wchar_t kMappingPrefix[] = L"Local\\skyrelay-uihook-";
const DWORD kRequestMagic = 0x48555253;  // "SRUH"
const int kRequestPathMax = 1024;
struct Request {
    DWORD magic;
    wchar_t path[kRequestPathMax];
};

const wchar_t kPopupMenuClass[] = L"#32768";
const size_t kOutputMax = 256 * 1024;
const int kItemTextMax = 1024;
const int kMenuDepthMax = 8;
const int kClassMax = 64;

// UTF-8 text in a fixed buffer; anything past the end marks it overflowed.
class BoundedText {
public:
    BoundedText() : data_(new char[kOutputMax]) {}
    void append(const char* bytes, size_t count)
    {
        if (overflowed_ || count > kOutputMax - size_) { overflowed_ = true; return; }
        memcpy(data_.get() + size_, bytes, count);
        size_ += count;
    }
    void append(const char* text) { append(text, strlen(text)); }
    void append(char c) { append(&c, 1); }
    const char* data() const { return data_.get(); }
    size_t size() const { return size_; }
    bool overflowed() const { return overflowed_; }

private:
    std::unique_ptr<char[]> data_;
    size_t size_ = 0;
    bool overflowed_ = false;
};

void appendNumber(BoundedText& out, long long value)
{
    char digits[32];
    snprintf(digits, sizeof(digits), "%lld", value);
    out.append(digits);
}

void appendBoolean(BoundedText& out, const char* key, bool value)
{
    out.append(",\"");
    out.append(key);
    out.append(value ? "\":true" : "\":false");
}

void appendEscaped(BoundedText& out, const char* utf8, size_t length)
{
    static const char kHex[] = "0123456789abcdef";
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c == '"' || c == '\\') {
            out.append('\\');
            out.append(static_cast<char>(c));
        } else if (c < 0x20 || c == 0x7F) {
            char escape[7] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15], '\0'};
            out.append(escape);
        } else {
            out.append(static_cast<char>(c));
        }
    }
}

void appendQuoted(BoundedText& out, const wchar_t* text)
{
    char utf8[kItemTextMax * 3];
    int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof(utf8), nullptr, nullptr);
    out.append('"');
    if (length > 1) appendEscaped(out, utf8, static_cast<size_t>(length - 1));
    out.append('"');
}

void appendMenu(BoundedText& out, HMENU menu, int depth);

// One item as {"text","id","separator","grayed","checked","default"[,"popup"]}.
void appendMenuItem(BoundedText& out, HMENU menu, int position, int depth)
{
    wchar_t text[kItemTextMax];
    text[0] = L'\0';
    MENUITEMINFOW item{};
    item.cbSize = sizeof(item);
    item.fMask = MIIM_ID | MIIM_STATE | MIIM_STRING | MIIM_SUBMENU | MIIM_FTYPE;
    item.dwTypeData = text;
    item.cch = kItemTextMax - 1;
    if (!GetMenuItemInfoW(menu, static_cast<UINT>(position), TRUE, &item)) item.fType = MFT_SEPARATOR;
    text[kItemTextMax - 1] = L'\0';
    bool separator = (item.fType & MFT_SEPARATOR) != 0;
    out.append("{\"text\":");
    appendQuoted(out, separator ? L"" : text);
    out.append(",\"id\":");
    appendNumber(out, item.hSubMenu ? 0 : static_cast<long long>(item.wID));
    appendBoolean(out, "separator", separator);
    appendBoolean(out, "grayed", (item.fState & MFS_GRAYED) != 0);
    appendBoolean(out, "checked", (item.fState & MFS_CHECKED) != 0);
    appendBoolean(out, "default", (item.fState & MFS_DEFAULT) != 0);
    if (item.hSubMenu && depth < kMenuDepthMax) {
        out.append(",\"popup\":");
        appendMenu(out, item.hSubMenu, depth + 1);
    }
    out.append('}');
}

void appendMenu(BoundedText& out, HMENU menu, int depth)
{
    out.append('[');
    int count = GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i) {
        if (i > 0) out.append(',');
        appendMenuItem(out, menu, i, depth);
    }
    out.append(']');
}

bool isPopupMenuWindow(HWND hwnd)
{
    wchar_t name[kClassMax];
    int length = GetClassNameW(hwnd, name, kClassMax);
    return length > 0 && lstrcmpiW(name, kPopupMenuClass) == 0;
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
    swprintf(name, 128, L"%ls%lu-%lu", kMappingPrefix, static_cast<unsigned long>(GetCurrentProcessId()),
             static_cast<unsigned long>(driverPid));
    HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, name);
    if (!mapping) return false;
    const Request* request = static_cast<const Request*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, sizeof(Request)));
    bool found = false;
    if (request && request->magic == kRequestMagic) {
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
void writeAnswer(const wchar_t* path, const BoundedText& text)
{
    wchar_t temporary[kRequestPathMax + 8];
    swprintf(temporary, kRequestPathMax + 8, L"%ls.tmp", path);
    HANDLE file = CreateFileW(temporary, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    bool written = writeBytes(file, text.data(), text.size());
    CloseHandle(file);
    if (!written || !MoveFileExW(temporary, path, MOVEFILE_REPLACE_EXISTING)) DeleteFileW(temporary);
}

// The answer is the menu as a JSON array, or null when there is none to read.
void answerRequest(const MSG& request)
{
    wchar_t path[kRequestPathMax + 8];
    if (!readRequestPath(static_cast<DWORD>(request.wParam), path, kRequestPathMax + 8)) return;
    BoundedText text;
    HMENU menu = findRequestedMenu(request.hwnd);
    if (menu && IsMenu(menu)) appendMenu(text, menu, 0);
    if (text.size() == 0 || text.overflowed()) {
        BoundedText empty;
        empty.append(text.overflowed() ? "\"overflow\"" : "null");
        writeAnswer(path, empty);
        return;
    }
    writeAnswer(path, text);
}

// Registered message numbers live in 0xC000..0xFFFF; checking the range
// first keeps the name lookup off the path of every ordinary message.
bool isRequest(const MSG& message)
{
    if (message.message < 0xC000 || message.message > 0xFFFF || !message.hwnd) return false;
    return message.message == RegisterWindowMessageW(kRequestMessage);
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
