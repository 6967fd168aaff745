// Upstream data sends. Every data send happens on the serial reader or the
// playback thread while it holds the upstream send lock; the main thread and
// the handshake never take it.
#include "upstream/send.h"

#include "platform/seam.h"

namespace {
const uint32_t kSendLockWait = 5000;
const int kSendTries = 16;
const uint32_t kRetryPause = 300;
}  // namespace

int sendUpstreamGuarded(const uint8_t* data, int length, SendGate gate) {
    if (!waitUpstreamSendLock(kSendLockWait)) return 0;
    int sent = 0;
    bool gateOpen = gate == kSendAlways || app.outputOriginal.load() == 0;
    if (app.link.state.load() == kLinkUp && gateOpen) {
        sendUpstream(app.link.socket.load(), data, length);
        sent = 1;
    }
    releaseUpstreamSendLock();
    return sent;
}

int sendUpstream(SocketId socket, const uint8_t* data, int length) {
    return sendWithRetry(socket, data, length);
}

int sendWithRetry(SocketId socket, const uint8_t* data, int length) {
    int count = 0;
    for (;;) {
        int result = sendOnSocket(socket, data, length);
        if (result == length) return count;
        if (result > 0 && result < length) {
            data += result;
            length -= result;
        }
        if (++count >= kSendTries) return count;
        sleepMilliseconds(kRetryPause);
        if (socket == kNoSocket) return count;
    }
}

void advanceBatchClock() {
    if (app.settings.compressEnabled.load(std::memory_order_relaxed) != 0) ++app.batch.batchClock;
}
