// Receiver commands, device paths and the reader thread's per-byte steps.
#include "serial/receiver_link.h"

#include <cctype>
#include <cstdio>

#include "app/app_state.h"
#include "receiver/decoder.h"
#include "record/record_file.h"
#include "upstream/send.h"

// Only the low byte of value is written, so 0x112 gives "#43-12\n"; the return is snprintf's, the
// full length even when size truncates it.
int formatReceiverCommand(int value, char* out, int size) {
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

void serialDevicePath(const char* name, char* out, int size) {
    // The && chain stops at the first mismatch, so a name shorter than three characters is never
    // read past its terminator; "COM" alone fails the name[3] test.
    bool comWithDigits = std::toupper(static_cast<unsigned char>(name[0])) == 'C' &&
                         std::toupper(static_cast<unsigned char>(name[1])) == 'O' &&
                         std::toupper(static_cast<unsigned char>(name[2])) == 'M' && name[3] != '\0';
    // Every character after "COM" must be a digit: "com12" becomes \\.\com12, while "COMX1" passes
    // through unchanged.
    for (const char* p = name + 3; comWithDigits && *p; ++p)
        if (!std::isdigit(static_cast<unsigned char>(*p))) comWithDigits = false;
    std::snprintf(out, size, comWithDigits ? "\\\\.\\%s" : "%s", name);
}

void handleReceivedBytes(const uint8_t* data, int length) {
    // The raw forward goes before any decoding, with the whole read as one piece.
    if (app.outputOriginal.load(std::memory_order_relaxed) != 0) sendUpstreamGuarded(data, length, kSendAlways);
    queueDecodedLines(true);
    for (int i = 0; i < length; ++i) {
        decodeReceiverByte(data[i]);
        appendRecordLine(data[i]);
    }
    sendQueuedLines();
    queueDecodedLines(false);
}
