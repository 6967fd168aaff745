// The user's commands that need no window. A toggle changes its flag, shows
// its check mark and saves what is saved; compression also drops the link,
// so that the next connection announces the new form.
#include "app/commands.h"

#include <atomic>
#include <cstdint>

#include "app/app_state.h"
#include "config/settings.h"
#include "platform/status_sink.h"
#include "record/record_commands.h"
#include "resources/ids.h"
#include "source/receiver_commands.h"
#include "upstream/link.h"

namespace {

int32_t toggleFlag(std::atomic<int32_t>& flag) {
    int32_t value = flag.load() == 0 ? 1 : 0;
    flag = value;
    return value;
}

// Switched on, relative time starts from the next '@' line.
void toggleRelativeTime() {
    if (app.showRelativeTime == 0) app.relTimeBaseValid = 0;
    app.showRelativeTime = app.showRelativeTime == 0 ? 1 : 0;
}

void toggleBinaryMode() {
    showMenuCheck(IDM_BINARY_MODE, toggleFlag(app.settings.binaryMode));
    saveFlags();
}

// A flags file that could not be written leaves the link as it is.
void toggleCompression() {
    showMenuCheck(IDM_COMPRESS, toggleFlag(app.settings.compressEnabled));
    if (saveFlags()) dropUpstreamLink();
}

void toggleRelativeTimeMenu() {
    toggleRelativeTime();
    showMenuCheck(IDM_RELATIVE_TIME, app.showRelativeTime);
}

}  // namespace

void onKey(int ch) {
    int command = receiverCommandForKey(ch);
    if (command >= 0)
        writeReceiverCommand(command);
    else if (ch == '4')
        app.displayEnabled = app.displayEnabled == 0 ? 1 : 0;
    else if (ch == '5')
        toggleRelativeTime();   // the menu's check mark stays as it is
}

int runMenuCommand(int id) {
    switch (id) {
        case IDM_BINARY_MODE: toggleBinaryMode(); return 1;
        case IDM_COMPRESS: toggleCompression(); return 1;
        case IDM_RELATIVE_TIME: toggleRelativeTimeMenu(); return 1;
        case IDM_RECORD: onRecordCommand(); return 1;
        case IDM_PLAYBACK: onPlaybackCommand(); return 1;
        default: return 0;
    }
}

void showFlagChecks() {
    showMenuCheck(IDM_BINARY_MODE, app.settings.binaryMode);
    showMenuCheck(IDM_COMPRESS, app.settings.compressEnabled);
}
