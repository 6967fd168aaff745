// The receiver's source, Windows half: opening the source the settings name
// (the serial port, or a TCP connection) with its reader, the tray icon and
// the further line that show its state, writing to it, and closing it.
// Main thread, but for writeOpenSource.
#pragma once

#include <cstdint>

// Opens the source and starts its reader; the tray icon shows the outcome.
// 1 when the source is open.
int openReceiverSource();

// Closes the source; its reader closes the device and ends by itself.
void closeReceiverSource();

// Writes bytes to the open source, whole (writeReceiver's body); 1 when
// written. Any thread.
int writeOpenSource(const uint8_t* data, int length);

// A source's reader posted a change (the TCP connection, or the serial port
// lost or back): the further line, the tray icon, the start commands of a
// text-mode receiver on a new connection or a returned port, and the port's
// failure box closed once the port is open.
void onSourceChanged();

// Shows `text` in a message box captioned with the port name, which closes
// by itself when the port opens meanwhile. Main thread; returns when closed.
void showPortFailureBox(const char* text);

// Start-up's failure box, posted so that start-up goes on behind it (the
// upstream link connects while it is shown); nothing when the port opened
// meanwhile.
void onPortFailedAtStart();

// Waits until the last source's reader has ended, serving the messages that
// other threads send to the main thread's windows meanwhile (a reader
// setting a line would otherwise wait for the main thread while the main
// thread waits for it).
void waitForSourceReaderToEnd();
