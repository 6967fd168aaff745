// Recording and playback logic.
//
// The recording file is opened and closed by the main thread and written by
// the reader thread. The reader announces that it is inside a write
// (recordWriting) and then checks the file is still the current one; a stop
// takes the file away first and then waits until no write is in progress,
// so fclose never overlaps a write and the reader never writes to a closed
// file. The reader never waits for the main thread inside a write.
#include "record/record_file.h"

#include <cstring>

#include "app/app_state.h"
#include "app/texts.h"
#include "platform/os.h"
#include "platform/status_sink.h"
#include "receiver/line_forms.h"
#include "source/pipeline.h"
#include "stats/event_log.h"

namespace {

const uint32_t kPacePollMs = 10;
const int kPlaybackLineSize = 1024;

bool isLineEnd(const char* p) { return *p == '\0' || *p == '\n' || (p[0] == '\r' && (p[1] == '\n' || p[1] == '\0')); }

// Waits until the clock reaches the line's tick, or a stop is asked for.
void paceLine(uint32_t previousTick, uint32_t tick) {
    if (previousTick == 0) {   // the first line (and lines after tick 0) set the clock
        app.uiTick = tick;
        return;
    }
    while (static_cast<int32_t>(tick) > static_cast<int32_t>(app.uiTick.load()) &&
           app.playbackState.load() == kPlaybackRunning)
        sleepMilliseconds(kPacePollMs);
}

}  // namespace

int formatRecordFileLine(uint8_t byte, uint32_t tick, char* out, int size) {
    return std::snprintf(out, size, "%02X %X\r\n", byte, tick);
}

int formatRecordName(int day, int month, int year, int hour, int minute, int second, char* out, int size) {
    return std::snprintf(out, size, "%02d%02d_%02d_%02d%02d_%02d.txt", day, month, year, hour, minute, second);
}

int parseRecordFileLine(const char* line, uint8_t* byte, uint32_t* tick) {
    int high = hexDigitValue(line[0]);
    int low = high < 0 ? -1 : hexDigitValue(line[1]);
    if (low < 0 || line[2] != ' ') return 0;
    uint32_t value = 0;
    int digits = 0;
    const char* p = line + 3;
    for (; hexDigitValue(*p) >= 0; ++p, ++digits) value = value * 16 + static_cast<uint32_t>(hexDigitValue(*p));
    if (digits == 0 || digits > 8 || !isLineEnd(p)) return 0;
    *byte = static_cast<uint8_t>(high * 16 + low);
    *tick = value;
    return 1;
}

int readRecordFileLine(FILE* file, char* line, int size, int* length) {
    int count = 0;
    int c = std::getc(file);
    if (c == EOF) return 0;
    bool overlong = false;
    for (; c != EOF; c = std::getc(file)) {
        if (count < size - 1)
            line[count++] = static_cast<char>(c);
        else
            overlong = true;
        if (c == '\n') break;
    }
    line[count] = '\0';
    *length = overlong ? -1 : count;
    return 1;
}

void appendRecordLine(uint8_t byte) {
    FILE* file = static_cast<FILE*>(app.recordFile.load());
    if (!file) return;
    app.recordWriting = 1;
    if (app.recordFile.load() == file) {
        char line[32];
        int length = formatRecordFileLine(byte, app.uiTick.load(), line, sizeof line);
        std::fwrite(line, 1, length, file);
    }
    app.recordWriting = 0;
}

void startRecording(FILE* file) { app.recordFile = file; }

void stopRecording() {
    FILE* file = static_cast<FILE*>(app.recordFile.exchange(nullptr));
    if (!file) return;
    while (app.recordWriting.load()) sleepMilliseconds(1);
    std::fclose(file);
}

void playRecordFile() {
    FILE* file = static_cast<FILE*>(app.playbackFile.load());
    char line[kPlaybackLineSize];
    int length = 0;
    uint32_t previousTick = 0;
    while (file && app.playbackState.load() == kPlaybackRunning &&
           readRecordFileLine(file, line, sizeof line, &length)) {
        uint8_t byte;
        uint32_t tick;
        // Not a record line (a NUL inside makes it shorter than it is): never played.
        bool whole = length > 0 && static_cast<int>(std::strlen(line)) == length;
        if (!whole || !parseRecordFileLine(line, &byte, &tick)) continue;
        paceLine(previousTick, tick);
        handlePlayedBytes(&byte, 1);
        countOwn(app.counters.recordsPlayed);
        previousTick = tick;
    }
    app.playbackFile = nullptr;
    if (file) std::fclose(file);
    postEvent(kTextPlaybackEnded);
    showPlaybackEnded();
    app.playbackState = kPlaybackEnded;
}
