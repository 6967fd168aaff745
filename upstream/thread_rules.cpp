// The identities behind the upstream threads' rules (thread_rules.h). The
// checks themselves are asserts at the call sites, so a release build pays
// nothing for them on the send path but the reader's mark of its own send:
// one store to a thread-local flag each way.
#include "upstream/thread_rules.h"

#include "app/app_state.h"
#include "platform/os.h"

namespace {

thread_local int inReaderSend = 0;   // the calling thread is inside a reader's own send

}  // namespace

void noteMainThread() { app.upstreamThreads.mainThreadId = currentThreadId(); }

void noteSenderThread() { app.upstreamThreads.senderThreadId = currentThreadId(); }

int offMainThread() {
    uint64_t main = app.upstreamThreads.mainThreadId.load();
    return main == 0 || currentThreadId() != main;
}

int onSenderThread() {
    uint64_t sender = app.upstreamThreads.senderThreadId.load();
    return sender == 0 || currentThreadId() == sender;
}

void beginReaderSend() { inReaderSend = 1; }

void endReaderSend() { inReaderSend = 0; }

int outsideReaderSend() { return !inReaderSend; }
