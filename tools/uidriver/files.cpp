// Path conversion under Wine, atomic file writes and binary stdout for the
// UI driver's JSON output and the exit files of "launch".
#include "tools/uidriver/files.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "tools/uidriver/text.h"

namespace uidriver {
namespace {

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

}  // namespace

// wine_get_dos_file_name is only there under Wine, so it is looked up, not linked.
std::wstring toWindowsPath(const std::wstring& path)
{
    if (path.size() < 2 || path[0] != L'/' || path[1] == L'/') return path;
    typedef WCHAR* (CDECL* DosNameFn)(const char*);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    FARPROC proc = kernel ? GetProcAddress(kernel, "wine_get_dos_file_name") : nullptr;
    if (!proc) return path;
    DosNameFn dosName = reinterpret_cast<DosNameFn>(reinterpret_cast<void (*)(void)>(proc));
    WCHAR* converted = dosName(toUtf8(path).c_str());
    if (!converted) return path;
    std::wstring result(converted);
    HeapFree(GetProcessHeap(), 0, converted);
    return result;
}

bool writeFileAtomically(const std::wstring& path, const std::string& bytes)
{
    std::wstring target = toWindowsPath(path);
    std::wstring temporary = target + L".tmp";
    HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool written = writeAll(file, bytes) && FlushFileBuffers(file);
    CloseHandle(file);
    if (!written) { DeleteFileW(temporary.c_str()); return false; }
    return MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

// Binary mode: the C runtime would otherwise turn "\n" into "\r\n".
void printToStdout(const std::string& bytes)
{
    _setmode(_fileno(stdout), _O_BINARY);
    fwrite(bytes.data(), 1, bytes.size(), stdout);
    fflush(stdout);
}

}  // namespace uidriver
