// The upstream link's Windows half: the link's socket events reach the main
// window as messages (WSAAsyncSelect, platform/win_main_loop.cpp) and are
// handed to the link's logic as UpstreamEvents. What Wine delivers for a
// reset, and how the connector copes, is told in upstream/connector.cpp.
#include "upstream/win_link.h"

#include <winsock2.h>
#include <windows.h>

#include "upstream/link.h"

int upstreamEventOf(int networkEvent) {
    if (networkEvent == FD_READ) return kUpstreamReadable;
    if (networkEvent == FD_CLOSE) return kUpstreamClosed;
    return kUpstreamOtherEvent;
}
