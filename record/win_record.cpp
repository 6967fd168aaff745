// Recording and playback on Windows: the save and open dialogs with the
// overwrite question, and the title and menu item that show a recording or
// a playback. File names go through the wide API, dialogs and opening
// alike: a folder named outside the system's code page has no narrow name.
#include <windows.h>
#include <commdlg.h>

#include <cstdio>

#include "app/app_state.h"
#include "app/texts.h"
#include "app/win_text.h"
#include "app/win_window.h"
#include "platform/status_sink.h"
#include "record/record_file.h"

namespace {

const wchar_t kFilter[] = L"txt;doc\0 *.txt;*.doc\0";   // one pair, then the list's empty end
const int kPathChars = 1024;

wchar_t recordPath[kPathChars];     // file name last chosen for recording; main thread
wchar_t playbackPath[kPathChars];   // file name last chosen for playback; main thread

void setMenuItem(int id, const char* text, bool checked) {
    HMENU menu = GetMenu(ui.mainWindow);
    wchar_t wide[128];
    widen1251(text, wide, 128);
    ModifyMenuW(menu, id, MF_BYCOMMAND | MF_STRING | (checked ? MF_CHECKED : MF_UNCHECKED), id, wide);
    DrawMenuBar(ui.mainWindow);
}

// Shows the save or open dialog with `path` (kPathChars) pre-filled; on
// return `path` holds the chosen name, empty when cancelled.
void chooseFile(wchar_t* path, bool save) {
    wchar_t startDirectory[kPathChars];
    if (!MultiByteToWideChar(CP_UTF8, 0, app.startDirectory, -1, startDirectory, kPathChars)) startDirectory[0] = L'\0';
    OPENFILENAMEW dialog = {};   // no owner, the filter's first pair
    dialog.lStructSize = OPENFILENAME_SIZE_VERSION_400W;
    dialog.hInstance = ui.instance;
    dialog.lpstrFilter = kFilter;
    dialog.lpstrFile = path;
    dialog.nMaxFile = kPathChars;
    dialog.lpstrInitialDir = startDirectory;
    dialog.Flags = OFN_HIDEREADONLY;
    BOOL chosen = save ? GetSaveFileNameW(&dialog) : GetOpenFileNameW(&dialog);
    if (!chosen) path[0] = L'\0';
}

void defaultRecordName(wchar_t* out, int size) {
    SYSTEMTIME now;
    GetSystemTime(&now);
    char name[64];
    formatRecordName(now.wDay, now.wMonth, now.wYear, now.wHour, now.wMinute, now.wSecond, name, sizeof name);
    if (!MultiByteToWideChar(CP_UTF8, 0, name, -1, out, size)) out[0] = L'\0';
}

// The existence check uses a file of its own, never the recording file.
bool mayWriteRecord(const wchar_t* path) {
    FILE* existing = _wfopen(path, L"rb");
    if (!existing) return true;
    std::fclose(existing);
    return showMessageBox1251(ui.mainWindow, kTextOverwrite, kTextOverwriteCaption, MB_YESNO) == IDYES;
}

}  // namespace

// Binary mode with explicit CR LF lines: the same bytes as a text-mode file.
FILE* askRecordFile() {
    defaultRecordName(recordPath, kPathChars);
    chooseFile(recordPath, true);
    if (!recordPath[0] || !mayWriteRecord(recordPath)) return nullptr;
    return _wfopen(recordPath, L"wb");
}

FILE* askPlaybackFile() {
    chooseFile(playbackPath, false);
    if (!playbackPath[0]) return nullptr;
    return _wfopen(playbackPath, L"rb");
}

void showRecording(int on) {
    setTitleText(on ? kTextTitleRecording : "[] ");
    setMenuItem(IDM_RECORD, on ? kTextRecordStop : kTextRecordStart, on != 0);
}

void showPlayback(int on) {
    setTitleText(on ? kTextTitlePlayback : "[] ");
    setMenuItem(IDM_PLAYBACK, on ? kTextPlaybackStop : kTextPlaybackStart, on != 0);
}
