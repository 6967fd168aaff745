// The receiver's serial port: open, close, write, and the reader thread
// that hands what it reads to the pipeline.
#pragma once

#include <cstdint>

// Opens and configures the port; 1 when open (the caller then starts the reader).
int openSerialPort(const char* name);
// Empties the port handle; the reader closes it and ends within one read time-out.
int closeSerialPort();
// One synchronous write; without an open port nothing is sent.
int writeSerialPort(const void* data, uint32_t length);
// Starts the reader thread for the port just opened; 1 on success.
int startSerialReader();
