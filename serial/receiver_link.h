// Receiver side of the serial link that needs no OS: the command texts
// written to the receiver, the device path a port name opens as, and the
// per-byte steps the reader thread runs for every byte it reads.
#pragma once

#include <cstdint>

// Receiver command values.
const int kCommandNormal = 0x12;    // start-up, keys '0' and '1'
const int kCommandKey2 = 0x13;
const int kCommandKey3 = 0x14;
const int kCommandShutdown = 0x00;

// Formats "#43-%02X\n" with `value`; returns its length.
int formatReceiverCommand(int value, char* out, int size);

// The command value typed character `ch` sends, or -1 when it sends none.
int receiverCommandForKey(int ch);

// The path CreateFile must be given for port `name`: "COM" and digits open
// through the device namespace ("\\.\COM12"), so that COM10 and above work;
// any other name is handed over unchanged.
void serialDevicePath(const char* name, char* out, int size);

// Runs the per-byte steps for the bytes of one read from the receiver, in
// order: raw forward upstream (when the server asked for raw bytes; the
// bytes of one read go as one piece), then for each byte the decoder and
// its record line. Reader thread only.
void handleReceivedBytes(const uint8_t* data, int length);
