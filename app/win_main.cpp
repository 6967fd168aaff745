// Entry point of the Windows program: the run itself is the core's
// (app/startup.cpp); this file gives it the instance and the show command,
// and the compression library, loaded from "zlib1.dll" beside the exe.
// Exit codes: 0 normally, when zlib1.dll is missing and when a copy already
// runs in the working folder (its window is brought forward), 417 when
// zlib1.dll lacks "compress", 418 when it lacks "uncompress".
#include <winsock2.h>
#include <windows.h>

#include "app/app_state.h"
#include "app/startup.h"
#include "app/texts.h"
#include "app/win_text.h"
#include "app/win_window.h"
#include "platform/os.h"

namespace {

const int kExitNoCompress = 417;
const int kExitNoUncompress = 418;

HMODULE zlibModule = nullptr;    // the loaded "zlib1.dll"; main thread
void* zlibUncompress = nullptr;  // its "uncompress", looked up and kept, never called

// The zlib1.dll shipped beside the exe, by its full path. A bare name would
// be searched for in the current directory too (a planted DLL), and would
// return any module of that name already in the process: Debian's Wine, for
// one, loads its own zlib1.dll into every process through user32. The path
// goes through the wide API: a folder named outside the system's code page
// (a Cyrillic user name on a Western Windows) has no narrow name.
HMODULE loadZlibBesideExe() {
    const DWORD kPathChars = 32768;
    static wchar_t path[kPathChars + 16];
    DWORD length = GetModuleFileNameW(nullptr, path, kPathChars);
    if (length == 0 || length >= kPathChars) return nullptr;
    wchar_t* name = path + length;
    while (name > path && name[-1] != L'\\' && name[-1] != L'/') --name;
    lstrcpyW(name, L"zlib1.dll");
    return LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

}  // namespace

// Loads zlib1.dll and looks up its two functions; 1, or 0 with the exit code.
int loadCompressionLibrary(int* exitCode) {
    HMODULE zlib = loadZlibBesideExe();
    if (!zlib) {
        showMessageBox1251(nullptr, kTextZlibMissing, kTextError, MB_OK);
        *exitCode = 0;
        return 0;
    }
    zlibModule = zlib;
    app.compress = reinterpret_cast<CompressFunction>(reinterpret_cast<void*>(GetProcAddress(zlib, "compress")));
    if (!app.compress) {
        *exitCode = kExitNoCompress;
        return 0;
    }
    zlibUncompress = reinterpret_cast<void*>(GetProcAddress(zlib, "uncompress"));
    if (!zlibUncompress) {
        *exitCode = kExitNoUncompress;
        return 0;
    }
    return 1;
}

void freeCompressionLibrary() {
    if (zlibModule) FreeLibrary(zlibModule);
    zlibModule = nullptr;
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand) {
    setDefaultState();
    ui.instance = instance;
    ui.showCommand = showCommand;
    return runProgram();
}
