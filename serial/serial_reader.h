// The receiver's serial port: open, close, write, and the reader thread
// that hands what it reads to the pipeline, tells a lost device and tries
// it again. Every decision is here; the device calls are the platform's
// (serial/serial_device.h).
#pragma once

#include <cstdint>

// Opens and configures the port; 1 when open. The caller then starts the
// reader whether it opened or not: a reader without a port tries it again
// every two seconds. Main thread, while no reader runs.
int openSerialPort(const char* name);
// Empties the port handle and stops the retries; the reader closes the
// device and ends within one read time-out.
int closeSerialPort();
// One synchronous write; 1 when the driver took it whole. Without an open
// port nothing is sent.
int writeSerialPort(const void* data, uint32_t length);
// Starts the reader thread for the port just opened, or for a port that
// could not be opened (it retries); 1 when it reads an open port. 0 without
// a reader: the lock or the stop signal could not be made, or the thread
// could not be started (the port is then closed here).
int startSerialReader();
