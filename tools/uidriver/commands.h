// The UI driver's commands. Each adds its fields to the one JSON object the
// run prints and returns the exit code: 0 done, 1 bad usage or a local
// failure, 2 what it looked for was not there (in time).
#pragma once

#include <windows.h>

#include <string>

#include "tools/uidriver/json.h"
#include "tools/uidriver/options.h"

namespace uidriver {

const int kExitOk = 0;
const int kExitUsage = 1;
const int kExitNotFound = 2;

const DWORD kPollMs = 50;

typedef int (*Handler)(const Options&, JsonWriter&);

// Adds "error" and hands back EXITCODE, so a command can end with `return fail(...)`.
inline int fail(JsonWriter& json, int exitCode, const std::string& message)
{
    json.key("error");
    json.string(message.c_str());
    return exitCode;
}

// Waits until test() holds or the timeout passes; checks once more at the deadline.
template <typename Test>
bool pollUntil(DWORD timeoutMs, Test test)
{
    ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        if (test()) return true;
        if (GetTickCount64() >= deadline) return false;
        Sleep(kPollMs);
    }
}

// launch.cpp
int runLaunch(const Options& options, JsonWriter& json);

// looking.cpp
int runList(const Options& options, JsonWriter& json);
int runWaitWindow(const Options& options, JsonWriter& json);
int runWaitGone(const Options& options, JsonWriter& json);
int runFocus(const Options& options, JsonWriter& json);

// acting.cpp
int runChar(const Options& options, JsonWriter& json);
int runCommand(const Options& options, JsonWriter& json);
int runMessage(const Options& options, JsonWriter& json);
int runKey(const Options& options, JsonWriter& json);
int runClose(const Options& options, JsonWriter& json);
int runMove(const Options& options, JsonWriter& json);
int runShow(const Options& options, JsonWriter& json);
int runSetText(const Options& options, JsonWriter& json);
int runClick(const Options& options, JsonWriter& json);

// resources.cpp, dialog_template.cpp
int runMenuTexts(const Options& options, JsonWriter& json);
int runDialogTemplate(const Options& options, JsonWriter& json);

// live_menus.cpp
int runMenuState(const Options& options, JsonWriter& json);
int runPopupState(const Options& options, JsonWriter& json);

// shortcut.cpp
int runShortcut(const Options& options, JsonWriter& json);

}  // namespace uidriver
