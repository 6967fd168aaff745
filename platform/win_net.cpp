// Host resolution with Windows Sockets 1.1 calls.
#include "platform/win_net.h"

#include <cstring>

bool resolveHost(const char* host, sockaddr_in* address) {
    hostent* entry = gethostbyname(host);
    // The first address is taken only when the entry has one and it fits in sin_addr, so a longer
    // address cannot overrun it. Only family and address are set; the caller sets the port.
    if (entry && entry->h_addr_list[0] && entry->h_length <= static_cast<int>(sizeof address->sin_addr)) {
        address->sin_family = static_cast<short>(entry->h_addrtype);
        std::memcpy(&address->sin_addr, entry->h_addr_list[0], entry->h_length);
        return true;
    }
    // When the name lookup fails, the text is read as a dotted IPv4 address instead.
    unsigned long numeric = inet_addr(host);
    if (numeric == INADDR_NONE) return false;
    address->sin_family = AF_INET;
    address->sin_addr.s_addr = numeric;
    return true;
}
