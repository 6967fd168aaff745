// Cheap stand-ins for the OS seam, linked into the benchmarks in place of
// platform/stub_seam.cpp: a send is counted and forgotten, the send lock is
// a plain flag, nothing sleeps and nothing is shown, so what is timed is the
// logic and not a recording of it.
#pragma once

#include <cstdint>

struct BenchSeamCounts {
    uint64_t sends;       // sendOnSocket calls
    uint64_t bytesSent;   // bytes they carried
    uint64_t shown;       // texts put on the bottom line
};

extern BenchSeamCounts benchSeam;

// Zeroes the counts.
void resetBenchSeam();
