// The status page's start and stop in the program's run. A failure to
// listen is said on the bottom line (the daemon's output), once for each
// start; the relay itself never depends on the page.
#include "http/page_service.h"

#include <cstdio>
#include <cstring>

#include "app/app_state.h"
#include "app/texts.h"
#include "http/status_server.h"
#include "platform/status_sink.h"

void startStatusPage() {
    int port = app.settings.httpPort.load();
    if (port == 0) return;
    char host[kTextSize];
    copyTextLocked(app.settings.textLock, host, sizeof host, app.settings.httpHost);
    char line[kTextSize + 96];
    if (openStatusServer(host, static_cast<uint16_t>(port))) {
        app.statusPageServing = 1;
        char address[kTextSize + 2];   // an IPv6 address in brackets, as a URL has it
        std::snprintf(address, sizeof address, std::strchr(host, ':') ? "[%.*s]" : "%.*s", kTextSize - 1, host);
        std::snprintf(line, sizeof line, kTextStatusPageListening, address, port);
        showEvent(line);
        return;
    }
    std::snprintf(line, sizeof line, kTextStatusPageBindFailed, port);
    showNoticeLine(line);
}

void stopStatusPage() {
    if (!app.statusPageServing) return;
    closeStatusServer();
    app.statusPageServing = 0;
}

void restartStatusPage() {
    stopStatusPage();
    startStatusPage();
}
