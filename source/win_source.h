// The receiver's source, Windows half: opening the source the settings name
// (the serial port today) with its reader, the tray icon that shows whether
// it is open, and closing it. Main thread only.
#pragma once

// Opens the source and starts its reader; the tray icon shows the outcome.
// 1 when the source is open.
int openReceiverSource();

// Closes the source; its reader closes the device and ends by itself.
void closeReceiverSource();

// Waits until the last source's reader has ended, serving the messages that
// other threads send to the main thread's windows meanwhile (a reader
// setting a line would otherwise wait for the main thread while the main
// thread waits for it).
void waitForSourceReaderToEnd();
