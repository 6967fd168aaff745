// One relay per working folder, Windows half. The claim is a named shared
// memory block (its name from app/instance.cpp) holding the running copy's
// main window: a second start in the same folder opens it, brings that
// window forward and ends. The block lives as long as the copy that made it
// (the system closes the handle at exit, a crash included), so a stale
// claim never blocks a start.
#include "app/win_instance.h"

#include <cstdint>

#include "app/instance.h"

namespace {

const DWORD kFolderChars = 1024;        // a longer working folder is not claimed (the copy just runs)
const int kWindowWaits = 50;            // a copy still starting publishes its window within 5 s
const DWORD kWindowWaitMs = 100;

HANDLE claim = nullptr;                 // held for the whole run; main thread
volatile LONG64* claimWindow = nullptr; // the running copy's main window, in the shared block

// The working folder, every spelling of it lower-cased and long, as the key.
bool workingFolderKey(uint64_t* key) {
    wchar_t folder[kFolderChars];
    wchar_t longForm[kFolderChars];
    DWORD length = GetCurrentDirectoryW(kFolderChars, folder);
    if (length == 0 || length >= kFolderChars) return false;
    wchar_t* path = folder;
    DWORD longLength = GetLongPathNameW(folder, longForm, kFolderChars);
    if (longLength > 0 && longLength < kFolderChars) {
        path = longForm;
        length = longLength;
    }
    CharLowerBuffW(path, length);
    *key = folderInstanceKey(reinterpret_cast<const uint16_t*>(path), static_cast<int>(length));
    return true;
}

void bringForward(HWND window) {
    if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
    ShowWindow(window, SW_SHOW);
    SetForegroundWindow(window);
}

// The copy already running here: its window once it has published it.
void bringRunningCopyForward(volatile LONG64* shared) {
    for (int i = 0; i < kWindowWaits; ++i) {
        auto window = reinterpret_cast<HWND>(static_cast<intptr_t>(InterlockedCompareExchange64(shared, 0, 0)));
        if (window && IsWindow(window)) {
            bringForward(window);
            return;
        }
        Sleep(kWindowWaitMs);
    }
}

}  // namespace

bool claimWorkingFolder() {
    uint64_t key = 0;
    char name[64];
    if (!workingFolderKey(&key) || !formatInstanceName(key, name, sizeof name)) return true;
    HANDLE block = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(LONG64), name);
    if (!block) return true;   // no claim to be had: run unclaimed rather than not at all
    bool taken = GetLastError() == ERROR_ALREADY_EXISTS;
    auto shared = static_cast<volatile LONG64*>(MapViewOfFile(block, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(LONG64)));
    if (taken) {
        if (shared) {
            bringRunningCopyForward(shared);
            UnmapViewOfFile(const_cast<LONG64*>(shared));
        }
        CloseHandle(block);
        return false;
    }
    claim = block;
    claimWindow = shared;
    return true;
}

void publishMainWindow(HWND window) {
    if (claimWindow) InterlockedExchange64(claimWindow, static_cast<LONG64>(reinterpret_cast<intptr_t>(window)));
}
