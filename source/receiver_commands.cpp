// Receiver commands and the sequences that use them.
#include "source/receiver_commands.h"

#include <cstdio>

#include "app/app_state.h"
#include "platform/os.h"
#include "source/source.h"

namespace {
// The receiver's reset text; the write leaves out the array's closing NUL by sending sizeof minus
// one bytes.
const char kResetCommand[] = "#00\n";
const int32_t kResetPauseTicks = 10;   // the receiver restarts before it takes the next command

// Text mode is any binaryMode value of 0; every other value counts as binary, and binary receivers
// are sent neither the start nor the shutdown command.
bool textMode() { return app.settings.binaryMode.load() == 0; }
}  // namespace

int formatReceiverCommand(int value, char* out, int size) {
    // Only the low byte is formatted, so the text is always two hex digits: 0x12 gives "#43-12\n",
    // seven characters.
    return std::snprintf(out, size, "#43-%02X\n", value & 0xFF);
}

int receiverCommandForKey(int ch) {
    switch (ch) {
        case '0':
        case '1': return kCommandNormal;
        case '2': return kCommandKey2;
        case '3': return kCommandKey3;
        default: return -1;
    }
}

void writeReceiverCommand(int value) {
    char command[16];
    int length = formatReceiverCommand(value, command, sizeof command);
    writeReceiver(reinterpret_cast<const uint8_t*>(command), length);
}

void startTextReceiver() {
    if (!textMode()) return;
    writeReceiver(reinterpret_cast<const uint8_t*>(kResetCommand), sizeof kResetCommand - 1);
    app.receiverStartTicks = kResetPauseTicks;
}

void advanceReceiverStart() {
    // A count of 0 means no start is pending, so the tick does nothing. startTextReceiver sets 10,
    // and the call that brings it to 0 sends the normal command exactly once.
    if (app.receiverStartTicks <= 0 || --app.receiverStartTicks > 0) return;
    writeReceiverCommand(kCommandNormal);
}

void stopTextReceiver() {
    if (textMode()) writeReceiverCommand(kCommandShutdown);
}
