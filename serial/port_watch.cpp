// The serial port's loss and return: the rule that tells a lost device from
// a silent one, and the state changes either brings. A silent receiver's
// reads wait out their time-out; a device that is gone fails its status
// query or its reads at once (under Wine a pty whose other end closed fails
// ClearCommError with ERROR_NOT_READY while its reads still wait and succeed).
#include "serial/port_watch.h"

#include "app/app_state.h"
#include "platform/main_loop.h"
#include "platform/os.h"
#include "source/pipeline.h"

int classifyPortPass(bool statusOk, bool readOk, uint32_t delivered, uint32_t readMs) {
    if (delivered > 0) return kPassDelivered;   // whatever the status query said, the device works
    if (!statusOk || !readOk) return kPassFailed;
    return readMs >= kReadWaitedMs ? kPassQuiet : kPassFailed;
}

void startPortWatch() {
    app.portWatch.failing = 0;
    app.portWatch.failingSince = 0;
}

int notePortPass(int pass) {
    if (pass != kPassFailed) {
        app.portWatch.failing = 0;
        return 0;
    }
    uint32_t now = monotonicMilliseconds();
    if (!app.portWatch.failing) {
        app.portWatch.failing = 1;
        app.portWatch.failingSince = now;
        return 0;
    }
    return now - app.portWatch.failingSince >= kPortLossMs ? 1 : 0;
}

void onSerialPortLost() {
    countShared(app.counters.serialLosses);
    startSourceStream();
    app.source.state = kSourceDown;
    requestSourceRefresh();
}

void onSerialPortReturned() {
    countShared(app.counters.sourceOpens);
    startPortWatch();
    app.source.connections = app.source.connections.load() + 1;
    app.source.state = kSourceConnected;
    requestSourceRefresh();
}
