// Recording and playback commands: the save and open dialogs, the overwrite
// question, the title and menu changes, and the playback thread. The
// commands run on the main thread; the playback thread restores the title
// and menu itself at its end (showPlaybackEnded, then showPlaybackIdle).
#include "record/win_record.h"

#include <windows.h>
#include <commdlg.h>

#include <cstdio>

#include "app/app_state.h"
#include "app/texts.h"
#include "app/win_text.h"
#include "app/win_window.h"
#include "platform/seam.h"
#include "record/record_file.h"

namespace {

const DWORD kPlaybackStopPollMs = 500;
const char kFilter[] = "txt;doc\0 *.txt;*.doc\0";   // one pair, then the list's empty end

HWND mainWindow() { return static_cast<HWND>(app.mainWindow); }

void setMenuItem(int id, const char* text, bool checked) {
    HMENU menu = GetMenu(mainWindow());
    wchar_t wide[128];
    widen1251(text, wide, 128);
    ModifyMenuW(menu, id, MF_BYCOMMAND | MF_STRING | (checked ? MF_CHECKED : MF_UNCHECKED), id, wide);
    DrawMenuBar(mainWindow());
}

// Shows the save or open dialog with `path` pre-filled; on return `path`
// holds the chosen name, empty when cancelled.
void chooseFile(char* path, bool save) {
    OPENFILENAMEA dialog = {};
    dialog.lStructSize = OPENFILENAME_SIZE_VERSION_400A;
    dialog.hwndOwner = nullptr;
    dialog.hInstance = static_cast<HINSTANCE>(app.instance);
    dialog.lpstrFilter = kFilter;
    dialog.nFilterIndex = 0;
    dialog.lpstrFile = path;
    dialog.nMaxFile = 260;
    dialog.lpstrInitialDir = app.startDirectory;
    dialog.Flags = OFN_HIDEREADONLY;
    BOOL chosen = save ? GetSaveFileNameA(&dialog) : GetOpenFileNameA(&dialog);
    if (!chosen) path[0] = '\0';
}

void defaultRecordName(char* out, int size) {
    SYSTEMTIME now;
    GetSystemTime(&now);
    formatRecordName(now.wDay, now.wMonth, now.wYear, now.wHour, now.wMinute, now.wSecond, out, size);
}

// The existence check uses a file of its own, never the recording file.
bool mayWriteRecord(const char* path) {
    FILE* existing = std::fopen(path, "rb");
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
    defaultRecordName(app.recordPath, sizeof app.recordPath);
    chooseFile(app.recordPath, true);
    if (!app.recordPath[0] || !mayWriteRecord(app.recordPath)) return;
    app.uiTick = 0;
    // Binary mode with explicit CR LF lines: the same bytes as a text-mode file.
    FILE* file = std::fopen(app.recordPath, "wb");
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
    chooseFile(app.playbackPath, false);
    if (!app.playbackPath[0]) return;
    app.uiTick = 0;
    FILE* file = std::fopen(app.playbackPath, "rb");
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
