// The upstream threads' rules, as predicates for debug builds' asserts: the
// main thread never waits for the send lock (it would stall the window
// behind a slow server); only the sender thread sends the outbox; and a
// reader takes the send lock only without waiting, and under it sends only
// what needs no wait (one non-blocking send, or an append to the pending
// batch), never anything that could retry or sleep: a slow server must
// never hold it up. The first two hold trivially until the thread they name
// has been noted at its start, so code run outside the real threads (unit
// tests, benchmarks) is not judged.
#pragma once

// The main thread notes itself before it starts the upstream threads.
void noteMainThread();
// The sender thread notes itself as it starts.
void noteSenderThread();

// 1 unless the calling thread is the main thread.
int offMainThread();
// 1 when the calling thread is the sender (or no sender has started).
int onSenderThread();

// A reader's own send (upstream/outbox.cpp) marks its span on its thread:
// inside it nothing may wait for the send lock, retry or sleep.
void beginReaderSend();
void endReaderSend();
// 1 unless the calling thread is inside a reader's own send.
int outsideReaderSend();
