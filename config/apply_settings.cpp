// A settings dialog's OK, after its fields are read: the values taken, the
// file written, and what uses them opened anew. A source is closed and its
// reader waited for before the new values are taken, so no reader ever
// sees half of them.
#include "config/apply_settings.h"

#include "app/app_state.h"
#include "app/texts.h"
#include "feed/feed_server.h"
#include "platform/status_sink.h"
#include "source/source.h"
#include "stats/event_log.h"

namespace {

// A source dialog's OK: its file is written; then, unless only the values
// of a source not in use changed, the source is closed, its reader waited
// for, the values taken, and the source named now opened.
void applySourceDialog(SettingsDialog dialog, const DialogFields& fields) {
    writeSourceSettingsFile(dialog, &fields);
    if (!sourceDialogReopens(dialog)) {
        storeSourceSettings(dialog, &fields);
        return;
    }
    closeSourceForNewValues();
    storeSourceSettings(dialog, &fields);
    openSourceWithNewValues();
}

}  // namespace

void closeSourceForNewValues() {
    closeReceiverSource();
    waitForSourceReaderToEnd();
}

// The notice waits for the user while the port is tried again every two
// seconds; it goes by itself when the port opens.
void openSourceWithNewValues() {
    if (openReceiverSource() || app.source.kind.load() == kSourceTcp) return;
    showPortFailure(app.portOpenCount.load() != 0 ? kTextPortOpenFailedAgain : kTextPortOpenFailedFirst);
}

void applyDialogFields(SettingsDialog dialog, DialogFields* fields) {
    logEvent(kEventSettingsChanged, kDialogRows[dialog].fileName);
    if (kDialogRows[dialog].ok == kOkReopensSource) {
        applySourceDialog(dialog, *fields);
        return;
    }
    confirmSettingsDialog(dialog, fields);
    if (kDialogRows[dialog].ok == kOkRestartsServer) restartFeedServer();
}
