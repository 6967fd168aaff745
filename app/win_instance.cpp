// One relay per working folder, Windows half. The claim is a named shared
// memory block (its name from app/instance.cpp) holding the running copy's
// process id and main window: a second start in the same folder opens it,
// brings that window forward and ends. The block lives as long as the copy
// that made it (the system closes the handle at exit, a crash included), so
// a stale claim never blocks a start; a copy still ending (its window gone)
// is waited for, and the folder then claimed afresh.
#include "app/win_instance.h"

#include <cstdint>

#include "app/instance.h"
#include "platform/os.h"

namespace {

const DWORD kFolderChars = 1024;        // a longer working folder is not claimed (the copy just runs)
const int kWindowWaits = 50;            // a copy still starting publishes its window within 5 s
const DWORD kWindowWaitMs = 100;
const DWORD kEndingWaitMs = 30000;      // a copy shutting down has ended well within this
const int kClaimTries = 3;

// The shared block. Written by the copy that made it: the process id at the
// claim, the window once it exists; read by later starts.
struct FolderClaim {
    volatile LONG64 processId;
    volatile LONG64 window;
};

HANDLE claim = nullptr;                 // held for the whole run; main thread
FolderClaim* claimBlock = nullptr;      // this copy's view of its own block

enum class RunningCopy { kShown, kEnding, kSilent };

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

LONG64 readShared(volatile LONG64* value) {
    return InterlockedCompareExchange64(value, 0, 0);
}

// The copy already running here: its window brought forward once it has
// published it. A published window that is gone (or no longer the copy's)
// means the copy is shutting down.
RunningCopy bringRunningCopyForward(FolderClaim* shared) {
    for (int i = 0; i < kWindowWaits; ++i) {
        auto window = reinterpret_cast<HWND>(static_cast<intptr_t>(readShared(&shared->window)));
        if (window) {
            DWORD owner = 0;
            if (!IsWindow(window) || !GetWindowThreadProcessId(window, &owner) ||
                owner != static_cast<DWORD>(readShared(&shared->processId)))
                return RunningCopy::kEnding;
            bringForward(window);
            return RunningCopy::kShown;
        }
        Sleep(kWindowWaitMs);
    }
    return RunningCopy::kSilent;
}

// Waits for an ending copy to be gone, and with it its claim.
void waitForEndingCopy(FolderClaim* shared) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(readShared(&shared->processId)));
    if (!process) return;   // already gone
    WaitForSingleObject(process, kEndingWaitMs);
    CloseHandle(process);
}

enum class ClaimResult { kClaimed, kRunningElsewhere, kRetry };

ClaimResult tryClaim(const char* name) {
    HANDLE block = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(FolderClaim), name);
    if (!block) return ClaimResult::kClaimed;   // no claim to be had: run unclaimed rather than not at all
    bool taken = GetLastError() == ERROR_ALREADY_EXISTS;
    auto shared = static_cast<FolderClaim*>(MapViewOfFile(block, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(FolderClaim)));
    if (!taken) {
        claim = block;
        claimBlock = shared;
        if (shared) InterlockedExchange64(&shared->processId, static_cast<LONG64>(GetCurrentProcessId()));
        return ClaimResult::kClaimed;
    }
    ClaimResult result = ClaimResult::kRunningElsewhere;
    if (shared) {
        if (bringRunningCopyForward(shared) == RunningCopy::kEnding) {
            waitForEndingCopy(shared);
            result = ClaimResult::kRetry;
        }
        UnmapViewOfFile(shared);
    }
    CloseHandle(block);   // ours was the last handle once the copy has ended
    return result;
}

}  // namespace

int claimWorkingFolder(int* exitCode) {
    *exitCode = 0;
    uint64_t key = 0;
    char name[64];
    if (!workingFolderKey(&key) || !formatInstanceName(key, name, sizeof name)) return 1;
    for (int i = 0; i < kClaimTries; ++i) {
        ClaimResult result = tryClaim(name);
        if (result != ClaimResult::kRetry) return result == ClaimResult::kClaimed ? 1 : 0;
    }
    return 0;
}

void publishMainWindow(HWND window) {
    if (claimBlock) InterlockedExchange64(&claimBlock->window, static_cast<LONG64>(reinterpret_cast<intptr_t>(window)));
}
