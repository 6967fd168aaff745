// "launch": starts the program and waits for it to end. Wine's own exit
// status is cut to 8 bits, so the program's whole 32-bit exit code goes to
// EXITFILE, and its pid to EXITFILE.pid as soon as the process exists.
#include <windows.h>

#include <string>
#include <vector>

#include "tools/uidriver/commands.h"
#include "tools/uidriver/files.h"

namespace uidriver {
namespace {

// Quotes an argument so the program's C runtime splits it back unchanged.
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

}  // namespace

int runLaunch(const Options& options, JsonWriter& json)
{
    if (options.args.size() < 3) return fail(json, kExitUsage, "launch needs EXE EXITFILE");
    std::wstring exe = toWindowsPath(options.args[1]);
    const std::wstring& exitFile = options.args[2];
    std::wstring commandLine = L"\"" + exe + L"\"";
    for (size_t i = 3; i < options.args.size(); ++i) commandLine += L" " + quoteArgument(options.args[i]);
    std::wstring cwd = options.cwd.empty() ? std::wstring() : toWindowsPath(options.cwd);

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    std::vector<wchar_t> writable(commandLine.begin(), commandLine.end());
    writable.push_back(L'\0');
    if (!CreateProcessW(exe.c_str(), writable.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        cwd.empty() ? nullptr : cwd.c_str(), &startup, &process))
        return fail(json, kExitNotFound, "CreateProcess failed, error " + std::to_string(GetLastError()));
    CloseHandle(process.hThread);
    writeFileAtomically(exitFile + L".pid", std::to_string(process.dwProcessId));

    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = 0;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hProcess);
    bool saved = writeFileAtomically(exitFile, std::to_string(exitCode));
    json.key("pid"); json.number(process.dwProcessId);
    json.key("exit_code"); json.number(exitCode);
    if (!saved) return fail(json, kExitUsage, "cannot write the exit file");
    return kExitOk;
}

}  // namespace uidriver
