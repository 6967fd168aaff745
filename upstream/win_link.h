// The upstream link's Windows half: Windows Sockets' event codes as the
// link's UpstreamEvents. The threads and the attempts are in connector.h.
#pragma once

// The UpstreamEvent of a Windows Sockets event code (FD_READ, FD_CLOSE, ...).
int upstreamEventOf(int networkEvent, int error);
