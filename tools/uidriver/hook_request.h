// How uidriver asks uihook.dll for a live menu, in one place for both: the
// driver names an answer file in a shared mapping, posts the registered
// request message to the window, and the hook writes the menu to that file.
#pragma once

#include <windows.h>

namespace uidriver {

const wchar_t kPopupMenuClass[] = L"#32768";  // the window class of an open popup menu
const wchar_t kHookLibrary[] = L"uihook.dll";
const char kHookProcedureGetter[] = "uihookProcedure";
const wchar_t kRequestMessage[] = L"skyrelay-uihook-dump";
// The mapping is this prefix, the program's pid, '-' and the driver's pid.
const wchar_t kMappingPrefix[] = L"Local\\skyrelay-uihook-";
const DWORD kRequestMagic = 0x48555253;  // "SRUH"
const int kRequestPathMax = 1024;
struct Request {
    DWORD magic;
    wchar_t path[kRequestPathMax];
};
const DWORD kAnswerMax = 256 * 1024;  // a longer menu is answered "overflow"

}  // namespace uidriver
