// The upstream link's Windows half: the link's socket events reach the main
// window as messages (WSAAsyncSelect, platform/win_main_loop.cpp) and are
// handed to the link's logic as UpstreamEvents. What Wine delivers for a
// reset, and how the connector copes, is told in upstream/connector.cpp.
#include "upstream/win_link.h"

#include <winsock2.h>
#include <windows.h>

#include "upstream/link.h"

// Windows tells a reset and a timed-out connection by the close event's
// error code. Wine 8 gives 0 for a reset as for an orderly close (see
// upstream/connector.cpp), so under Wine a reset counts as a close.
int upstreamEventOf(int networkEvent, int error) {
    if (networkEvent == FD_READ) return kUpstreamReadable;
    if (networkEvent != FD_CLOSE) return kUpstreamOtherEvent;
    if (error == WSAECONNRESET || error == WSAECONNABORTED) return kUpstreamReset;
    if (error == WSAETIMEDOUT) return kUpstreamTimedOut;
    return kUpstreamClosed;
}
