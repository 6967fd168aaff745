// The pipeline's steps for one read. Decoded lines to send wait in
// app.pipeline until the read is handled and then go upstream as one piece:
// one hand-over, one decision under the send lock and one send per read
// instead of one per line, which under Wine costs more than the decoding
// itself. Each line is still decided and sent whole, in order, under the
// send lock: by the reader itself when the outbox is empty and the lock is
// free at once (one send that waits for nothing), else by the sender thread
// from the outbox. The reader never waits for the lock or the server.
#include "source/pipeline.h"

#include <cstring>

#include "app/app_state.h"
#include "feed/feed.h"
#include "platform/os.h"
#include "source/source.h"
#include "upstream/send.h"
#include "receiver/decoder.h"
#include "receiver/display.h"
#include "receiver/line_forms.h"
#include "record/record_file.h"
#include "upstream/outbox.h"

namespace {

void sendPendingLines() {
    PipelineState& p = app.pipeline;
    if (p.pendingLength == 0) return;
    bool queued = handUpstream(p.pendingLines, p.pendingLength, kSendUnlessOriginal, p.pendingCount);
    countOwn(queued ? app.counters.linesQueued : app.counters.linesDropped, p.pendingCount);
    p.pendingLength = 0;
    p.pendingCount = 0;
}

void addPendingLine(const DecodedLine& line) {
    PipelineState& p = app.pipeline;
    if (p.pendingLength + line.length > kPendingLinesSize) sendPendingLines();
    std::memcpy(p.pendingLines + p.pendingLength, line.text, line.length);
    p.pendingLength += line.length;
    ++p.pendingCount;
}

void countLineKind(int kind) {
    StationCounters& c = app.counters;
    if (kind == '1')
        countOwn(c.recordsModeAC);
    else if (kind == '2')
        countOwn(c.recordsModeSShort);
    else if (kind == '3')
        countOwn(c.recordsModeSLong);
    else
        countOwn(c.textLines);
}

// A decoder's keep-alive on a quiet TCP connection is not receiver data.
bool isSourceKeepAlive(const DecodedLine& line) {
    return app.source.kind.load(std::memory_order_relaxed) == kSourceTcp && isKeepAliveLine(line.text);
}

// A decoded line goes upstream (unless below the threshold) and to the window.
void decodeByte(uint8_t byte, DecodedLine& line) {
    int result = decodeReceiverByte(byte, &line);
    if (result == kNoLine) return;
    countOwn(app.counters.recordBytes, static_cast<uint64_t>(line.streamBytes));
    if (isSourceKeepAlive(line)) return;
    countLineKind(line.kind);
    if (result == kLineToSend)
        addPendingLine(line);
    else
        countOwn(app.counters.linesBelowThreshold);
    offerDisplayLine(line.text);
}

}  // namespace

void handleReceivedBytes(const uint8_t* data, int length) {
    countOwn(app.counters.bytesReceived, static_cast<uint64_t>(length));
    copyToFeed(data, length);
    if (app.outputOriginal.load(std::memory_order_relaxed) != 0) handUpstream(data, length, kSendAlways);
    DecodedLine line;
    for (int i = 0; i < length; ++i) {
        decodeByte(data[i], line);
        appendRecordLine(data[i]);
    }
    sendPendingLines();
}

void startSourceStream() {
    resetDecoder();
    app.pipeline.pendingLength = 0;
    app.pipeline.pendingCount = 0;
}

void handlePlayedBytes(const uint8_t* data, int length) {
    copyToFeed(data, length);
    writeReceiver(data, length);
    sendUpstreamGuarded(data, length, kSendAlways);
}
