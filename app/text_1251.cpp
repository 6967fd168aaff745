// Code page 1251 to and from UTF-8. The upper half of 1251 is a table of
// Unicode code points (0x98, which 1251 leaves unassigned, becomes U+FFFD);
// the lower half is ASCII both ways.
#include "app/text_1251.h"

#include <cstdint>

namespace {

// Unicode code point of each 1251 byte from 0x80 on.
const uint16_t kUpperHalf[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};

// Appends the UTF-8 form of `code` when it fits `room` bytes; its length, or 0.
int putUtf8(uint32_t code, char* out, int room) {
    if (code < 0x80 && room >= 1) {
        out[0] = static_cast<char>(code);
        return 1;
    }
    if (code < 0x800 && room >= 2) {
        out[0] = static_cast<char>(0xC0 | (code >> 6));
        out[1] = static_cast<char>(0x80 | (code & 0x3F));
        return 2;
    }
    if (code >= 0x800 && room >= 3) {
        out[0] = static_cast<char>(0xE0 | (code >> 12));
        out[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (code & 0x3F));
        return 3;
    }
    return 0;
}

// Reads one UTF-8 character at `p` (no overlong forms, no surrogates, at
// most three bytes: 1251 has nothing beyond the first plane); its length,
// or 0 when `p` does not start a valid one.
int takeUtf8(const unsigned char* p, uint32_t* code) {
    if (p[0] < 0x80) {
        *code = p[0];
        return 1;
    }
    if ((p[0] & 0xE0) == 0xC0 && (p[1] & 0xC0) == 0x80) {
        *code = (static_cast<uint32_t>(p[0] & 0x1F) << 6) | (p[1] & 0x3F);
        return *code >= 0x80 ? 2 : 0;
    }
    if ((p[0] & 0xF0) == 0xE0 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80) {
        *code = (static_cast<uint32_t>(p[0] & 0x0F) << 12) | (static_cast<uint32_t>(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
        return *code >= 0x800 && (*code < 0xD800 || *code > 0xDFFF) ? 3 : 0;
    }
    return 0;
}

// The 1251 byte of `code`, or -1 when the code page has none.
int byteOf1251(uint32_t code) {
    if (code < 0x80) return static_cast<int>(code);
    for (int i = 0; i < 128; ++i)
        if (kUpperHalf[i] == code && code != 0xFFFD) return 0x80 + i;
    return -1;
}

}  // namespace

int cp1251ToUtf8(const char* text, char* out, int size) {
    if (size <= 0) return 0;
    int length = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        uint32_t code = *p < 0x80 ? *p : kUpperHalf[*p - 0x80];
        int put = putUtf8(code, out + length, size - 1 - length);
        if (put == 0) break;
        length += put;
    }
    out[length] = '\0';
    return length;
}

int utf8To1251(const char* text, char* out, int size) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    int length = 0;
    while (*p) {
        uint32_t code = 0;
        int taken = takeUtf8(p, &code);
        int byte = taken ? byteOf1251(code) : -1;
        if (byte < 0 || length + 1 >= size) return 0;
        p += taken;
        ++length;
    }
    p = reinterpret_cast<const unsigned char*>(text);
    for (int i = 0; i < length; ++i) {
        uint32_t code = 0;
        p += takeUtf8(p, &code);
        out[i] = static_cast<char>(byteOf1251(code));
    }
    out[length] = '\0';
    return 1;
}
