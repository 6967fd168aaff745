// Connection state texts, in code page 1251.
#include "app/status_text.h"

#include <cstdio>

#include "app/texts.h"

void formatHostError(const char* host, char* out, int size) {
    int length = std::snprintf(out, size, kStatusErrorFormat, host);
    // snprintf returns the full length, so length >= size means the text was cut; with size 10,
    // "..." fills out[6..8] before the terminator.
    if (length >= size && size >= 4) std::snprintf(out + size - 4, 4, "...");
}

void formatConnectedText(const char* address, char* out, int size) {
    std::snprintf(out, size, "%s%s", kStatusConnected, address);
}
