// The serial port's loss and return, the part that needs no OS: which of
// the reader's passes count as failing, when a run of them means the device
// is gone, and what a loss and a return do to the decoder, the source's
// state and the window. The reader thread (serial/serial_reader.cpp) calls these.
#pragma once

#include <cstdint>

// How one pass of the reader went.
enum PortPass {
    kPassDelivered = 0,   // bytes arrived
    kPassQuiet = 1,       // the read waited out its time-out: a silent receiver
    kPassFailed = 2,      // the status query or the read failed, or the read came back empty at once
};

// A read that returns empty sooner than this did not wait for the line.
const uint32_t kReadWaitedMs = 70;
// A run of failing passes this long means the device is gone.
const uint32_t kPortLossMs = 1000;
// A lost port is tried again this often.
const uint32_t kPortRetryMs = 2000;

// What a pass was, from the status query's and the read's success, the
// bytes delivered and the time the read took.
int classifyPortPass(bool statusOk, bool readOk, uint32_t delivered, uint32_t readMs);

// Starts watching a port just opened. Reader thread.
void startPortWatch();

// Counts one pass; 1 when the port is now lost (a run of failing passes
// has lasted kPortLossMs). Reader thread.
int notePortPass(int pass);

// The port was lost (its handle is already given up): what the decoder was
// collecting is dropped, and the window is asked to show the loss. Reader thread.
void onSerialPortLost();

// The lost port opened again: the window is asked to show it and to greet
// a text-mode receiver. Reader thread.
void onSerialPortReturned();
