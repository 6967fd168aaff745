// The upstream link's Windows half: Windows Sockets, the connector thread
// and its connection attempts, and the sender thread of the outbox.
#pragma once

// Starts the connector thread.
void startConnector();
// Stops the connector thread: asks it to end, aborts a connection attempt
// it is blocked in, and waits a bounded time.
void stopConnector();

// The UpstreamEvent of a Windows Sockets event code (FD_READ, FD_CLOSE, ...).
int upstreamEventOf(int networkEvent);

// Starts and stops the sender thread, which sends what the outbox holds.
void startUpstreamSender();
void stopUpstreamSender();
// Wakes the sender (wakeUpstreamSender's body); any thread.
void signalUpstreamSender();
