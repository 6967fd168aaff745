// Reads a terminal's line rates back as the kernel keeps them (termios2),
// for the serial tests: in a file of its own, as <asm/termbits.h> and
// <termios.h> cannot meet in one.
#pragma once

#include <cstdint>

// The input and output rates of the terminal behind `fd`; false when the
// kernel would not say.
bool readLineRates(int fd, uint32_t* input, uint32_t* output);
