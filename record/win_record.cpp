// Recording and playback commands: the save and open dialogs, the overwrite
// question, the title and menu changes, and the playback thread. The
// commands run on the main thread; the playback thread restores the title
// and menu itself at its end (showPlaybackEnded, then showPlaybackIdle).
// File names go through the wide API, dialogs and opening alike: a folder
// named outside the system's code page has no narrow name.
#include "record/win_record.h"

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

const DWORD kPlaybackStopPollMs = 500;
const wchar_t kFilter[] = L"txt;doc\0 *.txt;*.doc\0";   // one pair, then the list's empty end
const int kPathChars = 1024;

wchar_t recordPath[kPathChars];     // file name last chosen for recording; main thread
wchar_t playbackPath[kPathChars];   // file name last chosen for playback; main thread

HWND mainWindow() { return ui.mainWindow; }

void setMenuItem(int id, const char* text, bool checked) {
    HMENU menu = GetMenu(mainWindow());
    wchar_t wide[128];
    widen1251(text, wide, 128);
    ModifyMenuW(menu, id, MF_BYCOMMAND | MF_STRING | (checked ? MF_CHECKED : MF_UNCHECKED), id, wide);
    DrawMenuBar(mainWindow());
}

// Shows the save or open dialog with `path` (kPathChars) pre-filled; on
// return `path` holds the chosen name, empty when cancelled.
void chooseFile(wchar_t* path, bool save) {
    wchar_t startDirectory[kPathChars];
    if (!MultiByteToWideChar(CP_UTF8, 0, app.startDirectory, -1, startDirectory, kPathChars)) startDirectory[0] = L'\0';
    OPENFILENAMEW dialog = {};
    dialog.lStructSize = OPENFILENAME_SIZE_VERSION_400W;
    dialog.hwndOwner = nullptr;
    dialog.hInstance = ui.instance;
    dialog.lpstrFilter = kFilter;
    dialog.nFilterIndex = 0;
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
    return showMessageBox1251(mainWindow(), kTextOverwrite, kTextOverwriteCaption, MB_YESNO) == IDYES;
}

void stopRecordingCommand() {
    stopRecording();
    setTitleText("[] ");
    setMenuItem(IDM_RECORD, kTextRecordStart, false);
}

DWORD WINAPI playbackThread(LPVOID) {
    playRecordFile();
    return 0;
}

}  // namespace

void onRecordCommand() {
    if (app.recordFile.load()) {
        stopRecordingCommand();
        return;
    }
    if (app.playbackFile.load()) {
        showMessageBox1251(mainWindow(), kTextStopPlaybackFirst, kTextAttention, MB_OK);
        return;
    }
    defaultRecordName(recordPath, kPathChars);
    chooseFile(recordPath, true);
    if (!recordPath[0] || !mayWriteRecord(recordPath)) return;
    app.uiTick = 0;
    // Binary mode with explicit CR LF lines: the same bytes as a text-mode file.
    FILE* file = _wfopen(recordPath, L"wb");
    if (!file) return;
    startRecording(file);
    setTitleText(kTextTitleRecording);
    setMenuItem(IDM_RECORD, kTextRecordStop, true);
}

void onPlaybackCommand() {
    if (app.playbackFile.load()) {
        app.playbackState = kPlaybackStopRequested;
        return;
    }
    if (app.recordFile.load()) {
        showMessageBox1251(mainWindow(), kTextStopRecordingFirst, kTextAttention, MB_OK);
        return;
    }
    chooseFile(playbackPath, false);
    if (!playbackPath[0]) return;
    app.uiTick = 0;
    FILE* file = _wfopen(playbackPath, L"rb");
    if (!file) return;
    app.playbackFile = file;
    setTitleText(kTextTitlePlayback);
    setMenuItem(IDM_PLAYBACK, kTextPlaybackStop, true);
    app.playbackState = kPlaybackRunning;
    HANDLE thread = CreateThread(nullptr, 0, playbackThread, nullptr, 0, nullptr);
    if (thread) {
        CloseHandle(thread);
        return;
    }
    app.playbackState = kPlaybackStopRequested;   // no thread: end the playback at once, restoring title and menu
    playRecordFile();
}

void stopRecordAndPlayback() {
    if (app.playbackState.load() == kPlaybackRunning) {
        app.playbackState = kPlaybackStopRequested;
        while (app.playbackState.load() == kPlaybackStopRequested) Sleep(kPlaybackStopPollMs);
    }
    stopRecording();
    FILE* playback = static_cast<FILE*>(app.playbackFile.exchange(nullptr));
    if (playback) std::fclose(playback);
}

void showPlaybackIdle() {
    setTitleText("[] ");
    setMenuItem(IDM_PLAYBACK, kTextPlaybackStart, false);
}
