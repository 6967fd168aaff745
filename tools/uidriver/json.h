// The JSON writer of the UI driver and uihook.dll: compact UTF-8, commas
// placed by the writer. The hook gives it a size limit, since its answer
// goes through a file the driver reads whole.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstring>
#include <string>

namespace uidriver {

// How control characters in strings are written. The driver has always used
// JSON's short forms (\n, \t, ...) where they exist; the hook's answers have
// always used \u00XX for every one, and both stay as they were.
enum class ControlEscapes { kShortForms, kAllNumeric };

class JsonWriter {
public:
    JsonWriter() = default;
    // Past LIMIT bytes nothing more is written and the writer is overflowed().
    JsonWriter(size_t limit, ControlEscapes escapes) : limit_(limit), escapes_(escapes) {}

    void beginObject() { separate(); append('{'); first_ = true; }
    void endObject() { append('}'); first_ = false; }
    void beginArray() { separate(); append('['); first_ = true; }
    void endArray() { append(']'); first_ = false; }
    void key(const char* name);
    void string(const std::wstring& text);
    void string(const char* text);
    void number(long long value);
    void boolean(bool value);
    void null();
    void raw(const std::string& json);
    void handle(HWND hwnd) { number(static_cast<long long>(reinterpret_cast<UINT_PTR>(hwnd))); }
    void rect(const RECT& r);

    const std::string& text() const { return out_; }
    bool overflowed() const { return overflowed_; }

private:
    void separate();
    void append(const char* bytes, size_t count);
    void append(const char* text) { append(text, strlen(text)); }
    void append(const std::string& bytes) { append(bytes.data(), bytes.size()); }
    void append(char c) { append(&c, 1); }
    void appendQuoted(const std::string& utf8);
    const char* shortEscape(unsigned char c) const;

    std::string out_;
    size_t limit_ = static_cast<size_t>(-1);
    ControlEscapes escapes_ = ControlEscapes::kShortForms;
    bool first_ = true;
    bool afterKey_ = false;
    bool overflowed_ = false;
};

}  // namespace uidriver
