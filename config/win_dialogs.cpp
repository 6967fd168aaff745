// Settings dialogs as windows: one dialog procedure for all of them, which
// learns its dialog's row from the creation parameter and hands each
// message to one handler. All run on the main thread. The source dialogs'
// OK reopens the receiver's source; while it waits for the old reader to
// end it keeps serving the messages other threads send to the main
// thread's windows.
#include "config/win_dialogs.h"

#include <windows.h>

#include "app/app_state.h"
#include "app/texts.h"
#include "app/win_text.h"
#include "app/win_window.h"
#include "feed/feed_server.h"
#include "resources/ids.h"
#include "source/win_source.h"

namespace {

// The coordinates dialog opened last (never cleared) and the step of its
// Tab cycle, -1 once it is closed; main thread.
HWND coordDialog = nullptr;
int32_t coordFocusStep = -1;

void showFields(HWND window, const DialogFields& fields) {
    for (int i = 0; i < fields.count; ++i) {
        wchar_t wide[kTextSize];
        widen1251(fields.text[i], wide, kTextSize);
        SetDlgItemTextW(window, IDC_FIELD_FIRST + i, wide);
    }
}

void readFields(HWND window, int count, DialogFields* fields) {
    fields->count = count;
    for (int i = 0; i < count; ++i) {
        wchar_t wide[1024];
        GetDlgItemTextW(window, IDC_FIELD_FIRST + i, wide, 1024);
        narrow1251(wide, fields->text[i], kTextSize);   // at most 255 characters
    }
}

// A source dialog's OK: its file is written; then, unless only the values
// of a source not in use changed, the source is closed, its reader waited
// for, the values taken, and the source named now opened.
void applySourceDialog(SettingsDialog dialog, const DialogFields& fields) {
    writeSourceSettingsFile(dialog, &fields);
    if (!sourceDialogReopens(dialog)) {
        storeSourceSettings(dialog, &fields);
        return;
    }
    closeReceiverSource();
    waitForSourceReaderToEnd();
    storeSourceSettings(dialog, &fields);
    if (openReceiverSource() || app.source.kind.load() == kSourceTcp) return;
    // The box waits for the user while the port is tried again every two
    // seconds; it closes by itself when the port opens.
    showPortFailureBox(app.portOpenCount.load() != 0 ? kTextPortOpenFailedAgain : kTextPortOpenFailedFirst);
}

void initDialog(HWND window, SettingsDialog dialog) {
    DialogFields fields;
    openSettingsDialog(dialog, &fields);
    showFields(window, fields);
    if (dialog == kDialogPoint) {
        coordDialog = window;
        coordFocusStep = 0;
        SetFocus(GetDlgItem(window, IDC_FIELD_FIRST));
    }
}

void confirmDialog(HWND window, SettingsDialog dialog) {
    DialogFields fields;
    readFields(window, kDialogRows[dialog].fieldCount, &fields);
    if (dialog == kDialogPoint) coordFocusStep = -1;
    if (kDialogRows[dialog].ok == kOkReopensSource) {
        applySourceDialog(dialog, fields);
    } else {
        confirmSettingsDialog(dialog, &fields);
        if (kDialogRows[dialog].ok == kOkRestartsServer) restartFeedServer();
    }
    DestroyWindow(window);
}

void cancelDialog(HWND window, SettingsDialog dialog) {
    if (dialog == kDialogPoint) coordFocusStep = -1;
    DestroyWindow(window);
}

INT_PTR handleDialogMessage(SettingsDialog dialog, HWND window, UINT message, WPARAM wParam) {
    if (message == WM_INITDIALOG) {
        initDialog(window, dialog);
        return 0;   // the dialog manager sets no focus
    }
    if (message != WM_COMMAND) return 0;
    if (LOWORD(wParam) == IDOK) confirmDialog(window, dialog);
    if (LOWORD(wParam) == IDCANCEL) cancelDialog(window, dialog);
    return LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL;
}

// The dialog's kind arrives with WM_INITDIALOG and is kept in the dialog's
// own user word; the messages before it (font, creation) are not handled.
INT_PTR CALLBACK settingsDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) SetWindowLongPtrW(window, DWLP_USER, lParam);
    auto dialog = static_cast<SettingsDialog>(GetWindowLongPtrW(window, DWLP_USER));
    return handleDialogMessage(dialog, window, message, wParam);
}

}  // namespace

void openSettingsDialogWindow(SettingsDialog dialog) {
    CreateDialogParamW(ui.instance, kDialogRows[dialog].templateName,
                       ui.mainWindow, settingsDialogProc, static_cast<LPARAM>(dialog));
}

int cycleDialogFocus() {
    int control = nextCoordinateFocus(&coordFocusStep);
    if (control == 0) return 0;
    SetFocus(GetDlgItem(coordDialog, control));
    return 1;
}
