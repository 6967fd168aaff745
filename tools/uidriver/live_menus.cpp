// "menu-state" and "popup-state": the program's live menu bar and open popup
// menu. HMENUs belong to the process that made them, so the menus are read
// inside skyrelay: uihook.dll is hooked onto the GUI thread, a request message
// is posted there, and the hook writes the menu as JSON to the file this
// driver named in a shared mapping.
#include <windows.h>

#include <string>

#include "tools/uidriver/commands.h"
#include "tools/uidriver/hook_request.h"
#include "tools/uidriver/text.h"
#include "tools/uidriver/window_query.h"

namespace uidriver {
namespace {

const int kPathMax = 1024;

// The first visible popup menu window of the process, topmost first.
HWND findPopupMenuWindow(const Options& options)
{
    WindowFilter filter;
    filter.options = &options;
    filter.className = kPopupMenuClass;
    return findTopWindow(filter);
}

std::wstring findOwnDirectory()
{
    wchar_t path[kPathMax];
    DWORD length = GetModuleFileNameW(nullptr, path, kPathMax);
    if (length == 0 || length >= static_cast<DWORD>(kPathMax)) return std::wstring();
    std::wstring directory(path, length);
    size_t slash = directory.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : directory.substr(0, slash + 1);
}

std::wstring makeMappingName(DWORD programPid)
{
    return kMappingPrefix + std::to_wstring(programPid) + L"-" + std::to_wstring(GetCurrentProcessId());
}

std::wstring makeAnswerPath(DWORD programPid)
{
    wchar_t directory[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, directory);
    if (length == 0 || length > MAX_PATH) return std::wstring();
    return std::wstring(directory, length) + L"skyrelay-uihook-" + std::to_wstring(programPid) + L"-" +
           std::to_wstring(GetCurrentProcessId()) + L".json";
}

// The shared mapping that tells the hook where to write its answer.
HANDLE publishRequest(DWORD programPid, const std::wstring& answerPath)
{
    if (answerPath.empty() || answerPath.size() >= static_cast<size_t>(kRequestPathMax)) return nullptr;
    std::wstring name = makeMappingName(programPid);
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(Request), name.c_str());
    if (!mapping) return nullptr;
    Request* request = static_cast<Request*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(Request)));
    if (!request) { CloseHandle(mapping); return nullptr; }
    ZeroMemory(request, sizeof(Request));
    wmemcpy(request->path, answerPath.c_str(), answerPath.size());
    request->magic = kRequestMagic;
    UnmapViewOfFile(request);
    return mapping;
}

// The whole answer file, or false while it is not there yet.
bool readAnswer(const std::wstring& path, std::string& bytes)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD size = GetFileSize(file, nullptr);
    bool read = size != INVALID_FILE_SIZE && size <= kAnswerMax;
    if (read) {
        bytes.assign(size, '\0');
        DWORD got = 0;
        read = size == 0 || (ReadFile(file, &bytes[0], size, &got, nullptr) && got == size);
    }
    CloseHandle(file);
    return read;
}

void removeAnswer(const std::wstring& path)
{
    DeleteFileW(path.c_str());
    DeleteFileW((path + L".tmp").c_str());
}

// Hooks uihook.dll onto the thread of TARGET, posts the request to TARGET and
// waits for the answer; the hook is gone again when this returns.
int askHook(const Options& options, HWND target, std::string& answer, std::string& error)
{
    DWORD programPid = 0;
    DWORD thread = GetWindowThreadProcessId(target, &programPid);
    std::wstring libraryPath = findOwnDirectory() + kHookLibrary;
    HMODULE library = LoadLibraryW(libraryPath.c_str());
    if (!library) { error = "cannot load " + toUtf8(libraryPath); return kExitUsage; }
    typedef HOOKPROC (*GetterFn)(void);
    GetterFn getter = reinterpret_cast<GetterFn>(reinterpret_cast<void (*)(void)>(GetProcAddress(library, kHookProcedureGetter)));
    HOOKPROC procedure = getter ? getter() : nullptr;
    std::wstring answerPath = makeAnswerPath(programPid);
    removeAnswer(answerPath);
    HANDLE mapping = procedure ? publishRequest(programPid, answerPath) : nullptr;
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
    if (answer.size() < 2 || answer.front() != '[' || answer.back() != ']') {
        json.key("menu"); json.null();
        return fail(json, kExitNotFound, answer == "null" ? "window has no menu" : "unreadable answer: " + answer.substr(0, 64));
    }
    json.key("menu"); json.raw(answer);
    return kExitOk;
}

}  // namespace

int runMenuState(const Options& options, JsonWriter& json)
{
    HWND main = nullptr;
    if (!pollUntil(options.timeoutMs, [&] { return (main = findMainWindow(options)) != nullptr; }))
        return fail(json, kExitNotFound, "main window not found");
    return writeHookAnswer(options, json, main);
}

int runPopupState(const Options& options, JsonWriter& json)
{
    HWND popup = nullptr;
    if (!pollUntil(options.timeoutMs, [&] { return (popup = findPopupMenuWindow(options)) != nullptr; }))
        return fail(json, kExitNotFound, "no popup menu open");
    return writeHookAnswer(options, json, popup);
}

}  // namespace uidriver
