// TCP source states. The source thread changes the state and its text and
// asks the main thread, by a posted message, to show them: the thread that
// reads the receiver never waits for the main thread.
#include "tcpsource/tcp_source.h"

#include <cstdio>

#include "app/app_state.h"
#include "app/status_text.h"
#include "app/texts.h"
#include "platform/main_loop.h"
#include "source/pipeline.h"

namespace {

void setSourceState(int state, const char* text) {
    copyTextLocked(app.source.statusLock, app.source.statusText, sizeof app.source.statusText, text);
    app.source.state = state;
    requestSourceRefresh();
}

}  // namespace

void onSourceConnected(const char* address) {
    countShared(app.counters.sourceOpens);
    startSourceStream();
    char text[kTextSize];
    formatConnectedText(address, text, sizeof text);
    setSourceState(kSourceConnected, text);
}

void onSourceNameFailed(const char* host) {
    char text[kTextSize];
    formatHostError(host, text, sizeof text);
    setSourceState(kSourceDown, text);
}

void onSourceConnectFailed() { setSourceState(kSourceDown, kStatusConnectFailed); }

void onSourceClosed() {
    countShared(app.counters.tcpSourceBreaks);
    setSourceState(kSourceDown, kStatusLinkBroken);
}

int formatSourceLine(char* out, int size) {
    if (app.source.kind.load() != kSourceTcp) {
        if (app.source.state.load() == kSourceDown) {
            char port[kTextSize];   // the status page's thread formats the line too
            copyTextLocked(app.settings.textLock, port, sizeof port, app.settings.comPortName);
            return std::snprintf(out, size, kTextSourcePortFormat, port, kTextPortLost);
        }
        if (size > 0) out[0] = '\0';
        return 0;
    }
    char status[kTextSize];
    copyTextLocked(app.source.statusLock, status, sizeof status, app.source.statusText);
    return std::snprintf(out, size, kTextSourceStatusFormat, static_cast<int>(app.settings.tcpSourcePort.load()),
                         status);
}

int sourceTrayState() { return app.source.state.load() == kSourceConnected ? kTraySourceOpen : kTraySourceDown; }
