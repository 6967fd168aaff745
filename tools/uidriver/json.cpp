// JsonWriter: commas between values, string escaping, and the size limit
// that lets uihook.dll answer "overflow" instead of a cut-off menu.
#include "tools/uidriver/json.h"

#include "tools/uidriver/text.h"

namespace uidriver {

void JsonWriter::key(const char* name)
{
    separate();
    appendQuoted(name);
    append(':');
    afterKey_ = true;
}

void JsonWriter::string(const std::wstring& text) { separate(); appendQuoted(toUtf8(text)); }
void JsonWriter::string(const char* text) { separate(); appendQuoted(text); }
void JsonWriter::number(long long value) { separate(); append(std::to_string(value)); }
void JsonWriter::boolean(bool value) { separate(); append(value ? "true" : "false"); }
void JsonWriter::null() { separate(); append("null"); }
void JsonWriter::raw(const std::string& json) { separate(); append(json); }

void JsonWriter::rect(const RECT& r)
{
    beginArray();
    number(r.left); number(r.top); number(r.right); number(r.bottom);
    endArray();
}

// No comma before the first value of an object or array, nor after a key.
void JsonWriter::separate()
{
    if (afterKey_) { afterKey_ = false; return; }
    if (!first_) append(',');
    first_ = false;
}

void JsonWriter::append(const char* bytes, size_t count)
{
    if (overflowed_ || count > limit_ - out_.size()) { overflowed_ = true; return; }
    out_.append(bytes, count);
}

// The two-character escape of C, or null when it is written as \u00XX or as itself.
const char* JsonWriter::shortEscape(unsigned char c) const
{
    if (c == '"') return "\\\"";
    if (c == '\\') return "\\\\";
    if (escapes_ != ControlEscapes::kShortForms) return nullptr;
    switch (c) {
    case '\b': return "\\b";
    case '\f': return "\\f";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    default: return nullptr;
    }
}

void JsonWriter::appendQuoted(const std::string& utf8)
{
    static const char kHex[] = "0123456789abcdef";
    append('"');
    for (unsigned char c : utf8) {
        const char* escape = shortEscape(c);
        if (escape) {
            append(escape, 2);
        } else if (c < 0x20 || c == 0x7F) {
            const char numeric[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
            append(numeric, 6);
        } else {
            append(static_cast<char>(c));
        }
    }
    append('"');
}

}  // namespace uidriver
