// The settings reload. The files are read into a record of their own first,
// so nothing changes in app.settings until it is compared and applied in
// the order the running threads need: a source's values only while no
// reader runs, texts the connector and the feed thread copy under their
// lock, and the link broken only once its new values are in place.
#include "config/reload.h"

#include <cstdio>
#include <cstring>

#include "app/app_state.h"
#include "app/texts.h"
#include "config/apply_settings.h"
#include "config/settings.h"
#include "feed/feed_server.h"
#include "http/page_service.h"
#include "platform/status_sink.h"
#include "upstream/link.h"

namespace {

Settings fresh;   // the files as read by the reload; main thread only

const int kChangedSize = 192;

bool differ(const char* a, const char* b) { return std::strcmp(a, b) != 0; }

// Adds `file` to the list of changed files.
void noteChanged(char* changed, const char* file) {
    size_t length = std::strlen(changed);
    std::snprintf(changed + length, kChangedSize - length, "%s%s", length ? " " : "", file);
}

void storeText(char* to, const char* from) { copyTextLocked(app.settings.textLock, to, kTextSize, from); }

// The serial port's and the TCP source's values; the source in use (or the
// one named now) is closed first and opened again after, as the source
// dialogs do. Values of a source neither in use nor named are only taken.
void reloadSource(char* changed) {
    Settings& s = app.settings;
    bool serial = differ(fresh.comPortName, s.comPortName) || differ(fresh.comBaudText, s.comBaudText);
    bool tcp = fresh.tcpSourcePort.load() != s.tcpSourcePort.load() || differ(fresh.tcpSourceHost, s.tcpSourceHost);
    if (serial) noteChanged(changed, "init.ini");
    if (tcp) noteChanged(changed, "tcpsource.ini");
    bool onSerial = s.tcpSourcePort.load() == 0 && fresh.tcpSourcePort.load() == 0;
    bool reopen = tcp || (serial && onSerial);
    if (reopen) closeSourceForNewValues();
    storeText(s.comPortName, fresh.comPortName);
    storeText(s.comBaudText, fresh.comBaudText);
    s.tcpSourcePort = fresh.tcpSourcePort.load();
    storeText(s.tcpSourceHost, fresh.tcpSourceHost);
    if (reopen) openSourceWithNewValues();
}

// Values the upstream link announces or connects with; a new server, or a
// change of compression, breaks the link so that the next connection uses
// them (the form of the data is announced with each connection).
void reloadUpstream(char* changed) {
    Settings& s = app.settings;
    bool server = fresh.upstreamPort.load() != s.upstreamPort.load() || differ(fresh.upstreamHost, s.upstreamHost);
    bool flags = fresh.binaryMode.load() != s.binaryMode.load() ||
                 fresh.compressEnabled.load() != s.compressEnabled.load() ||
                 fresh.noDataDisconnect != s.noDataDisconnect || fresh.noDataLimit != s.noDataLimit;
    bool compress = fresh.compressEnabled.load() != s.compressEnabled.load();
    if (server) noteChanged(changed, "initmkp2.ini");
    if (flags) noteChanged(changed, "BinarComOn.ini");
    if (fresh.latitudeSec != s.latitudeSec || fresh.longitudeSec != s.longitudeSec) noteChanged(changed, "point.ini");
    if (differ(fresh.receiverName, s.receiverName)) noteChanged(changed, "name.ini");
    s.upstreamPort = fresh.upstreamPort.load();
    storeText(s.upstreamHost, fresh.upstreamHost);
    s.binaryMode = fresh.binaryMode.load();
    s.compressEnabled = fresh.compressEnabled.load();
    s.noDataDisconnect = fresh.noDataDisconnect;
    s.noDataLimit = fresh.noDataLimit;
    s.latitudeSec = fresh.latitudeSec;
    s.longitudeSec = fresh.longitudeSec;
    storeText(s.receiverName, fresh.receiverName);
    if (server || compress) dropUpstreamLink();
}

// Values the reader and the senders take as they go.
void reloadValues(char* changed) {
    Settings& s = app.settings;
    if (fresh.levelThreshold.load() != s.levelThreshold.load()) noteChanged(changed, "porog.ini");
    if (fresh.compressPeriod.load() != s.compressPeriod.load()) noteChanged(changed, "time.ini");
    if (fresh.timerFrequency.load() != s.timerFrequency.load()) {
        noteChanged(changed, "frequency.ini");
        app.relTimeBaseValid = 0;   // elapsed times start again at the new rate
    }
    s.levelThreshold = fresh.levelThreshold.load();
    s.compressPeriod = fresh.compressPeriod.load();
    s.timerFrequency = fresh.timerFrequency.load();
}

// A listener's port and address from `file`: taken, and true, when they changed.
bool takeListenerValues(char* changed, const char* file, std::atomic<uint16_t>& port, char* host,
                        const std::atomic<uint16_t>& freshPort, const char* freshHost) {
    if (freshPort.load() == port.load() && !differ(freshHost, host)) return false;
    noteChanged(changed, file);
    port = freshPort.load();
    storeText(host, freshHost);
    return true;
}

void reloadFeedServer(char* changed) {
    Settings& s = app.settings;
    if (takeListenerValues(changed, "server.ini", s.serverPort, s.serverHost, fresh.serverPort, fresh.serverHost))
        restartFeedServer();
}

void reloadStatusPage(char* changed) {
    Settings& s = app.settings;
    if (takeListenerValues(changed, "http.ini", s.httpPort, s.httpHost, fresh.httpPort, fresh.httpHost))
        restartStatusPage();
}

}  // namespace

// A file that is gone now reads as its built-in values, as at start-up.
void reloadSettings() {
    setDefaultSettingsOf(fresh);
    loadSettingsFiles(fresh);
    char changed[kChangedSize] = "";
    reloadSource(changed);
    reloadUpstream(changed);
    reloadValues(changed);
    reloadFeedServer(changed);
    reloadStatusPage(changed);
    char line[kChangedSize + 64];
    if (changed[0])
        std::snprintf(line, sizeof line, kTextSettingsReread, changed);
    else
        std::snprintf(line, sizeof line, "%s", kTextSettingsUnchanged);
    showEvent(line);
}
