// A line rate outside the standard termios speeds (250,000 baud and the
// like): struct termios2 with BOTHER through TCSETS2. A file of its own
// because <asm/termbits.h> redefines what <termios.h> declares.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include "serial/unix_serial.h"

int setArbitraryLineRate(int fd, uint32_t baud) {
    termios2 line{};
    if (ioctl(fd, TCGETS2, &line) != 0) return 0;
    // Both directions' speed fields say "the number given": input too, so
    // that no old input speed stays behind.
    line.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    line.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    line.c_ispeed = baud;
    line.c_ospeed = baud;
    return ioctl(fd, TCSETS2, &line) == 0 ? 1 : 0;
}
