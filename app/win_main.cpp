// Entry point: start-up in its fixed order, the message loop, and shutdown
// in its fixed order. Exit codes: 0 normally, when zlib1.dll is missing and
// when a copy already runs in the working folder (its window is brought
// forward), 417 when zlib1.dll lacks "compress", 418 when it lacks "uncompress".
#include <winsock2.h>
#include <windows.h>

#include "app/app_state.h"
#include "app/texts.h"
#include "app/win_instance.h"
#include "app/win_text.h"
#include "app/win_window.h"
#include "config/settings.h"
#include "config/win_dialogs.h"
#include "platform/os.h"
#include "feed/feed_server.h"
#include "record/win_record.h"
#include "source/receiver_commands.h"
#include "source/win_source.h"
#include "upstream/win_link.h"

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

// Loads zlib1.dll and looks up its two functions; returns 1, or the exit
// code the program must end with.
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

// Opens the receiver's source and starts its reader; a text-mode receiver
// on the serial port is put into its normal output mode (one over TCP is,
// as each of its connections comes up, and a port that opens later is, as
// it opens). A port that cannot be opened is said so in a message box
// shown from the message loop, so that start-up goes on behind it.
void openReceiver() {
    if (openReceiverSource()) {
        if (app.source.kind.load() == kSourceSerial) startTextReceiver();
        return;
    }
    if (app.source.kind.load() == kSourceSerial)
        PostMessageW(ui.mainWindow, kMsgPortFailed, 0, 0);
}

// Tab goes to the dialog focus cycling first (the settings dialogs).
int runMessageLoop() {
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        if (message.message == WM_CHAR && message.wParam == 9 && cycleDialogFocus()) continue;
        TranslateMessage(&message);
        DispatchMessageA(&message);
        resumeTickIfNeeded();   // the message may have given the tick work
    }
    return static_cast<int>(message.wParam);
}

void shutDown() {
    stopConnector();
    stopUpstreamSender();
    stopRecordAndPlayback();
    stopTick();
    deleteTrayIcon();
    stopFeedServer();   // the listener and every client go before the receiver's port
    stopTextReceiver();
    Sleep(1000);
    closeReceiverSource();
    Sleep(100);
    stopNetwork();   // after the receiver's last command, which may go over TCP
    if (zlibModule) FreeLibrary(zlibModule);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand) {
    setDefaultState();
    ui.instance = instance;
    int exitCode = 0;
    if (!claimWorkingFolder()) return 0;
    if (!loadCompressionLibrary(&exitCode)) return exitCode;
    loadSettings();
    if (!registerMainWindowClass()) return 0;
    publishMainWindow(createMainWindow(showCommand));
    resumeTick();
    addTrayIcon();
    openReceiver();
    createUpstreamSendLock();
    startNetwork();
    startUpstreamSender();
    startFeedServer();
    startConnector();
    setMenuChecks();
    exitCode = runMessageLoop();
    shutDown();
    return exitCode;
}
