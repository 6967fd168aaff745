// UTF-8 conversion, ampersand stripping and number parsing for the UI driver;
// the conversion is shared with uihook.dll's menu answers.
#include "tools/uidriver/text.h"

#include <windows.h>

namespace uidriver {

// Works in two passes: the first call measures the UTF-8 size, the second fills the string. Length
// counts UTF-16 units, so no terminator is needed. A failed measurement gives an empty string.
std::string toUtf8(const wchar_t* text, size_t length)
{
    if (length == 0) return std::string();
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return std::string();
    std::string out(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), &out[0], bytes, nullptr, nullptr);
    return out;
}

std::string toUtf8(const std::wstring& text)
{
    return toUtf8(text.c_str(), text.size());
}

// Every '&' is dropped, so "&Open" becomes "Open".
std::wstring stripAmpersands(const std::wstring& text)
{
    std::wstring out;
    for (wchar_t c : text)
        if (c != L'&') out += c;
    return out;
}

// The minus sign comes before any 0x prefix, so "-0x10" gives -16. Empty text, "-" or "0x" alone
// returns false.
bool parseNumber(const std::wstring& text, long long& value)
{
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && text[i] == L'-') { negative = true; ++i; }
    int base = 10;
    if (i + 1 < text.size() && text[i] == L'0' && (text[i + 1] == L'x' || text[i + 1] == L'X')) { base = 16; i += 2; }
    if (i >= text.size()) return false;
    unsigned long long result = 0;
    for (; i < text.size(); ++i) {
        wchar_t c = text[i];
        int digit = -1;
        if (c >= L'0' && c <= L'9') digit = c - L'0';
        else if (base == 16 && c >= L'a' && c <= L'f') digit = c - L'a' + 10;
        else if (base == 16 && c >= L'A' && c <= L'F') digit = c - L'A' + 10;
        if (digit < 0) return false;
        // Refuses any digit that would carry past 2^64-1, before the multiply can wrap.
        if (result > (0xFFFFFFFFFFFFFFFFull - static_cast<unsigned>(digit)) / static_cast<unsigned>(base)) return false;
        result = result * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
    }
    value = negative ? -static_cast<long long>(result) : static_cast<long long>(result);
    return true;
}

}  // namespace uidriver
