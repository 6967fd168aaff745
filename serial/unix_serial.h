// What the Linux serial body shares between its two files and with its
// tests: the file a port name opens as, and the line rate set through the
// kernel's own termios2 call (kept apart: <asm/termbits.h> and <termios.h>
// cannot meet in one file).
#pragma once

#include <cstdint>

// The file port `name` opens as: a path as given, a bare name (no '/')
// under /dev ("ttyUSB0" opens /dev/ttyUSB0).
void serialDeviceFile(const char* name, char* out, int size);

// Sets any line rate on the open terminal `fd`, both ways, with BOTHER;
// 1 when the kernel took it.
int setArbitraryLineRate(int fd, uint32_t baud);
