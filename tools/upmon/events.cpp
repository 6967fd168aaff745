// The event log and console output. Everything is written straight to the
// FILE with no intermediate buffer, so a 1 MiB inflated line costs nothing
// but its bytes.
#include "tools/upmon/events.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Null until openEventLog succeeds. Every Event method checks it first, so without --log an Event
// writes nothing.
FILE* g_log = nullptr;
bool g_quiet = false;

void putEscaped(const char* bytes, int length) {
    static const char kHex[] = "0123456789abcdef";
    std::fputc('"', g_log);
    for (int i = 0; i < length; ++i) {
        auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte == '"' || byte == '\\') {
            std::fputc('\\', g_log);
            std::fputc(byte, g_log);
        } else if (byte < 0x20 || byte >= 0x7F) {
            char escape[7] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 15], 0};
            std::fputs(escape, g_log);
        } else {
            std::fputc(byte, g_log);
        }
    }
    std::fputc('"', g_log);
}

// Adds the newline itself, so callers pass formats that have none.
void printTo(const char* format, va_list args) {
    std::vprintf(format, args);
    std::fputc('\n', stdout);
    std::fflush(stdout);   // stdout is often a pipe or file watched live
}

}  // namespace

bool openEventLog(const char* path) {
    g_log = std::fopen(path, "wb");
    return g_log != nullptr;
}

void setQuiet(bool quiet) { g_quiet = quiet; }

void printAlways(const char* format, ...) {
    va_list args;
    va_start(args, format);
    printTo(format, args);
    va_end(args);
}

void printChatter(const char* format, ...) {
    if (g_quiet) return;
    va_list args;
    va_start(args, format);
    printTo(format, args);
    va_end(args);
}

// first_[0] starts true, so the "event" key written here gets no comma before it and is always the
// first key of the line.
Event::Event(const char* name) : depth_(0) {
    first_[0] = true;
    if (!g_log) return;
    std::fputc('{', g_log);
    text("event", name);
}

// Closes any levels still open, innermost first, then the outer object. It flushes so each event
// is complete in the file as soon as its scope ends.
Event::~Event() {
    if (!g_log) return;
    while (depth_ > 0) std::fputc(closer_[depth_--], g_log);   // whatever a caller left open
    std::fputs("}\n", g_log);
    std::fflush(g_log);
}

// A comma goes before every entry except the first at the current depth. Keyed values and list
// items both pass through here.
void Event::putSeparator() {
    if (!first_[depth_]) std::fputc(',', g_log);
    first_[depth_] = false;
}

void Event::putKey(const char* key) {
    putSeparator();
    putEscaped(key, static_cast<int>(std::strlen(key)));
    std::fputc(':', g_log);
}

Event& Event::number(const char* key, long long value) {
    if (!g_log) return *this;
    putKey(key);
    std::fprintf(g_log, "%lld", value);
    return *this;
}

Event& Event::real(const char* key, double value) {
    if (!g_log) return *this;
    putKey(key);
    std::fprintf(g_log, "%.3f", value);
    return *this;
}

Event& Event::flag(const char* key, bool value) {
    if (!g_log) return *this;
    putKey(key);
    std::fputs(value ? "true" : "false", g_log);
    return *this;
}

Event& Event::text(const char* key, const char* bytes, int length) {
    if (!g_log) return *this;
    putKey(key);
    putEscaped(bytes, length);
    return *this;
}

Event& Event::text(const char* key, const char* string) {
    return text(key, string, static_cast<int>(std::strlen(string)));
}

// Writes uppercase hex, two digits per byte, with no separators: the bytes 0x0A 0xFF give "0AFF".
Event& Event::hex(const char* key, const uint8_t* bytes, int length) {
    static const char kHex[] = "0123456789ABCDEF";
    if (!g_log) return *this;
    putKey(key);
    std::fputc('"', g_log);
    for (int i = 0; i < length; ++i) {
        std::fputc(kHex[bytes[i] >> 4], g_log);
        std::fputc(kHex[bytes[i] & 15], g_log);
    }
    std::fputc('"', g_log);
    return *this;
}

// At most kMaxDepth - 1 levels can nest below the top object. A request past that writes neither
// the key nor the opener. A new level's first_ is set so its first entry gets no comma, and its
// closer is kept for closeLevel and the destructor.
void Event::openLevel(const char* key, char opener, char closer) {
    if (!g_log || depth_ + 1 >= kMaxDepth) return;
    putKey(key);
    std::fputc(opener, g_log);
    first_[++depth_] = true;
    closer_[depth_] = closer;
}

// Does nothing at depth 0, so only the destructor closes the outer object.
void Event::closeLevel() {
    if (!g_log || depth_ == 0) return;
    std::fputc(closer_[depth_--], g_log);
}

Event& Event::openObject(const char* key) {
    openLevel(key, '{', '}');
    return *this;
}

Event& Event::closeObject() {
    closeLevel();
    return *this;
}

Event& Event::openList(const char* key) {
    openLevel(key, '[', ']');
    return *this;
}

// A list entry has no key, only the separator and the escaped string.
Event& Event::item(const char* bytes, int length) {
    if (!g_log) return *this;
    putSeparator();
    putEscaped(bytes, length);
    return *this;
}

Event& Event::closeList() {
    closeLevel();
    return *this;
}
