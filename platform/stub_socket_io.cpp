// Scripted stand-ins for the socket calls of platform/socket_io.h (tests and
// fuzzers only): each socket reads, takes sends and closes as the test's
// script in seam.net says, and records what was done to it.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/socket_io.h"
#include "platform/stub_seam.h"

SocketId listenOn(const char* address, int port, int* boundPort, char* error, int errorSize) {
    seam.net.listens.push_back(std::string(address) + ":" + std::to_string(port));
    if (seam.net.listenFails) {
        std::snprintf(error, errorSize, "%s", "bind");
        return kNoSocket;
    }
    *boundPort = port;
    // Indexing byId alone creates the listener's empty entry, so later lookups of it find a socket
    // with no script.
    seam.net.byId[seam.net.listener];
    return seam.net.listener;
}

SocketId acceptOne(SocketId, char* peer, int peerSize) {
    if (seam.net.waiting.empty()) return kNoSocket;
    SocketId s = seam.net.waiting.front();
    seam.net.waiting.pop_front();
    seam.net.byId[s];
    std::snprintf(peer, peerSize, "127.0.0.1:%d", static_cast<int>(40000 + s));
    return s;
}

int receiveSome(SocketId s, uint8_t* buffer, int size) {
    StubSocket& socket = seam.net.byId[s];
    socket.readSizes.push_back(size);
    // Once the scripted bytes are used up, each further read returns the socket's afterIncoming
    // value instead of a length.
    if (socket.incoming.empty()) return socket.afterIncoming;
    int length = static_cast<int>(socket.incoming.size());
    // Incoming bytes come in chunks no larger than the caller's buffer: 10 bytes read with size 4
    // arrive as 4, 4, then 2.
    if (length > size) length = size;
    std::memcpy(buffer, socket.incoming.data(), length);
    socket.incoming.erase(0, length);
    return length;
}

int sendSome(SocketId s, const uint8_t* data, int length) {
    if (seam.net.onSend) seam.net.onSend(s);
    StubSocket& socket = seam.net.byId[s];
    int taken;
    // Scripted results win, one per call and capped at length; otherwise room is a budget, so with
    // room 5, sends of 3 and 4 take 3, then 2, then 0.
    if (!socket.sendResults.empty()) {
        taken = socket.sendResults.front();
        socket.sendResults.pop_front();
        if (taken > length) taken = length;
    } else {
        taken = socket.room < length ? socket.room : length;
        socket.room -= taken;
    }
    // Only a positive take is appended to sent, so a scripted zero or negative result records
    // nothing.
    if (taken > 0) socket.sent.append(reinterpret_cast<const char*>(data), taken);
    return taken;
}

// Both close kinds bump the socket's count and log their kind with the id in one shared list.
void closeGracefully(SocketId s) {
    ++seam.net.byId[s].closes;
    seam.net.closes.push_back("graceful " + std::to_string(s));
}

void closeWithReset(SocketId s) {
    ++seam.net.byId[s].closes;
    seam.net.closes.push_back("reset " + std::to_string(s));
}
