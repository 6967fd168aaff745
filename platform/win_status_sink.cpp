// What the user is shown, in the main window: the status line, the message
// lines, the further lines, the tray, the menu's check marks and notices.
// Only the main thread touches the window's controls; a text from another
// thread is sent to it and completes when the main thread has set it.
#include <windows.h>

#include "app/win_instance.h"
#include "app/win_text.h"
#include "app/win_window.h"
#include "platform/status_sink.h"
#include "app/texts.h"
#include "stats/event_log.h"

void showStatusLine(const char* text) { setStatusLineText(text); }

// Only the main thread's tick shows lines: the reader's lines and the
// senders' notices wait for it in the display ring and the notice queue.
void showOnBottomLine(const char* text) { scrollMessageLines(text); }

void showNoticeLine(const char* text) { scrollMessageLines(text); }

void showSourceLine(const char* text) {
    if (ui.extraLines[0]) setWindowText1251(ui.extraLines[0], text);
}

void showServerLine(const char* text) {
    if (ui.extraLines[1]) setWindowText1251(ui.extraLines[1], text);
}

void showTrayState(int state) { setTrayState(state); }

void showPlaybackEnded() { showPlayback(0); }

// The window, made and shown as the program was started; later starts in
// this folder are told which window to bring forward.
int openFrontEnd() {
    if (!registerMainWindowClass()) return 0;
    publishMainWindow(createMainWindow(ui.showCommand));
    return 1;
}

// The log is "skyrelay.log" in the working folder, kept to two files of at
// most kLogFileLimit; a folder that cannot take it is said once a run.
void showEvent(const char* text) {
    static bool unwritableSaid;
    if (appendLogFile("skyrelay.log", text, kLogFileLimit) || unwritableSaid) return;
    unwritableSaid = true;
    showNoticeLine(kTextLogUnwritable);
}

void showStatsLine(const char*) {}

void reportSettingsProblem(const char*) {}

void showNotice(const char* text, const char* caption) { showMessageBox1251(ui.mainWindow, text, caption, MB_OK); }
