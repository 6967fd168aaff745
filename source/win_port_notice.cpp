// The serial port's failure notice on Windows: a message box captioned with
// the port's name that closes by itself when the port opens meanwhile. A
// CBT hook notes the box's window as it is created, so that it can be
// closed from the main thread when the source reports the port open.
#include <windows.h>

#include "app/app_state.h"
#include "app/win_text.h"
#include "app/win_window.h"
#include "platform/status_sink.h"

namespace {

HWND portFailureBox = nullptr;   // the port's failure message box on screen, or null; main thread
HHOOK boxHook = nullptr;

// The first window created while the box is being shown is the box itself.
LRESULT CALLBACK noteBoxWindow(int code, WPARAM wParam, LPARAM lParam) {
    HHOOK hook = boxHook;
    if (code == HCBT_CREATEWND && boxHook) {
        portFailureBox = reinterpret_cast<HWND>(wParam);
        UnhookWindowsHookEx(boxHook);
        boxHook = nullptr;
    }
    return CallNextHookEx(hook, code, wParam, lParam);
}

}  // namespace

void showPortFailure(const char* text) {
    HWND outer = portFailureBox;   // a box already shown (from the dialog, over the start-up's)
    portFailureBox = nullptr;
    boxHook = SetWindowsHookExW(WH_CBT, noteBoxWindow, nullptr, GetCurrentThreadId());
    showMessageBox1251(ui.mainWindow, text, app.settings.comPortName, MB_OK);
    if (boxHook) UnhookWindowsHookEx(boxHook);
    boxHook = nullptr;
    portFailureBox = outer;
}

void withdrawPortFailure() {
    if (!portFailureBox) return;
    PostMessageW(portFailureBox, WM_COMMAND, IDOK, 0);
    portFailureBox = nullptr;
}
