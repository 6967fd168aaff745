// The upstream link's two threads: the connector, which about once a second
// connects when the link is not up (and announces the receiver) or looks at
// the link when it is, and the sender, which sends what the readers hand
// over through the outbox. Started and stopped by the main thread.
#pragma once

#include "platform/os.h"

// Start the threads; 1 when running. A thread that cannot start says so in
// the status line. The sender first: without it the connector does not
// start either, so a link that could carry no data is never made. A sender
// without the send lock (`sendLockMade` 0) could send nothing: it is not
// started, and says so.
int startUpstreamSender(int sendLockMade);
int startConnector();

// Stop them (bounded waits); neither closes any socket.
void stopConnector();
void stopUpstreamSender();

// Wakes the sender (wakeUpstreamSender's body); any thread.
void signalUpstreamSender();

// The thread bodies; the argument is unused.
void runConnector(void* argument);
void runSender(void* argument);

// One pass of the connector: closes a retired socket, then connects when
// the link is not up, else looks at the link. Connector thread.
void runConnectorPass(SignalId stop);

// One connection attempt to `host` at the current port, given up when
// `stop` is raised. Connector thread.
void connectUpstream(const char* host, SignalId stop);
