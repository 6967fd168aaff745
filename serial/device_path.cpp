// Serial device paths.
#include "serial/device_path.h"

#include <cctype>
#include <cstdio>

// The prefix match ignores case, so "com5" counts too.
void serialDevicePath(const char* name, char* out, int size) {
    bool comWithDigits = std::toupper(static_cast<unsigned char>(name[0])) == 'C' &&
                         std::toupper(static_cast<unsigned char>(name[1])) == 'O' &&
                         std::toupper(static_cast<unsigned char>(name[2])) == 'M' && name[3] != '\0';
    for (const char* p = name + 3; comWithDigits && *p; ++p)
        if (!std::isdigit(static_cast<unsigned char>(*p))) comWithDigits = false;
    // For example, "COM12" becomes "\\.\COM12". "COM" alone or "COM1A" is passed through
    // unchanged.
    std::snprintf(out, size, comWithDigits ? "\\\\.\\%s" : "%s", name);
}
