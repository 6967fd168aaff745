// The receiver's source: which one the settings name (the serial port of
// "init.ini", or the TCP connection of "tcpsource.ini" when its port is not
// 0), opening it with its reader, writing to it, closing it, and what the
// window shows of it. Main thread, but for writeOpenSource.
#pragma once

#include <cstdint>

// Opens the source and starts its reader; its line and the tray show the
// outcome. 1 when the source is open.
int openReceiverSource();

// Closes the source; its reader closes the device and ends by itself.
void closeReceiverSource();

// Writes bytes to the receiver through whichever source is open (nothing
// when none is): the one place that picks it, for the commands, the
// start-up and shutdown sequences and playback. 1 when written whole. Any
// thread.
int writeReceiver(const uint8_t* data, int length);

// A source's reader posted a change (the TCP connection, or the serial port
// lost or back): the source's line, the tray, the start commands of a
// text-mode receiver on a new connection or a returned port, and the port's
// failure notice withdrawn once the port is open.
void onSourceChanged();

// Start-up's failure notice, asked for through the main loop so that
// start-up goes on behind it (the upstream link connects while it shows);
// nothing when the port opened meanwhile.
void onPortFailedAtStart();

// Waits until the last source's reader has ended, serving what other
// threads ask of the main thread meanwhile.
void waitForSourceReaderToEnd();

// Shows the source's line as it is now.
void refreshSourceLine();
