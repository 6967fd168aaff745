// Fuzzes the settings files: the input becomes one of the eight files in a
// private directory, then the start-up load, the line reader and every
// dialog's opening read it. Text fields must stay NUL-terminated in their
// 256 bytes, hold no line end, and keep the values the formats promise.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/app_state.h"
#include "config/settings.h"
#include "config/settings_dialogs.h"
#include "fuzz_input.h"
#include "platform/stub_seam.h"

namespace {

const char* const kFileNames[] = {"init.ini", "BinarComOn.ini", "initmkp2.ini", "point.ini",
                                  "name.ini", "porog.ini",      "time.ini",     "frequency.ini"};
const int kFileCount = 8;
const SettingsDialog kDialogs[] = {kDialogSerial, kDialogUpstream, kDialogPoint,    kDialogName,
                                   kDialogPeriod, kDialogThreshold, kDialogFrequency};
char scratchDir[] = "/tmp/skyrelay-fuzz-settings-XXXXXX";

void removeFiles() {
    for (const char* name : kFileNames) std::remove(name);
}

void leaveScratchDir() {
    removeFiles();
    std::remove("testNaWriteFile.txt");
    if (chdir("/") == 0) rmdir(scratchDir);
}

void writeFile(const char* name, const std::string& content) {
    FILE* file = std::fopen(name, "wb");
    FUZZ_CHECK(file, "cannot write a settings file in the scratch directory");
    std::fwrite(content.data(), 1, content.size(), file);
    std::fclose(file);
}

// A text field: terminated within its buffer, and (being one cut line) free of CR and LF.
void checkText(const char* text, const char* what) {
    size_t length = strnlen(text, kTextSize);
    FUZZ_CHECK(length < static_cast<size_t>(kTextSize), what);
    FUZZ_CHECK(std::strpbrk(text, "\r\n") == nullptr, what);
}

void checkSettingsTexts() {
    checkText(app.settings.comPortName, "comPortName unterminated or holding a line end");
    checkText(app.settings.comBaudText, "comBaudText unterminated or holding a line end");
    checkText(app.settings.upstreamHost, "upstreamHost unterminated or holding a line end");
    checkText(app.settings.receiverName, "receiverName unterminated or holding a line end");
}

// The file's first line as a C reader sees it: up to CR, LF or NUL.
std::string firstLine(const std::string& content) {
    return content.substr(0, content.find_first_of(std::string("\r\n\0", 3)));
}

void checkLoadedValues(int file, const std::string& content) {
    std::string line = firstLine(content);
    // An empty file has no line 1 and changes nothing.
    if (std::strcmp(kFileNames[file], "name.ini") == 0 && !content.empty()) {
        std::string expected = line.substr(0, kTextSize - 1);
        FUZZ_CHECK(expected == app.settings.receiverName, "name.ini line 1 did not become the receiver name");
    }
    // A port file without a second line keeps the built-in host.
    if (std::strcmp(kFileNames[file], "initmkp2.ini") == 0 && content.find('\n') == std::string::npos &&
        content.size() < static_cast<size_t>(kTextSize))
        FUZZ_CHECK(std::strcmp(app.settings.upstreamHost, "127.0.0.1") == 0, "a one-line initmkp2.ini changed the host");
}

void checkLineReader(const char* name, int count) {
    char lines[4][kTextSize];
    std::memset(lines, 'x', sizeof lines);   // unterminated: what is not read must stay as it was
    int read = readSettingLines(name, lines, count);
    FUZZ_CHECK(read >= -1 && read <= count, "readSettingLines returned a count outside -1..count");
    for (int i = 0; i < read; ++i) checkText(lines[i], "a line read back unterminated or holding a line end");
    for (int i = read < 0 ? 0 : read; i < 4; ++i)
        FUZZ_CHECK(lines[i][0] == 'x' && lines[i][kTextSize - 1] == 'x', "readSettingLines touched a line it did not read");
}

void checkDialogs(bool thresholdFileExists) {
    for (SettingsDialog dialog : kDialogs) {
        DialogFields fields;
        std::memset(&fields, 'x', sizeof fields);
        openSettingsDialog(dialog, &fields);
        int expectedCount = dialog <= kDialogPoint ? 2 : 1;
        FUZZ_CHECK(fields.count == expectedCount, "a dialog opened with the wrong field count");
        for (const auto& text : fields.text)
            FUZZ_CHECK(strnlen(text, kTextSize) < static_cast<size_t>(kTextSize), "a dialog field is unterminated");
        checkSettingsTexts();
        if (dialog == kDialogThreshold && thresholdFileExists) {
            int32_t threshold = app.settings.levelThreshold.load();
            FUZZ_CHECK(threshold >= 0 && threshold <= 255, "the threshold dialog applied a level outside 0..255");
            FUZZ_CHECK(parseDecimalInt(fields.text[0]) == threshold, "the threshold dialog shows another level than it applied");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FUZZ_CHECK(mkdtemp(scratchDir) != nullptr && chdir(scratchDir) == 0, "cannot enter a scratch directory");
    std::atexit(leaveScratchDir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    setDefaultState();
    resetSeam();
    removeFiles();
    InputReader in(data, size);
    uint8_t script = in.takeByte();
    int file = script % kFileCount;
    int lineCount = 1 + (script >> 3) % 4;
    std::string content = in.takeRest();
    writeFile(kFileNames[file], content);

    loadSettings();
    checkSettingsTexts();
    checkLoadedValues(file, content);
    checkLineReader(kFileNames[file], lineCount);
    checkDialogs(std::strcmp(kFileNames[file], "porog.ini") == 0);
    return 0;
}
