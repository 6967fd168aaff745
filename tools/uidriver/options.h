// The UI driver's command line: the command and its arguments, and the
// options every command may take (--pid, --timeout, --out ...).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace uidriver {

struct Options {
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
std::vector<std::wstring> splitCommandLine(const wchar_t* line);

// Options may stand anywhere among the arguments; "--" ends them.
bool parseOptions(const std::vector<std::wstring>& words, Options& options, std::string& error);

// A window handle as a positive number, decimal or 0x hex.
bool parseHandle(const std::wstring& text, HWND& hwnd);

}  // namespace uidriver
