// The status page's facts. The lines are formatted by the same functions
// that fill the window, each copying what it reads under its lock. The
// serial port's line is empty in the window while the port is open; the
// page names the open port instead, as the daemon's log does.
#include "http/page_facts.h"

#include <cstdio>

#include "app/app_state.h"
#include "app/texts.h"
#include "feed/feed.h"
#include "stats/stats.h"
#include "stats/stats_view.h"
#include "tcpsource/tcp_source.h"
#include "upstream/link.h"
#include "version.h"

namespace {

void gatherSourceLine(PageFacts* facts) {
    formatSourceLine(facts->sourceLine, sizeof facts->sourceLine);
    if (facts->sourceLine[0] || app.source.kind.load() != kSourceSerial || !app.portHandle.load()) return;
    char port[kTextSize];
    copyTextLocked(app.settings.textLock, port, sizeof port, app.settings.comPortName);
    std::snprintf(facts->sourceLine, sizeof facts->sourceLine, kTextPortOpenFormat, port);
}

}  // namespace

void gatherPageFacts(PageFacts* facts) {
    copyTextLocked(app.settings.textLock, facts->name, sizeof facts->name, app.settings.receiverName);
    std::snprintf(facts->version, sizeof facts->version, "%s", SKYRELAY_VERSION);
    formatStatusLine(facts->statusLine, sizeof facts->statusLine);
    gatherSourceLine(facts);
    formatServerLine(facts->serverLine, sizeof facts->serverLine);
    if (formatStatsJson(facts->statsJson, sizeof facts->statsJson, 1) <= 0) facts->statsJson[0] = '\0';
    plotStatsHistory(kPlotWidth, kPlotHeight, &facts->plot);
}
