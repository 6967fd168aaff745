// Text helpers of the UI driver and its hook: UTF-16 to UTF-8 for the JSON
// they print, and the number parsing of the driver's command line.
#pragma once

#include <cstddef>
#include <string>

namespace uidriver {

const int kTextMax = 8192;  // longest window or menu item text the driver reads, in UTF-16 units

std::string toUtf8(const wchar_t* text, size_t length);
std::string toUtf8(const std::wstring& text);

std::wstring stripAmpersands(const std::wstring& text);

// Decimal, or hex with 0x; an optional leading minus. The whole text must be the number.
bool parseNumber(const std::wstring& text, long long& value);

}  // namespace uidriver
