// upmon's two outputs: the event log, one JSON object per line and flushed
// at once because tests tail it, and the console lines for people. Bytes
// from the wire go into JSON as latin-1: each byte one \u00XX character.
#pragma once

#include <cstdint>

bool openEventLog(const char* path);
void setQuiet(bool quiet);

void printAlways(const char* format, ...);   // console, even with --quiet
void printChatter(const char* format, ...);  // console, unless --quiet

// One event; written out, flushed, when it goes out of scope.
class Event {
public:
    explicit Event(const char* name);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    Event& number(const char* key, long long value);
    Event& real(const char* key, double value);
    Event& flag(const char* key, bool value);
    Event& text(const char* key, const char* bytes, int length);
    Event& text(const char* key, const char* string);
    Event& hex(const char* key, const uint8_t* bytes, int length);
    Event& openObject(const char* key);
    Event& closeObject();
    Event& openList(const char* key);
    Event& item(const char* bytes, int length);
    Event& closeList();

private:
    void putKey(const char* key);
    void putSeparator();
    void openLevel(const char* key, char opener, char closer);
    void closeLevel();
    static const int kMaxDepth = 4;
    bool first_[kMaxDepth];
    char closer_[kMaxDepth];
    int depth_;
};
