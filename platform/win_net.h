// Windows Sockets helpers shared by the upstream connector and the TCP
// source: the name or dotted address of a host to its IPv4 address.
#pragma once

#include <winsock2.h>

// Resolves `host` (a name, else a dotted address) into `address`'s family
// and address; false when it can be neither.
bool resolveHost(const char* host, sockaddr_in* address);
