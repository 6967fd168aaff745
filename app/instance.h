// One relay per working folder: the name a running copy claims for its
// folder, so that a second start in the same folder finds it. Copies in
// different folders (a station with two receivers) claim different names.
#pragma once

#include <cstdint>

// A key for the folder `path` (UTF-16 units, `length` of them, already
// lower-cased by the caller): the same for every spelling of one folder
// that differs only in separators ('/' or '\') or a trailing separator.
uint64_t folderInstanceKey(const uint16_t* path, int length);

// The name of the object a copy running in that folder holds:
// "Local\skyrelay-folder-" and the key in 16 hex digits. Returns 0 when
// `size` is too small (nothing written but an empty string).
int formatInstanceName(uint64_t key, char* out, int size);
