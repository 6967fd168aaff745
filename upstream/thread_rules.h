// The upstream threads' rules, as predicates for debug builds' asserts: the
// main thread never waits for the send lock (it would stall the window
// behind a slow server), and only the sender thread sends the outbox. Each
// holds trivially until the thread it names has been noted at its start, so
// code run outside the real threads (unit tests, benchmarks) is not judged.
#pragma once

// The main thread notes itself before it starts the upstream threads.
void noteMainThread();
// The sender thread notes itself as it starts.
void noteSenderThread();

// 1 unless the calling thread is the main thread.
int offMainThread();
// 1 when the calling thread is the sender (or no sender has started).
int onSenderThread();
