// Record lines and the check of upstream line forms.
#include "receiver/line_forms.h"

#include <cstring>

namespace {

// Uppercase digits only, so a line that formatRecordLine builds always passes the isUpperHex check
// of recordFormOf.
const char kHex[] = "0123456789ABCDEF";

bool isUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// Each form is '@', twelve timestamp digits, two digits per message byte, then ";\r\n". For
// example, type '2' has 7 message bytes, so its line is 1 + 12 + 14 + 3 = 30 characters.
int recordFormOf(const char* line, int length) {
    const int forms[][2] = {{kLineRecord1, 20}, {kLineRecord2, 30}, {kLineRecord3, 44}};
    for (const auto& form : forms) {
        if (length != form[1] || line[0] != '@' || line[length - 3] != ';') continue;
        bool hex = true;
        // Checks positions 1 through length - 4, so lowercase digits make the line malformed.
        for (int i = 1; i < length - 3 && hex; ++i) hex = isUpperHex(line[i]);
        if (hex && line[length - 2] == '\r' && line[length - 1] == '\n') return form[0];
    }
    return kLineMalformed;
}

}  // namespace

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // Lowercase is accepted here, although record lines themselves must be uppercase.
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool isAcceptedTextLine(const char* text) {
    return text[0] == '*' || text[0] == '@' || std::strncmp(text, "MSG", 3) == 0;
}

bool isKeepAliveLine(const char* line) {
    return std::strcmp(line, "@0000000000000000;\r\n") == 0 || std::strcmp(line, "*0000;\r\n") == 0;
}

int recordLength(uint8_t type) {
    switch (type) {
        case '1': return 11;
        case '2': return 16;
        case '3': return 23;
        default: return 0;
    }
}

int formatRecordLine(const uint8_t* record, char* out, int size) {
    // Takes away the escape, the type, six timestamp bytes and the level byte. An unknown type
    // gives 0 - 9, which is refused below.
    int messageBytes = recordLength(record[1]) - 9;
    int length = 1 + 12 + 2 * messageBytes + 3;
    // Using >= keeps one byte free for the NUL.
    if (messageBytes <= 0 || length >= size) {
        if (size > 0) out[0] = '\0';
        return 0;
    }
    char* p = out;
    *p++ = '@';
    // Bytes 2 to 7 are the timestamp; byte 8, the level, is skipped.
    for (int i = 2; i < 8; ++i) { *p++ = kHex[record[i] >> 4]; *p++ = kHex[record[i] & 15]; }
    for (int i = 9; i < 9 + messageBytes; ++i) { *p++ = kHex[record[i] >> 4]; *p++ = kHex[record[i] & 15]; }
    *p++ = ';';
    *p++ = '\r';
    *p++ = '\n';
    *p = '\0';
    return length;
}

int classifyUpstreamLine(const char* line, int length) {
    // Checking the length first keeps the indexing within the line.
    if (length < 3 || line[length - 2] != '\r' || line[length - 1] != '\n') return kLineMalformed;
    int record = recordFormOf(line, length);
    if (record != kLineMalformed) return record;
    if (!isAcceptedTextLine(line)) return kLineMalformed;
    // A CR, LF or NUL before the line end would split or cut the line.
    for (int i = 0; i < length - 2; ++i)
        if (line[i] == '\r' || line[i] == '\n' || line[i] == '\0') return kLineMalformed;
    return kLineText;
}
