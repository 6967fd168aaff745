// termios2 read-back of a terminal's line rates (see line_rate_probe.h).
#include "line_rate_probe.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

bool readLineRates(int fd, uint32_t* input, uint32_t* output) {
    termios2 line{};
    if (ioctl(fd, TCGETS2, &line) != 0) return false;
    *input = line.c_ispeed;
    *output = line.c_ospeed;
    return true;
}
