// The per-folder instance name: a 64-bit FNV-1a hash of the folder's path,
// its separators made one and a trailing one dropped, so that "C:\Relay"
// and "c:/relay/" (lower-cased by the caller) are the same folder.
#include "app/instance.h"

#include <cstdio>

namespace {

const uint64_t kFnvOffset = 14695981039346656037ull;
const uint64_t kFnvPrime = 1099511628211ull;

bool isSeparator(uint16_t unit) { return unit == '\\' || unit == '/'; }

}  // namespace

uint64_t folderInstanceKey(const uint16_t* path, int length) {
    while (length > 1 && isSeparator(path[length - 1])) --length;
    uint64_t hash = kFnvOffset;
    for (int i = 0; i < length; ++i) {
        uint16_t unit = isSeparator(path[i]) ? '\\' : path[i];
        hash = (hash ^ (unit & 0xFF)) * kFnvPrime;
        hash = (hash ^ (unit >> 8)) * kFnvPrime;
    }
    return hash;
}

int formatInstanceName(uint64_t key, char* out, int size) {
    int written = std::snprintf(out, size > 0 ? static_cast<size_t>(size) : 0, "Local\\skyrelay-folder-%016llx",
                                static_cast<unsigned long long>(key));
    if (written < 0 || written >= size) {
        if (size > 0) out[0] = '\0';
        return 0;
    }
    return 1;
}
