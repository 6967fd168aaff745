// Settings dialogs as windows: one procedure per template, each a line that
// hands its messages to one handler with its dialog's kind. All run on the
// main thread. The serial port dialog's OK reopens the port; while it waits
// for the old reader thread it keeps serving the messages other threads send
// to the main thread's windows (a reader setting a message line would
// otherwise wait for the main thread while the main thread waits for it).
#include "config/win_dialogs.h"

#include <windows.h>

#include "app/app_state.h"
#include "app/texts.h"
#include "app/win_text.h"
#include "app/win_window.h"
#include "serial/win_serial.h"

namespace {

const DWORD kReaderPollMs = 10;

const wchar_t* const kTemplates[] = {
    L"IDD_DIALOG1", L"IDD_DIALOG9", L"IDD_DIALOG3", L"IDD_DIALOG4",
    L"IDD_DIALOG_TIMECOMPRESS", L"IDD_DIALOG_POROG", L"IDD_DIALOG_FREQ",
};

void showFields(HWND window, const DialogFields& fields) {
    for (int i = 0; i < fields.count; ++i) {
        wchar_t wide[kTextSize];
        widen1251(fields.text[i], wide, kTextSize);
        SetDlgItemTextW(window, 1000 + i, wide);
    }
}

void readFields(HWND window, int count, DialogFields* fields) {
    fields->count = count;
    for (int i = 0; i < count; ++i) {
        wchar_t wide[1024];
        GetDlgItemTextW(window, 1000 + i, wide, 1024);
        narrow1251(wide, fields->text[i], kTextSize);   // at most 255 characters
    }
}

// Waits for the previous reader thread to end, serving sent messages.
void waitForReaderToEnd() {
    while (app.readerRunning.load()) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, kReaderPollMs, QS_SENDMESSAGE);
        MSG message;
        PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
}

void reopenSerialPort(const DialogFields& fields) {
    writeSerialSettingsFile(&fields);
    if (app.portHandle.load()) closeSerialPort();
    waitForReaderToEnd();
    storeSerialSettings(&fields);
    if (openSerialPort(app.settings.comPortName) && startSerialReader()) {
        setTrayState(1);
        return;
    }
    setTrayState(2);
    const char* text = app.portOpenCount.load() != 0 ? kTextPortOpenFailedAgain : kTextPortOpenFailedFirst;
    showMessageBox1251(static_cast<HWND>(app.mainWindow), text, app.settings.comPortName, MB_OK);
}

void initDialog(HWND window, SettingsDialog dialog) {
    DialogFields fields;
    openSettingsDialog(dialog, &fields);
    showFields(window, fields);
    if (dialog == kDialogPoint) {
        app.coordDialog = window;
        app.coordFocusStep = 0;
        SetFocus(GetDlgItem(window, 1000));
    }
}

void confirmDialog(HWND window, SettingsDialog dialog) {
    DialogFields fields;
    readFields(window, dialog == kDialogSerial || dialog == kDialogUpstream || dialog == kDialogPoint ? 2 : 1,
               &fields);
    if (dialog == kDialogSerial)
        reopenSerialPort(fields);
    else
        confirmSettingsDialog(dialog, &fields);
    DestroyWindow(window);
}

void cancelDialog(HWND window, SettingsDialog dialog) {
    if (dialog == kDialogPoint) app.coordFocusStep = -1;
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

INT_PTR CALLBACK serialDialogProc(HWND w, UINT m, WPARAM wp, LPARAM) { return handleDialogMessage(kDialogSerial, w, m, wp); }
INT_PTR CALLBACK upstreamDialogProc(HWND w, UINT m, WPARAM wp, LPARAM) { return handleDialogMessage(kDialogUpstream, w, m, wp); }
INT_PTR CALLBACK pointDialogProc(HWND w, UINT m, WPARAM wp, LPARAM) { return handleDialogMessage(kDialogPoint, w, m, wp); }
INT_PTR CALLBACK nameDialogProc(HWND w, UINT m, WPARAM wp, LPARAM) { return handleDialogMessage(kDialogName, w, m, wp); }
INT_PTR CALLBACK periodDialogProc(HWND w, UINT m, WPARAM wp, LPARAM) { return handleDialogMessage(kDialogPeriod, w, m, wp); }
INT_PTR CALLBACK thresholdDialogProc(HWND w, UINT m, WPARAM wp, LPARAM) { return handleDialogMessage(kDialogThreshold, w, m, wp); }
INT_PTR CALLBACK frequencyDialogProc(HWND w, UINT m, WPARAM wp, LPARAM) { return handleDialogMessage(kDialogFrequency, w, m, wp); }

const DLGPROC kProcedures[] = {
    serialDialogProc, upstreamDialogProc, pointDialogProc, nameDialogProc,
    periodDialogProc, thresholdDialogProc, frequencyDialogProc,
};

}  // namespace

void openSettingsDialogWindow(SettingsDialog dialog) {
    CreateDialogParamW(static_cast<HINSTANCE>(app.instance), kTemplates[dialog], static_cast<HWND>(app.mainWindow),
                       kProcedures[dialog], 0);
}

int cycleDialogFocus() {
    int control = nextCoordinateFocus();
    if (control == 0) return 0;
    SetFocus(GetDlgItem(static_cast<HWND>(app.coordDialog), control));
    return 1;
}
