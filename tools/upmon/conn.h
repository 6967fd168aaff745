// One connection from the program under test as upmon reads it: the four
// handshake lines, then lines (plain), frames of zlib-packed lines
// (compressed), or raw bytes after upmon asked for them; with its counts.
#pragma once

#include <cstdint>

#include "tools/upmon/net.h"
#include "tools/upmon/outbox.h"
#include "upstream/frame.h"

const int kHandshakeLines = 4;
const int kHandshakeLineMax = 256;
const int kLineMax = 8192;

enum CountIndex {
    kCountMalformed, kCountRecord1, kCountRecord2, kCountRecord3, kCountText,   // by LineForm
    kCountFrames, kCountFrameErrors, kCountInflateErrors, kCountStrayBytes,
    kCountRawBytes, kCountInflatedBytes, kCountWireBytes,
    kCountKinds
};

struct Conn {
    bool open;
    int id;
    Socket socket;
    char peer[64];
    double openedAt;
    double stalledUntil;     // reading stops until then; 0 when reading
    long long counts[kCountKinds];
    long long rateLines;     // lines and wire bytes at the last rate report
    long long rateWire;
    double rateAt;

    int handshakeCount;      // complete handshake lines so far
    char handshake[kHandshakeLines][kHandshakeLineMax];
    int handshakeLength[kHandshakeLines];
    bool compressed;
    bool raw;                // upmon sent ORIGINAL last

    char line[kLineMax];     // plain mode: the line being gathered
    int lineLength;

    FrameReader frames;      // compressed mode
    int idlePhase;           // the reader's phase between frames
    int frameWire;           // wire bytes of the frame being read
    bool straying;           // inside a run of bytes outside any frame

    Outbox out;
};

void startConn(Conn* c, int id, Socket socket, const char* peer, double now);
void takeBytes(Conn* c, const uint8_t* data, int length);
void setRawMode(Conn* c, bool raw);
void reportRate(Conn* c, double now);
// Logs what was left half-read, the close event and the summary.
void finishConn(Conn* c, const char* by, double now);
