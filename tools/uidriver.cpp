// uidriver: the end-to-end tests' hands and eyes. A console helper run under
// Wine beside skyrelay: it starts the program, finds its windows and dialogs,
// reads their texts, sends keys, commands and button clicks, and dumps menus
// and dialog templates from the exe, and reads the live menus from inside the
// program through uihook.dll. Each run prints one UTF-8 JSON object to stdout
// and, with --out FILE, writes it atomically to FILE as well.
#include <windows.h>
#include <psapi.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#ifdef _MSC_VER
#pragma comment(lib, "user32.lib")
#pragma comment(lib, "psapi.lib")
#endif

namespace {

// Process exit codes, also reported as "ok" in the JSON. 0 is success. 1 covers bad usage and
// local failures, such as an unwritable exit or --out file, a uihook.dll that cannot be loaded or
// a truncated dialog template. 2 covers things not found or not answering: a window, button,
// resource, hook answer or process start, and a failed post.
const int kExitOk = 0;
const int kExitUsage = 1;
const int kExitNotFound = 2;

// findMainWindow matches top-level windows of this class. kDialogClass is the standard dialog
// class that findButton searches when no --in is given. Both comparisons ignore case.
const wchar_t kMainClass[] = L"skyRelayClass";
const wchar_t kDialogClass[] = L"#32770";
// kPollMs is the gap between pollUntil's checks. The send and read timeouts bound how long
// WM_SETTEXT and WM_GETTEXT may block on a hung window. kTextMax is the size of the text buffers
// in wide characters, terminator included.
const DWORD kPollMs = 50;
const UINT kSendTimeoutMs = 5000;
const UINT kReadTimeoutMs = 2000;
const int kTextMax = 8192;
const int kClassMax = 256;
const int kPathMax = 1024;
const int kMenuDepthMax = 8;

// The request uihook.dll answers; keep these in step with uihook.cpp.
const wchar_t kPopupMenuClass[] = L"#32768";
// The hook library is looked up beside this exe. The getter export returns the HOOKPROC. The
// registered message carries the request, and the mapping name is completed by makeMappingName.
const wchar_t kHookLibrary[] = L"uihook.dll";
const char kHookProcedureGetter[] = "uihookProcedure";
const wchar_t kRequestMessage[] = L"skyrelay-uihook-dump";
const wchar_t kMappingPrefix[] = L"Local\\skyrelay-uihook-";
// Written last into the mapping by publishRequest, after the path is in place.
const DWORD kRequestMagic = 0x48555253;  // "SRUH"
const int kRequestPathMax = 1024;
// Layout of the shared mapping. The whole block is zeroed before the path is copied, so any path
// shorter than kRequestPathMax stays NUL-terminated.
struct Request {
    DWORD magic;
    wchar_t path[kRequestPathMax];
};
// readAnswer rejects a larger answer file, so askHook keeps polling until its timeout.
const DWORD kAnswerMax = 256 * 1024;

// Printed to stderr only when parsing fails or the command is unknown. The JSON on stdout still
// carries the error.
const char kUsage[] =
    "usage: uidriver COMMAND [ARGS] [--out FILE] [--pid PID] [--timeout MS]\n"
    "  launch EXE EXITFILE [ARG...] [--cwd DIR]\n"
    "  list [--all]\n"
    "  wait-window CLASS [--title-contains TEXT]\n"
    "  wait-gone HWND\n"
    "  char CHARS [--hwnd H]\n"
    "  command ID [--hwnd H]\n"
    "  message MSG WPARAM LPARAM [--hwnd H]\n"
    "  click HWND|BUTTONTEXT [--in DIALOG] | click --id N [--in DIALOG] [--notify]\n"
    "  settext HWND TEXT\n"
    "  close [--hwnd H]\n"
    "  focus\n"
    "  menu-texts EXE\n"
    "  menu-state\n"
    "  popup-state\n"
    "  dialog-template EXE NAME\n";

// ---------------------------------------------------------------- text

std::string toUtf8(const wchar_t* text, size_t length)
{
    // Zero length is handled first because WideCharToMultiByte reports a failure for an empty
    // input. The length is passed explicitly, so no terminator is converted and the first call
    // returns exactly the byte count that the second call fills.
    if (length == 0) return std::string();
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return std::string();
    std::string out(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), &out[0], bytes, nullptr, nullptr);
    return out;
}

std::string toUtf8(const std::wstring& text)
{
    return toUtf8(text.c_str(), text.size());
}

// Used to compare button labels without their mnemonic marks: "E&xit" and "Ex&it" both become
// "Exit".
std::wstring stripAmpersands(const std::wstring& text)
{
    std::wstring out;
    for (wchar_t c : text)
        if (c != L'&') out += c;
    return out;
}

// Decimal, or hex with 0x; an optional leading minus. The whole text must be the number.
bool parseNumber(const std::wstring& text, long long& value)
{
    // Example "-0x1F": the minus sets negative, the "0x" selects base 16, the digits 1 and 15 give
    // 31, and the value is -31. "10" gives 10. "1e3" fails at 'e' because base 10 accepts no
    // letters.
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && text[i] == L'-') { negative = true; ++i; }
    int base = 10;
    if (i + 1 < text.size() && text[i] == L'0' && (text[i + 1] == L'x' || text[i + 1] == L'X')) { base = 16; i += 2; }
    // Rejects "", "-" and "0x", which have no digits after the prefix.
    if (i >= text.size()) return false;
    unsigned long long result = 0;
    for (; i < text.size(); ++i) {
        wchar_t c = text[i];
        int digit = -1;
        if (c >= L'0' && c <= L'9') digit = c - L'0';
        else if (base == 16 && c >= L'a' && c <= L'f') digit = c - L'a' + 10;
        else if (base == 16 && c >= L'A' && c <= L'F') digit = c - L'A' + 10;
        if (digit < 0) return false;
        // Stops before result * base + digit would exceed 2^64-1, so an over-long number fails
        // instead of wrapping inside the loop.
        if (result > (0xFFFFFFFFFFFFFFFFull - static_cast<unsigned>(digit)) / static_cast<unsigned>(base)) return false;
        result = result * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
    }
    // The magnitude is accumulated unsigned and the sign is applied only at the end.
    value = negative ? -static_cast<long long>(result) : static_cast<long long>(result);
    return true;
}

// ---------------------------------------------------------------- JSON

class JsonWriter {
public:
    // Builds JSON text in one string. separate() decides the comma: first_ is set right after an
    // opening bracket so the first member gets none. afterKey_ lets the value after key() follow
    // the colon directly. Example: beginObject, key("a"), number(1), key("b") yields {"a":1,"b":.
    // There is no nesting stack, so callers must pair each key with one value and close what they
    // open, in order.
    void beginObject() { separate(); out_ += '{'; first_ = true; }
    void endObject() { out_ += '}'; first_ = false; }
    void beginArray() { separate(); out_ += '['; first_ = true; }
    void endArray() { out_ += ']'; first_ = false; }
    void key(const char* name) { separate(); appendQuoted(name); out_ += ':'; afterKey_ = true; }
    void string(const std::wstring& text) { separate(); appendQuoted(toUtf8(text)); }
    void string(const char* text) { separate(); appendQuoted(text); }
    void number(long long value) { separate(); out_ += std::to_string(value); }
    void boolean(bool value) { separate(); out_ += value ? "true" : "false"; }
    void null() { separate(); out_ += "null"; }
    void raw(const std::string& json) { separate(); out_ += json; }
    // Handles are written as plain integers, the same form parseHandle accepts for --hwnd, --in,
    // wait-gone and settext.
    void handle(HWND hwnd) { number(static_cast<long long>(reinterpret_cast<UINT_PTR>(hwnd))); }
    void rect(const RECT& r)
    {
        beginArray();
        number(r.left); number(r.top); number(r.right); number(r.bottom);
        endArray();
    }
    // publish appends the closing brace and a newline before the text is printed or saved.
    const std::string& text() const { return out_; }

private:
    void separate()
    {
        if (afterKey_) { afterKey_ = false; return; }
        if (!first_) out_ += ',';
        first_ = false;
    }
    void appendQuoted(const std::string& utf8)
    {
        static const char kHex[] = "0123456789abcdef";
        out_ += '"';
        for (unsigned char c : utf8) {
            switch (c) {
            case '"': out_ += "\\\""; break;
            case '\\': out_ += "\\\\"; break;
            case '\b': out_ += "\\b"; break;
            case '\f': out_ += "\\f"; break;
            case '\n': out_ += "\\n"; break;
            case '\r': out_ += "\\r"; break;
            case '\t': out_ += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out_ += "\\u00";
                    out_ += kHex[c >> 4];
                    out_ += kHex[c & 15];
                } else {
                    out_ += static_cast<char>(c);
                }
            }
        }
        out_ += '"';
    }

    std::string out_;
    bool first_ = true;
    bool afterKey_ = false;
};

// ---------------------------------------------------------------- files

// Under Wine an absolute Unix path names the file the test harness means;
// turn it into a DOS path when Wine offers the conversion. Elsewhere the path stays.
std::wstring toWindowsPath(const std::wstring& path)
{
    // Only paths with one leading slash are treated as Unix paths. Relative paths, DOS paths and
    // paths starting with "//" are returned unchanged.
    if (path.size() < 2 || path[0] != L'/' || path[1] == L'/') return path;
    typedef WCHAR* (CDECL* DosNameFn)(const char*);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    // The converter is found by name at run time. When kernel32 has no such export, the path is
    // used as given.
    FARPROC proc = kernel ? GetProcAddress(kernel, "wine_get_dos_file_name") : nullptr;
    if (!proc) return path;
    DosNameFn dosName = reinterpret_cast<DosNameFn>(reinterpret_cast<void (*)(void)>(proc));
    // The path is handed over as UTF-8. The returned buffer comes from the process heap and is
    // freed here after being copied.
    WCHAR* converted = dosName(toUtf8(path).c_str());
    if (!converted) return path;
    std::wstring result(converted);
    HeapFree(GetProcessHeap(), 0, converted);
    return result;
}

// Loops because WriteFile may write fewer bytes than asked. A zero-byte write counts as failure so
// the loop cannot spin forever.
bool writeAll(HANDLE file, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD chunk = static_cast<DWORD>(bytes.size() - done);
        DWORD written = 0;
        if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr) || written == 0) return false;
        done += written;
    }
    return true;
}

// Writes FILE.tmp, then renames it over FILE so readers never see half a file.
bool writeFileAtomically(const std::wstring& path, const std::string& bytes)
{
    // The conversion happens here, so callers may pass Unix or DOS paths. The temporary file sits
    // beside the target so the final move stays within one directory.
    std::wstring target = toWindowsPath(path);
    std::wstring temporary = target + L".tmp";
    HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    // Data is flushed before close and the move uses write-through, so the renamed file already
    // holds all its bytes. On failure the temporary is deleted and the target is left untouched.
    bool written = writeAll(file, bytes) && FlushFileBuffers(file);
    CloseHandle(file);
    if (!written) { DeleteFileW(temporary.c_str()); return false; }
    return MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

void printToStdout(const std::string& bytes)
{
    // Binary mode keeps the trailing "\n" from becoming "\r\n", so stdout receives exactly the
    // bytes written to the --out file.
    _setmode(_fileno(stdout), _O_BINARY);
    fwrite(bytes.data(), 1, bytes.size(), stdout);
    fflush(stdout);
}

// ---------------------------------------------------------------- options

struct Options {
    // Filled by parseOptions. Each has* flag tells an absent option from one given as zero.
    // timeoutMs bounds every pollUntil wait and defaults to 10 seconds.
    std::vector<std::wstring> args;  // args[0] is the command
    std::wstring out;
    std::wstring cwd;
    std::wstring titleContains;
    bool hasPid = false;
    DWORD pid = 0;
    DWORD timeoutMs = 10000;
    HWND hwnd = nullptr;
    bool hasHwnd = false;
    HWND in = nullptr;
    bool hasIn = false;
    int id = 0;
    bool hasId = false;
    bool all = false;
    bool notify = false;
};

// Splits the command line the way the C runtime does, skipping the program name.
std::vector<std::wstring> splitCommandLine(const wchar_t* line)
{
    // The program name is skipped by a simpler rule than the arguments: a quoted name runs to the
    // next quote, and an unquoted one runs to the first blank.
    std::vector<std::wstring> args;
    const wchar_t* p = line;
    if (*p == L'"') {
        ++p;
        while (*p && *p != L'"') ++p;
        if (*p) ++p;
    } else {
        while (*p && *p != L' ' && *p != L'\t') ++p;
    }
    for (;;) {
        while (*p == L' ' || *p == L'\t') ++p;
        if (!*p) break;
        std::wstring arg;
        bool quoted = false;
        // Blanks end an argument only outside quotes. Quote characters toggle the state and are
        // not kept.
        while (*p && (quoted || (*p != L' ' && *p != L'\t'))) {
            // A run of backslashes counts only before a quote. Example: a\\"b c" gives a\b c,
            // because the even run yields one backslash and the quote opens quoting. a\"b gives
            // a"b, because the odd run yields a literal quote. Backslashes elsewhere are copied as
            // they are.
            if (*p == L'\\') {
                size_t slashes = 0;
                while (*p == L'\\') { ++slashes; ++p; }
                if (*p == L'"') {
                    arg.append(slashes / 2, L'\\');
                    if (slashes % 2) { arg += L'"'; ++p; }
                } else {
                    arg.append(slashes, L'\\');
                }
            } else if (*p == L'"') {
                // Inside quotes a doubled quote yields one literal quote, so "x""y" gives x"y.
                if (quoted && p[1] == L'"') { arg += L'"'; p += 2; }
                else { quoted = !quoted; ++p; }
            } else {
                arg += *p++;
            }
        }
        args.push_back(arg);
    }
    return args;
}

bool parseHandle(const std::wstring& text, HWND& hwnd)
{
    long long value = 0;
    // Zero and negative values are refused, so a parsed handle is never null.
    if (!parseNumber(text, value) || value <= 0) return false;
    hwnd = reinterpret_cast<HWND>(static_cast<UINT_PTR>(value));
    return true;
}

bool parseOption(const std::wstring& name, const std::wstring& value, Options& options, std::string& error)
{
    long long number = 0;
    // Handles options that take a value. The caller has already checked that one follows, and an
    // unknown name fails with its own error.
    if (name == L"--out") options.out = value;
    else if (name == L"--cwd") options.cwd = value;
    else if (name == L"--title-contains") options.titleContains = value;
    else if (name == L"--pid") {
        if (!parseNumber(value, number) || number < 0) { error = "bad --pid"; return false; }
        options.pid = static_cast<DWORD>(number);
        options.hasPid = true;
    } else if (name == L"--timeout") {
        if (!parseNumber(value, number) || number < 0) { error = "bad --timeout"; return false; }
        options.timeoutMs = static_cast<DWORD>(number);
    } else if (name == L"--hwnd") {
        if (!parseHandle(value, options.hwnd)) { error = "bad --hwnd"; return false; }
        options.hasHwnd = true;
    } else if (name == L"--in") {
        if (!parseHandle(value, options.in)) { error = "bad --in"; return false; }
        options.hasIn = true;
    } else if (name == L"--id") {
        // --id accepts negatives and truncates to int.
        if (!parseNumber(value, number)) { error = "bad --id"; return false; }
        options.id = static_cast<int>(number);
        options.hasId = true;
    } else {
        error = "unknown option " + toUtf8(name);
        return false;
    }
    return true;
}

bool parseOptions(const std::vector<std::wstring>& words, Options& options, std::string& error)
{
    bool optionsEnded = false;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::wstring& word = words[i];
        // A word is an option only if it starts with "--" and has more text after that. A bare
        // "--" ends option parsing, so later words, even ones starting with "--", stay positional.
        // Options may sit anywhere, as in click --in 123 OK.
        if (optionsEnded || word.size() < 3 || word.compare(0, 2, L"--") != 0) {
            if (word == L"--" && !optionsEnded) { optionsEnded = true; continue; }
            options.args.push_back(word);
            continue;
        }
        if (word == L"--all") { options.all = true; continue; }
        if (word == L"--notify") { options.notify = true; continue; }
        if (i + 1 >= words.size()) { error = "missing value for " + toUtf8(word); return false; }
        if (!parseOption(word, words[i + 1], options, error)) return false;
        // Skips the value parseOption consumed.
        ++i;
    }
    if (options.args.empty()) { error = "missing command"; return false; }
    return true;
}

// ---------------------------------------------------------------- windows

std::wstring readClass(HWND hwnd)
{
    // GetClassNameW returns the copied length without the terminator. The clamp keeps the string
    // inside the buffer.
    wchar_t buffer[kClassMax];
    int length = GetClassNameW(hwnd, buffer, kClassMax);
    if (length <= 0) return std::wstring();
    return std::wstring(buffer, static_cast<size_t>(length < kClassMax ? length : kClassMax - 1));
}

// WM_GETTEXT reaches the control itself (edits keep their own text); when the
// owner does not answer in time, fall back to the text the system keeps.
std::wstring readText(HWND hwnd)
{
    wchar_t buffer[kTextMax];
    buffer[0] = L'\0';
    DWORD_PTR copied = 0;
    // WM_GETTEXT takes the buffer size including the terminator and returns the count copied.
    // SMTO_ABORTIFHUNG and the timeout keep a hung window from stalling the driver.
    LRESULT answered = SendMessageTimeoutW(hwnd, WM_GETTEXT, kTextMax, reinterpret_cast<LPARAM>(buffer),
                                           SMTO_ABORTIFHUNG, kReadTimeoutMs, &copied);
    if (!answered) {
        int length = GetWindowTextW(hwnd, buffer, kTextMax);
        copied = length > 0 ? static_cast<DWORD_PTR>(length) : 0;
    }
    // Clamps the count before terminating, so buffer[copied] stays in range whichever path filled
    // it.
    if (copied >= static_cast<DWORD_PTR>(kTextMax)) copied = kTextMax - 1;
    buffer[copied] = L'\0';
    return std::wstring(buffer);
}

DWORD readProcessId(HWND hwnd)
{
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    return pid;
}

std::wstring readProcessName(DWORD pid)
{
    // An empty name comes back when the process cannot be opened for query and read access.
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
    if (!process) return std::wstring();
    wchar_t buffer[MAX_PATH];
    DWORD length = GetModuleBaseNameW(process, nullptr, buffer, MAX_PATH);
    CloseHandle(process);
    if (length == 0 || length >= MAX_PATH) return std::wstring();
    return std::wstring(buffer, length);
}

bool sameClass(HWND hwnd, const wchar_t* className)
{
    return lstrcmpiW(readClass(hwnd).c_str(), className) == 0;
}

// options must point to live Options, because matchesFilter reads its pid filter without a null
// check.
struct WindowFilter {
    const Options* options = nullptr;
    const wchar_t* className = nullptr;  // any class when null
    std::wstring titlePart;              // any title when empty
    bool visibleOnly = true;
};

// Cheap tests run first. The title test sends WM_GETTEXT and can wait up to kReadTimeoutMs for
// each window it reaches.
bool matchesFilter(HWND hwnd, const WindowFilter& filter)
{
    if (filter.visibleOnly && !IsWindowVisible(hwnd)) return false;
    if (filter.options->hasPid && readProcessId(hwnd) != filter.options->pid) return false;
    if (filter.className && !sameClass(hwnd, filter.className)) return false;
    if (!filter.titlePart.empty() && readText(hwnd).find(filter.titlePart) == std::wstring::npos) return false;
    return true;
}

struct WindowSearch {
    const WindowFilter* filter;
    std::vector<HWND> found;
};

// Always returns TRUE so the enumeration visits every top-level window.
BOOL CALLBACK collectTopWindow(HWND hwnd, LPARAM context)
{
    WindowSearch* search = reinterpret_cast<WindowSearch*>(context);
    if (matchesFilter(hwnd, *search->filter)) search->found.push_back(hwnd);
    return TRUE;
}

// Top-level windows in Z order, topmost first.
std::vector<HWND> findTopWindows(const WindowFilter& filter)
{
    WindowSearch search{&filter, {}};
    EnumWindows(collectTopWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

BOOL CALLBACK collectChild(HWND hwnd, LPARAM context)
{
    // EnumChildWindows visits all descendants, not only direct children. writeWindow therefore
    // lists nested controls, and findButtonIn searches them too.
    reinterpret_cast<std::vector<HWND>*>(context)->push_back(hwnd);
    return TRUE;
}

std::vector<HWND> findChildren(HWND parent)
{
    std::vector<HWND> children;
    EnumChildWindows(parent, collectChild, reinterpret_cast<LPARAM>(&children));
    return children;
}

// The first visible skyrelay main window; a hidden one (e.g. in the tray) if none is visible.
HWND findMainWindow(const Options& options)
{
    // The --pid filter applies to both passes. Visible windows are preferred, and hidden ones are
    // tried only when no visible match exists.
    WindowFilter filter;
    filter.options = &options;
    filter.className = kMainClass;
    std::vector<HWND> windows = findTopWindows(filter);
    if (!windows.empty()) return windows.front();
    filter.visibleOnly = false;
    windows = findTopWindows(filter);
    return windows.empty() ? nullptr : windows.front();
}

// The window a command goes to: --hwnd when given, else the main window.
HWND pickTarget(const Options& options)
{
    // A stale --hwnd yields null, with no fallback to the main window, so the command reports
    // "window not found".
    if (options.hasHwnd) return IsWindow(options.hwnd) ? options.hwnd : nullptr;
    return findMainWindow(options);
}

RECT readChildRect(HWND child)
{
    // GetWindowRect gives screen coordinates. Mapping the RECT as two POINTs into the parent turns
    // it into parent client coordinates. A parentless window keeps screen coordinates.
    RECT rect{};
    GetWindowRect(child, &rect);
    HWND parent = GetParent(child);
    if (parent) MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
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
    json.key("style"); json.number(static_cast<DWORD>(GetWindowLongW(child, GWL_STYLE)));
    json.endObject();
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
    json.key("owner"); json.handle(GetWindow(hwnd, GW_OWNER));
    json.key("visible"); json.boolean(IsWindowVisible(hwnd) != 0);
    json.key("style"); json.number(static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)));
    // Every descendant is written flat with its own "parent" handle, so nesting can be rebuilt
    // from the list.
    json.key("children");
    json.beginArray();
    for (HWND child : findChildren(hwnd)) writeChild(json, child);
    json.endArray();
    json.endObject();
}

// Adds an "error" key to the open object and passes the exit code through. publish closes the
// object after adding "ok".
int fail(JsonWriter& json, int exitCode, const std::string& message)
{
    json.key("error");
    json.string(message.c_str());
    return exitCode;
}

// Waits until test() holds or the timeout passes; checks once more at the deadline.
template <typename Test>
bool pollUntil(DWORD timeoutMs, Test test)
{
    // The test runs at least once, so a zero timeout still gives one check.
    ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        if (test()) return true;
        if (GetTickCount64() >= deadline) return false;
        Sleep(kPollMs);
    }
}

// ---------------------------------------------------------------- launch

std::wstring quoteArgument(const std::wstring& arg)
{
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    size_t slashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') { ++slashes; continue; }
        if (c == L'"') out.append(slashes * 2 + 1, L'\\');
        else out.append(slashes, L'\\');
        slashes = 0;
        out += c;
    }
    out.append(slashes * 2, L'\\');
    out += L'"';
    return out;
}

int runLaunch(const Options& options, JsonWriter& json)
{
    // Usage: launch EXE EXITFILE [ARG...]. The exit file path is converted later, inside
    // writeFileAtomically.
    if (options.args.size() < 3) return fail(json, kExitUsage, "launch needs EXE EXITFILE");
    std::wstring exe = toWindowsPath(options.args[1]);
    const std::wstring& exitFile = options.args[2];
    // The program path is always quoted as the first word, so a path with spaces survives.
    std::wstring commandLine = L"\"" + exe + L"\"";
    for (size_t i = 3; i < options.args.size(); ++i) commandLine += L" " + quoteArgument(options.args[i]);
    std::wstring cwd = options.cwd.empty() ? std::wstring() : toWindowsPath(options.cwd);

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    // CreateProcessW may modify its command line, so the command is passed in a writable copy.
    std::vector<wchar_t> writable(commandLine.begin(), commandLine.end());
    writable.push_back(L'\0');
    if (!CreateProcessW(exe.c_str(), writable.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        cwd.empty() ? nullptr : cwd.c_str(), &startup, &process))
        return fail(json, kExitNotFound, "CreateProcess failed, error " + std::to_string(GetLastError()));
    CloseHandle(process.hThread);
    // The pid file is written before the wait so the harness can learn the pid while the program
    // runs. A failure to write it is not reported.
    writeFileAtomically(exitFile + L".pid", std::to_string(process.dwProcessId));

    // Waits with no timeout: launch returns only when the program exits.
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = 0;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hProcess);
    // The exit file appears only once, and atomically, after exit, so a watcher sees either no
    // file or the whole exit code.
    bool saved = writeFileAtomically(exitFile, std::to_string(exitCode));
    json.key("pid"); json.number(process.dwProcessId);
    json.key("exit_code"); json.number(exitCode);
    if (!saved) return fail(json, kExitUsage, "cannot write the exit file");
    return kExitOk;
}

// ---------------------------------------------------------------- looking

int runList(const Options& options, JsonWriter& json)
{
    WindowFilter filter;
    filter.options = &options;
    // --all also lists hidden windows, and --pid still narrows the list.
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
    // The class text is compared case-insensitively with sameClass. The pointer stays valid
    // because options outlives the polling.
    filter.className = options.args[1].c_str();
    filter.titlePart = options.titleContains;
    HWND found = nullptr;
    bool seen = pollUntil(options.timeoutMs, [&] {
        std::vector<HWND> windows = findTopWindows(filter);
        if (!windows.empty()) found = windows.front();
        return found != nullptr;
    });
    if (!seen) return fail(json, kExitNotFound, "timeout");
    json.key("window");
    writeWindow(json, found);
    return kExitOk;
}

int runWaitGone(const Options& options, JsonWriter& json)
{
    HWND hwnd = nullptr;
    if (options.args.size() < 2 || !parseHandle(options.args[1], hwnd)) return fail(json, kExitUsage, "wait-gone needs HWND");
    // The waited time is reported even on timeout.
    ULONGLONG start = GetTickCount64();
    bool gone = pollUntil(options.timeoutMs, [&] { return !IsWindow(hwnd); });
    json.key("waited_ms"); json.number(static_cast<long long>(GetTickCount64() - start));
    if (!gone) return fail(json, kExitNotFound, "timeout");
    return kExitOk;
}

int runFocus(const Options& options, JsonWriter& json)
{
    // The foreground window may belong to any process. The active and focus windows below come
    // from the GUI thread of the main window.
    HWND foreground = GetForegroundWindow();
    json.key("foreground");
    if (foreground) {
        json.beginObject();
        json.key("hwnd"); json.handle(foreground);
        json.key("pid"); json.number(readProcessId(foreground));
        json.key("class"); json.string(readClass(foreground));
        json.key("title"); json.string(readText(foreground));
        json.endObject();
    } else {
        json.null();
    }
    HWND main = findMainWindow(options);
    if (!main) return fail(json, kExitNotFound, "main window not found");
    GUITHREADINFO info{};
    info.cbSize = sizeof(info);
    // When GetGUIThreadInfo fails, "active" is written as 0 and "focus" as null.
    BOOL known = GetGUIThreadInfo(GetWindowThreadProcessId(main, nullptr), &info);
    json.key("main"); json.handle(main);
    json.key("active"); json.handle(known ? info.hwndActive : nullptr);
    json.key("focus");
    if (known && info.hwndFocus) {
        json.beginObject();
        json.key("hwnd"); json.handle(info.hwndFocus);
        json.key("id"); json.number(GetDlgCtrlID(info.hwndFocus));
        json.key("class"); json.string(readClass(info.hwndFocus));
        json.key("text"); json.string(readText(info.hwndFocus));
        json.endObject();
    } else {
        json.null();
    }
    return kExitOk;
}

// ---------------------------------------------------------------- acting

int runChar(const Options& options, JsonWriter& json)
{
    if (options.args.size() < 2 || options.args[1].empty()) return fail(json, kExitUsage, "char needs CHARS");
    HWND target = pickTarget(options);
    if (!target) return fail(json, kExitNotFound, "window not found");
    // One WM_CHAR is posted per UTF-16 unit, with no key-down or key-up. A character outside the
    // BMP goes as two messages and counts as two.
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
    // The id is truncated to its low 16 bits. A zero high word and a zero lParam make it look like
    // a menu command rather than a control notification.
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
    // The message is posted, so the driver never waits for the program to handle it. The parsed
    // values are cast straight to the message types.
    BOOL posted = PostMessageW(target, static_cast<UINT>(message), static_cast<WPARAM>(wParam), static_cast<LPARAM>(lParam));
    json.key("hwnd"); json.handle(target);
    if (!posted) return fail(json, kExitNotFound, "post failed");
    return kExitOk;
}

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

// Real key strokes through the input queue (SendInput), for what only
// listens to input: a tracked popup menu, the dialog manager.
int runKey(const Options& options, JsonWriter& json)
{
    if (options.args.size() < 2) return fail(json, kExitUsage, "key needs KEY...");
    for (size_t i = 1; i < options.args.size(); ++i) {
        WORD key = virtualKeyOf(options.args[i]);
        if (!key) return fail(json, kExitUsage, "unknown key name");
        // Each named key is sent as a press followed by a release. The 50 ms gap lets the receiver
        // process one key before the next arrives.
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
    // Posted so a close that opens a confirmation dialog does not block the driver.
    PostMessageW(target, WM_CLOSE, 0, 0);
    json.key("hwnd"); json.handle(target);
    return kExitOk;
}

int runSetText(const Options& options, JsonWriter& json)
{
    HWND target = nullptr;
    if (options.args.size() < 3 || !parseHandle(options.args[1], target)) return fail(json, kExitUsage, "settext needs HWND TEXT");
    if (!IsWindow(target)) return fail(json, kExitNotFound, "window not found");
    DWORD_PTR result = 0;
    // Sent rather than posted: lParam points into this process, and a sent WM_SETTEXT has its
    // string carried into the target process. The text is then read back to show what the control
    // now holds.
    LRESULT answered = SendMessageTimeoutW(target, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(options.args[2].c_str()),
                                           SMTO_ABORTIFHUNG, kSendTimeoutMs, &result);
    json.key("hwnd"); json.handle(target);
    json.key("text"); json.string(readText(target));
    if (!answered) return fail(json, kExitNotFound, "no answer to WM_SETTEXT");
    return kExitOk;
}

// A button matches by control id (--id) or by text, '&' ignored on both sides.
bool matchesButton(HWND child, const Options& options, const std::wstring& text)
{
    // With --id any child class matches. With a text, only Button controls do.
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
    // A number naming an existing Button is taken as its handle. Otherwise the argument falls back
    // to text lookup, so a label such as "1" still works when no window has that handle.
    if (!options.hasId && parseHandle(options.args[1], direct) && IsWindow(direct) && sameClass(direct, L"Button"))
        return direct;
    std::wstring text = options.hasId ? std::wstring() : stripAmpersands(options.args[1]);
    // With --in only that window is searched, with no fallback to the other dialogs.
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

// BM_CLICK is posted, not sent: a click that opens another modal dialog
// would otherwise keep us waiting until that dialog closes.
int runClick(const Options& options, JsonWriter& json)
{
    if (options.args.size() < 2 && !options.hasId) return fail(json, kExitUsage, "click needs HWND, TEXT or --id");
    HWND button = nullptr;
    // Retries the whole lookup until the button exists or the timeout passes, so a dialog that is
    // still opening can be clicked.
    bool found = pollUntil(options.timeoutMs, [&] { return (button = findButton(options)) != nullptr; });
    if (!found) return fail(json, kExitNotFound, "button not found");
    HWND dialog = GetParent(button);
    int id = GetDlgCtrlID(button);
    // With --notify the dialog gets WM_COMMAND BN_CLICKED directly, as the button would send it.
    // The button itself receives nothing.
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

// ---------------------------------------------------------------- resources

std::wstring describeResourceName(LPCWSTR name)
{
    // Integer ids become "#N", the same form toResourceName turns back into an integer id.
    if (!IS_INTRESOURCE(name)) return std::wstring(name);
    return L"#" + std::to_wstring(static_cast<unsigned>(reinterpret_cast<UINT_PTR>(name)));
}

HMODULE loadImage(const std::wstring& path)
{
    // Loaded as a data and resource image, so no code of the file runs.
    return LoadLibraryExW(toWindowsPath(path).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
}

void writeMenuItems(JsonWriter& json, HMENU menu, int depth);

void writeMenuItem(JsonWriter& json, HMENU menu, int position, int depth)
{
    wchar_t text[kTextMax];
    text[0] = L'\0';
    MENUITEMINFOW item{};
    item.cbSize = sizeof(item);
    // cch is the buffer capacity without the terminator. The string, id, submenu, type and state
    // are read in one call.
    item.fMask = MIIM_STRING | MIIM_ID | MIIM_SUBMENU | MIIM_FTYPE | MIIM_STATE;
    item.dwTypeData = text;
    item.cch = kTextMax - 1;
    // A position that cannot be read is reported as a separator, so the item count still matches
    // the menu.
    if (!GetMenuItemInfoW(menu, static_cast<UINT>(position), TRUE, &item)) item.fType = MFT_SEPARATOR;
    text[kTextMax - 1] = L'\0';
    json.beginObject();
    json.key("text"); json.string((item.fType & MFT_SEPARATOR) ? std::wstring() : std::wstring(text));
    // Items that open a submenu report id 0, and their children follow under "popup" up to
    // kMenuDepthMax levels.
    json.key("id"); json.number(item.hSubMenu ? 0 : static_cast<long long>(item.wID));
    json.key("separator"); json.boolean((item.fType & MFT_SEPARATOR) != 0);
    json.key("grayed"); json.boolean((item.fState & MFS_GRAYED) != 0);
    json.key("checked"); json.boolean((item.fState & MFS_CHECKED) != 0);
    json.key("default"); json.boolean((item.fState & MFS_DEFAULT) != 0);
    if (item.hSubMenu && depth < kMenuDepthMax) {
        json.key("popup");
        writeMenuItems(json, item.hSubMenu, depth + 1);
    }
    json.endObject();
}

void writeMenuItems(JsonWriter& json, HMENU menu, int depth)
{
    json.beginArray();
    int count = GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i) writeMenuItem(json, menu, i, depth);
    json.endArray();
}

// Loads a menu resource; through the template itself if LoadMenuW refuses a data-file module.
HMENU loadMenuResource(HMODULE module, LPCWSTR name)
{
    HMENU menu = LoadMenuW(module, name);
    if (menu) return menu;
    // Resource type 4 is RT_MENU. When LoadMenuW refuses the data-file module, the raw template is
    // built with LoadMenuIndirectW instead.
    HRSRC info = FindResourceW(module, name, MAKEINTRESOURCEW(4));
    HGLOBAL data = info ? LoadResource(module, info) : nullptr;
    const void* bytes = data ? LockResource(data) : nullptr;
    return bytes ? LoadMenuIndirectW(bytes) : nullptr;
}

BOOL CALLBACK collectResourceName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR context)
{
    // The name pointer lives only during the callback, so it is copied into a string at once.
    std::vector<std::wstring>* names = reinterpret_cast<std::vector<std::wstring>*>(context);
    names->push_back(describeResourceName(name));
    return TRUE;
}

// "#N" names an integer resource, anything else a named one.
LPCWSTR toResourceName(const std::wstring& name)
{
    long long number = 0;
    // "#5" becomes the integer id 5. "#0", "#70000" and "#x" stay named. A returned string name
    // points into `name` and is valid only while it lives.
    if (!name.empty() && name[0] == L'#' && parseNumber(name.substr(1), number) && number > 0 && number < 0x10000)
        return MAKEINTRESOURCEW(static_cast<WORD>(number));
    return name.c_str();
}

int runMenuTexts(const Options& options, JsonWriter& json)
{
    if (options.args.size() < 2) return fail(json, kExitUsage, "menu-texts needs EXE");
    HMODULE module = loadImage(options.args[1]);
    if (!module) return fail(json, kExitNotFound, "cannot load " + toUtf8(options.args[1]));
    std::vector<std::wstring> names;
    // Names are collected first and loaded one by one afterwards. Each key in "menus" is the
    // described name, with null for a menu that would not load.
    EnumResourceNamesW(module, MAKEINTRESOURCEW(4), collectResourceName, reinterpret_cast<LONG_PTR>(&names));
    json.key("menus");
    json.beginObject();
    for (const std::wstring& name : names) {
        HMENU menu = loadMenuResource(module, toResourceName(name));
        json.key(toUtf8(name).c_str());
        if (menu) {
            writeMenuItems(json, menu, 0);
            // Frees the menu built from the resource once its items are written.
            DestroyMenu(menu);
        } else {
            json.null();
        }
    }
    json.endObject();
    FreeLibrary(module);
    return kExitOk;
}

// Reads a dialog template with every step checked against the resource size.
class TemplateReader {
public:
    // Reads little-endian fields from the resource bytes. ok_ is sticky: after the first read past
    // the end, every read returns 0 and loops that check ok() stop.
    TemplateReader(const BYTE* data, size_t size) : data_(data), size_(size) {}
    bool ok() const { return ok_; }
    WORD word()
    {
        if (!need(2)) return 0;
        WORD value = static_cast<WORD>(data_[pos_] | (data_[pos_ + 1] << 8));
        pos_ += 2;
        return value;
    }
    DWORD dword()
    {
        DWORD low = word();
        // Low word first, then high word, as stored in the template.
        return low | (static_cast<DWORD>(word()) << 16);
    }
    short coordinate() { return static_cast<short>(word()); }
    BYTE byte()
    {
        if (!need(1)) return 0;
        return data_[pos_++];
    }
    std::wstring string()
    {
        std::wstring text;
        // Reads UTF-16 units up to the terminator. On truncation it stops with what it has, and
        // ok() turns false.
        for (WORD c = word(); ok_ && c != 0; c = word()) text += static_cast<wchar_t>(c);
        return text;
    }
    // A string, or 0xFFFF and an ordinal shown as "#N"; empty when absent.
    std::wstring stringOrOrdinal()
    {
        WORD first = word();
        if (first == 0) return std::wstring();
        // 0xFFFF introduces an ordinal: the words FFFF 0080 give "#128".
        if (first == 0xFFFF) return L"#" + std::to_wstring(word());
        std::wstring text(1, static_cast<wchar_t>(first));
        return text + string();
    }
    // Rounds up to a multiple of 4 counted from the template start. It may move past the end,
    // which need() then catches.
    void alignToDword() { pos_ = (pos_ + 3) & ~static_cast<size_t>(3); }
    void skip(size_t count)
    {
        if (need(count)) pos_ += count;
    }

private:
    bool need(size_t count)
    {
        // Checks pos_ <= size_ first, because alignToDword can leave pos_ beyond size_ and the
        // subtraction would wrap.
        if (ok_ && pos_ <= size_ && size_ - pos_ >= count) return true;
        ok_ = false;
        return false;
    }
    const BYTE* data_;
    size_t size_;
    size_t pos_ = 0;
    bool ok_ = true;
};

std::wstring nameControlClass(const std::wstring& raw)
{
    static const wchar_t* const kAtoms[] = {L"Button", L"Edit", L"Static", L"ListBox", L"ScrollBar", L"ComboBox"};
    // Ordinals 0x80 to 0x85 name the predefined control classes in this order: "#128" becomes
    // "Button" and "#130" becomes "Static". Other names pass through.
    for (int i = 0; i < 6; ++i)
        if (raw == L"#" + std::to_wstring(0x80 + i)) return kAtoms[i];
    return raw;
}

void writeTemplateRect(JsonWriter& json, TemplateReader& reader)
{
    json.beginArray();
    for (int i = 0; i < 4; ++i) json.number(reader.coordinate());
    json.endArray();
}

void writeTemplateControl(JsonWriter& json, TemplateReader& reader, bool extended)
{
    // Each control item starts on a 4-byte boundary.
    reader.alignToDword();
    DWORD style = 0, exStyle = 0;
    // An extended item starts with help id, exstyle and style. A plain item starts with style,
    // then exstyle. The help id is read and dropped.
    if (extended) { reader.dword(); exStyle = reader.dword(); style = reader.dword(); }
    else { style = reader.dword(); exStyle = reader.dword(); }
    json.beginObject();
    json.key("rect"); writeTemplateRect(json, reader);
    // An extended id is a DWORD cast to int, so 0xFFFFFFFF shows as -1. A plain id is a WORD, so
    // 0xFFFF shows as 65535.
    long long id = extended ? static_cast<long long>(static_cast<int>(reader.dword())) : reader.word();
    json.key("id"); json.number(id);
    json.key("class"); json.string(nameControlClass(reader.stringOrOrdinal()));
    json.key("text"); json.string(reader.stringOrOrdinal());
    json.key("style"); json.number(style);
    json.key("exstyle"); json.number(exStyle);
    json.endObject();
    // Skips the creation data: a length word followed by that many bytes.
    reader.skip(reader.word());
}

void writeTemplateFont(JsonWriter& json, TemplateReader& reader, bool extended)
{
    json.key("font");
    json.beginObject();
    // The point size. Extended templates add weight, an italic byte and a charset byte before the
    // face name.
    json.key("size"); json.number(reader.word());
    if (extended) {
        json.key("weight"); json.number(reader.word());
        json.key("italic"); json.boolean(reader.byte() != 0);
        json.key("charset"); json.number(reader.byte());
    }
    json.key("name"); json.string(reader.string());
    json.endObject();
}

void writeExtendedTemplate(JsonWriter& json, TemplateReader& reader)
{
    reader.dword();  // version 1 and the 0xFFFF signature
    reader.dword();  // help id
    DWORD exStyle = reader.dword();
    DWORD style = reader.dword();
    // The control count sits before the rectangle in the header and drives the loop below.
    int count = reader.word();
    json.key("extended"); json.boolean(true);
    json.key("style"); json.number(style);
    json.key("exstyle"); json.number(exStyle);
    json.key("rect"); writeTemplateRect(json, reader);
    json.key("menu"); json.string(reader.stringOrOrdinal());
    json.key("class"); json.string(reader.stringOrOrdinal());
    json.key("title"); json.string(reader.string());
    // The font block is present only when the style asks for a font. Otherwise the controls follow
    // the title directly.
    if (style & (DS_SETFONT | DS_SHELLFONT)) writeTemplateFont(json, reader, true);
    json.key("controls");
    json.beginArray();
    for (int i = 0; i < count && reader.ok(); ++i) writeTemplateControl(json, reader, true);
    json.endArray();
}

void writePlainTemplate(JsonWriter& json, TemplateReader& reader)
{
    DWORD style = reader.dword();
    DWORD exStyle = reader.dword();
    int count = reader.word();
    json.key("extended"); json.boolean(false);
    json.key("style"); json.number(style);
    json.key("exstyle"); json.number(exStyle);
    json.key("rect"); writeTemplateRect(json, reader);
    json.key("menu"); json.string(reader.stringOrOrdinal());
    json.key("class"); json.string(reader.stringOrOrdinal());
    json.key("title"); json.string(reader.string());
    if (style & DS_SETFONT) writeTemplateFont(json, reader, false);
    json.key("controls");
    json.beginArray();
    for (int i = 0; i < count && reader.ok(); ++i) writeTemplateControl(json, reader, false);
    json.endArray();
}

int runDialogTemplate(const Options& options, JsonWriter& json)
{
    if (options.args.size() < 3) return fail(json, kExitUsage, "dialog-template needs EXE NAME");
    HMODULE module = loadImage(options.args[1]);
    if (!module) return fail(json, kExitNotFound, "cannot load " + toUtf8(options.args[1]));
    // Resource type 5 is RT_DIALOG, and the name follows toResourceName's "#N" rule.
    HRSRC info = FindResourceW(module, toResourceName(options.args[2]), MAKEINTRESOURCEW(5));
    HGLOBAL data = info ? LoadResource(module, info) : nullptr;
    const BYTE* bytes = data ? static_cast<const BYTE*>(LockResource(data)) : nullptr;
    if (!bytes) {
        FreeLibrary(module);
        return fail(json, kExitNotFound, "no dialog " + toUtf8(options.args[2]));
    }
    size_t size = SizeofResource(module, info);
    json.key("name"); json.string(options.args[2]);
    // An extended template starts with version 1 and signature 0xFFFF, stored as the bytes 01 00
    // FF FF. Any other start is read as a plain template.
    bool extended = size >= 4 && bytes[0] == 1 && bytes[1] == 0 && bytes[2] == 0xFF && bytes[3] == 0xFF;
    TemplateReader reader(bytes, size);
    if (extended) writeExtendedTemplate(json, reader);
    else writePlainTemplate(json, reader);
    // Checked after parsing. The JSON written so far stays in the output, followed by the error.
    bool complete = reader.ok();
    FreeLibrary(module);
    if (!complete) return fail(json, kExitUsage, "truncated dialog template");
    return kExitOk;
}

// ---------------------------------------------------------------- live menus
//
// HMENUs belong to the process that made them, so the menus are read inside
// skyrelay: uihook.dll is hooked onto the GUI thread, a request message is
// posted there, and the hook writes the menu as JSON to the file this driver
// named in a shared mapping.

// The first visible popup menu window of the process, topmost first.
HWND findPopupMenuWindow(const Options& options)
{
    WindowFilter filter;
    filter.options = &options;
    filter.className = kPopupMenuClass;
    std::vector<HWND> windows = findTopWindows(filter);
    return windows.empty() ? nullptr : windows.front();
}

std::wstring findOwnDirectory()
{
    wchar_t path[kPathMax];
    DWORD length = GetModuleFileNameW(nullptr, path, kPathMax);
    // A failed or truncated path yields an empty directory, and uihook.dll is then loaded by bare
    // name.
    if (length == 0 || length >= static_cast<DWORD>(kPathMax)) return std::wstring();
    std::wstring directory(path, length);
    size_t slash = directory.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : directory.substr(0, slash + 1);
}

std::wstring makeMappingName(DWORD programPid)
{
    // Holds both the program's pid and this driver's pid, so drivers running at once never share a
    // mapping. askHook also passes this driver's pid in the request's wParam.
    return kMappingPrefix + std::to_wstring(programPid) + L"-" + std::to_wstring(GetCurrentProcessId());
}

std::wstring makeAnswerPath(DWORD programPid)
{
    wchar_t directory[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, directory);
    // GetTempPathW returns a path ending in a separator, so the file name is appended directly.
    // The pids in the name keep concurrent drivers apart.
    if (length == 0 || length > MAX_PATH) return std::wstring();
    return std::wstring(directory, length) + L"skyrelay-uihook-" + std::to_wstring(programPid) + L"-" +
           std::to_wstring(GetCurrentProcessId()) + L".json";
}

// The shared mapping that tells the hook where to write its answer.
HANDLE publishRequest(DWORD programPid, const std::wstring& answerPath)
{
    // The path must leave room for its terminator inside the fixed array.
    if (answerPath.empty() || answerPath.size() >= static_cast<size_t>(kRequestPathMax)) return nullptr;
    std::wstring name = makeMappingName(programPid);
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(Request), name.c_str());
    if (!mapping) return nullptr;
    Request* request = static_cast<Request*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(Request)));
    if (!request) { CloseHandle(mapping); return nullptr; }
    // Zeroed, then the path copied, then the magic set last, so a reader that finds the magic also
    // finds a complete path.
    ZeroMemory(request, sizeof(Request));
    wmemcpy(request->path, answerPath.c_str(), answerPath.size());
    request->magic = kRequestMagic;
    // Only the view is dropped. The mapping lives while its handle is open, so askHook keeps it
    // until the answer has been read.
    UnmapViewOfFile(request);
    return mapping;
}

// The whole answer file, or false while it is not there yet.
bool readAnswer(const std::wstring& path, std::string& bytes)
{
    // Fails while the answer file does not exist yet, and pollUntil simply tries again.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD size = GetFileSize(file, nullptr);
    bool read = size != INVALID_FILE_SIZE && size <= kAnswerMax;
    if (read) {
        bytes.assign(size, '\0');
        DWORD got = 0;
        // An empty file counts as read and gives an empty answer, which writeHookAnswer then
        // refuses.
        read = size == 0 || (ReadFile(file, &bytes[0], size, &got, nullptr) && got == size);
    }
    CloseHandle(file);
    return read;
}

void removeAnswer(const std::wstring& path)
{
    // Removes both the answer and its temporary, both before a request and after one.
    DeleteFileW(path.c_str());
    DeleteFileW((path + L".tmp").c_str());
}

// Hooks uihook.dll onto the thread of TARGET, posts the request to TARGET and
// waits for the answer; the hook is gone again when this returns.
int askHook(const Options& options, HWND target, std::string& answer, std::string& error)
{
    DWORD programPid = 0;
    // The thread id matters because the hook is set on that one GUI thread, not on the whole
    // process.
    DWORD thread = GetWindowThreadProcessId(target, &programPid);
    std::wstring libraryPath = findOwnDirectory() + kHookLibrary;
    // The library is loaded here so its HOOKPROC address and module handle can be handed to
    // SetWindowsHookExW.
    HMODULE library = LoadLibraryW(libraryPath.c_str());
    if (!library) { error = "cannot load " + toUtf8(libraryPath); return kExitUsage; }
    typedef HOOKPROC (*GetterFn)(void);
    GetterFn getter = reinterpret_cast<GetterFn>(reinterpret_cast<void (*)(void)>(GetProcAddress(library, kHookProcedureGetter)));
    HOOKPROC procedure = getter ? getter() : nullptr;
    std::wstring answerPath = makeAnswerPath(programPid);
    // Any answer left from an earlier run is deleted before publishing, so an old file is never
    // taken as the new answer.
    removeAnswer(answerPath);
    HANDLE mapping = procedure ? publishRequest(programPid, answerPath) : nullptr;
    // Each step runs only if the one before succeeded, and the chain below reports the first
    // failure. WH_GETMESSAGE sees messages the target thread takes from its queue, including the
    // posted request.
    HHOOK hook = mapping ? SetWindowsHookExW(WH_GETMESSAGE, procedure, library, thread) : nullptr;
    int exitCode = kExitOk;
    if (!procedure) { error = "uihook.dll has no hook procedure"; exitCode = kExitUsage; }
    else if (!mapping) { error = "cannot share the request"; exitCode = kExitUsage; }
    else if (!hook) { error = "SetWindowsHookEx failed, error " + std::to_string(GetLastError()); exitCode = kExitNotFound; }
    else if (!PostMessageW(target, RegisterWindowMessageW(kRequestMessage), GetCurrentProcessId(), 0)) {
        error = "post failed"; exitCode = kExitNotFound;
    } else if (!pollUntil(options.timeoutMs, [&] { return readAnswer(answerPath, answer); })) {
        error = "no answer from the hook"; exitCode = kExitNotFound;
    }
    // Cleanup runs on every path: hook, mapping, answer files and library, in that order.
    if (hook) UnhookWindowsHookEx(hook);
    if (mapping) CloseHandle(mapping);
    removeAnswer(answerPath);
    FreeLibrary(library);
    return exitCode;
}

// Puts the hook's answer under "menu": a JSON array of items, else a failure.
int writeHookAnswer(const Options& options, JsonWriter& json, HWND target)
{
    json.key("hwnd"); json.handle(target);
    std::string answer, error;
    int exitCode = askHook(options, target, answer, error);
    if (exitCode != kExitOk) return fail(json, exitCode, error);
    // Only a bracketed array is accepted. The answer "null" means the window has no menu, and
    // anything else is quoted, cut to 64 bytes, in the error.
    if (answer.size() < 2 || answer.front() != '[' || answer.back() != ']') {
        json.key("menu"); json.null();
        return fail(json, kExitNotFound, answer == "null" ? "window has no menu" : "unreadable answer: " + answer.substr(0, 64));
    }
    // The array is inserted verbatim into the output.
    json.key("menu"); json.raw(answer);
    return kExitOk;
}

int runMenuState(const Options& options, JsonWriter& json)
{
    HWND main = nullptr;
    // Waits for the main window to appear before asking the hook.
    if (!pollUntil(options.timeoutMs, [&] { return (main = findMainWindow(options)) != nullptr; }))
        return fail(json, kExitNotFound, "main window not found");
    return writeHookAnswer(options, json, main);
}

int runPopupState(const Options& options, JsonWriter& json)
{
    HWND popup = nullptr;
    // Waits for a popup menu window to open, and the hook is then asked about that window.
    if (!pollUntil(options.timeoutMs, [&] { return (popup = findPopupMenuWindow(options)) != nullptr; }))
        return fail(json, kExitNotFound, "no popup menu open");
    return writeHookAnswer(options, json, popup);
}

// ---------------------------------------------------------------- main

typedef int (*Handler)(const Options&, JsonWriter&);

struct CommandEntry {
    const wchar_t* name;
    Handler handler;
};

// Lookup is linear with an exact, case-sensitive match on the command word.
const CommandEntry kCommands[] = {
    {L"launch", runLaunch},
    {L"list", runList},
    {L"wait-window", runWaitWindow},
    {L"wait-gone", runWaitGone},
    {L"char", runChar},
    {L"command", runCommand},
    {L"message", runMessage},
    {L"click", runClick},
    {L"settext", runSetText},
    {L"close", runClose},
    {L"key", runKey},
    {L"focus", runFocus},
    {L"menu-texts", runMenuTexts},
    {L"menu-state", runMenuState},
    {L"popup-state", runPopupState},
    {L"dialog-template", runDialogTemplate},
};

Handler findHandler(const std::wstring& name)
{
    for (const CommandEntry& entry : kCommands)
        if (name == entry.name) return entry.handler;
    return nullptr;
}

// Adds "ok" as the last key and closes the root object. The output always goes to stdout and also
// to --out when given. A failed --out write turns success into exit code 1, though stdout has
// already received the text.
int publish(const Options& options, JsonWriter& json, int exitCode)
{
    json.key("ok");
    json.boolean(exitCode == kExitOk);
    json.endObject();
    std::string bytes = json.text() + "\n";
    printToStdout(bytes);
    if (!options.out.empty() && !writeFileAtomically(options.out, bytes)) {
        fprintf(stderr, "uidriver: cannot write %s\n", toUtf8(options.out).c_str());
        if (exitCode == kExitOk) exitCode = kExitUsage;
    }
    return exitCode;
}

}  // namespace

int main()
{
    Options options;
    std::string error;
    // The JSON always starts with "command", which is an empty string when no command word was
    // parsed.
    bool parsed = parseOptions(splitCommandLine(GetCommandLineW()), options, error);
    JsonWriter json;
    json.beginObject();
    json.key("command");
    json.string(options.args.empty() ? std::wstring() : options.args[0]);
    if (!parsed) {
        fputs(kUsage, stderr);
        // fail writes the "error" key and returns the exit code, then publish finishes the object.
        return publish(options, json, fail(json, kExitUsage, error));
    }
    Handler handler = findHandler(options.args[0]);
    if (!handler) {
        fputs(kUsage, stderr);
        return publish(options, json, fail(json, kExitUsage, "unknown command " + toUtf8(options.args[0])));
    }
    return publish(options, json, handler(options, json));
}
