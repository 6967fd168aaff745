// Settings dialogs' values and files. Main thread only; the texts that other
// threads copy (the hosts, the name) are replaced under their text lock.
#include "config/settings_dialogs.h"

#include <cstdio>
#include <cstring>

#include "config/settings.h"
#include "resources/ids.h"
#include "upstream/link.h"

// Indexed by SettingsDialog, so the rows must stay in the enum's order. fieldCount is the number
// of lines read and written for the file, and it must not exceed the two texts of DialogFields.
const DialogRow kDialogRows[kDialogCount] = {
    {IDM_SERIAL_DIALOG, L"IDD_DIALOG1", "init.ini", 2, kOkReopensSource},
    {IDM_UPSTREAM_DIALOG, L"IDD_DIALOG9", "initmkp2.ini", 2, kOkAppliesValues},
    {IDM_POINT_DIALOG, L"IDD_DIALOG3", "point.ini", 2, kOkAppliesValues},
    {IDM_NAME_DIALOG, L"IDD_DIALOG4", "name.ini", 1, kOkAppliesValues},
    {IDM_PERIOD_DIALOG, L"IDD_DIALOG_TIMECOMPRESS", "time.ini", 1, kOkAppliesValues},
    {IDM_THRESHOLD_DIALOG, L"IDD_DIALOG_POROG", "porog.ini", 1, kOkAppliesValues},
    {IDM_FREQUENCY_DIALOG, L"IDD_DIALOG_FREQ", "frequency.ini", 1, kOkAppliesValues},
    {IDM_TCP_SOURCE_DIALOG, L"IDD_DIALOG_TCPSOURCE", "tcpsource.ini", 2, kOkReopensSource},
    {IDM_SERVER_DIALOG, L"IDD_DIALOG_SERVER", "server.ini", 2, kOkRestartsServer},
};

namespace {

// snprintf cuts the text to kTextSize-1 bytes and always terminates the field.
void setField(DialogFields* fields, int index, const char* text) {
    std::snprintf(fields->text[index], kTextSize, "%s", text);
}

// Taking long long lets a uint16_t port and the uint32_t-cast frequency print without a sign
// change.
void setNumberField(DialogFields* fields, int index, long long value) {
    std::snprintf(fields->text[index], kTextSize, "%lld", value);
}

// A port and the host the connector or a thread copies under the text lock.
void setPortAndHostFields(DialogFields* fields, uint16_t port, const char* host) {
    setNumberField(fields, 0, port);
    // The host is read under the text lock because other threads replace or copy these texts under
    // that lock.
    copyTextLocked(app.settings.textLock, fields->text[1], kTextSize, host);
}

// Turns seconds of arc into degrees with six decimals. For example, 201501 / 3600 gives
// "55.972500".
void setDegreesField(DialogFields* fields, int index, double seconds) {
    std::snprintf(fields->text[index], kTextSize, "%.6f", seconds / 3600.0);
}

// The values in use now, shown where a file has no line.
void fillCurrentValues(SettingsDialog dialog, DialogFields* fields) {
    // These values are filled before the file is read. readSettingLines overwrites only the rows
    // it gets, so a line the file lacks keeps showing the value in use.
    const Settings& s = app.settings;
    switch (dialog) {
        case kDialogSerial: setField(fields, 0, s.comPortName); setField(fields, 1, s.comBaudText); break;
        case kDialogUpstream: setPortAndHostFields(fields, s.upstreamPort.load(), s.upstreamHost); break;
        case kDialogPoint: setDegreesField(fields, 0, s.latitudeSec); setDegreesField(fields, 1, s.longitudeSec); break;
        case kDialogName: copyTextLocked(app.settings.textLock, fields->text[0], kTextSize, s.receiverName); break;
        case kDialogPeriod: setNumberField(fields, 0, s.compressPeriod.load()); break;
        case kDialogThreshold: setNumberField(fields, 0, s.levelThreshold.load()); break;
        case kDialogFrequency: setNumberField(fields, 0, static_cast<uint32_t>(s.timerFrequency.load())); break;
        case kDialogTcpSource: setPortAndHostFields(fields, s.tcpSourcePort.load(), s.tcpSourceHost); break;
        case kDialogServer: setPortAndHostFields(fields, s.serverPort.load(), s.serverHost); break;
    }
}

// What the dialog offers when its file is missing.
void fillProposals(SettingsDialog dialog, DialogFields* fields) {
    // The three port-and-host dialogs propose what is in use. The serial dialog proposes
    // kProposedComBaudText rather than the built-in rate.
    switch (dialog) {
        case kDialogSerial:
            setField(fields, 0, kDefaultComPortName);
            setField(fields, 1, kProposedComBaudText);
            break;
        case kDialogUpstream:
        case kDialogTcpSource:
        case kDialogServer: fillCurrentValues(dialog, fields); break;
        case kDialogPoint:
            setDegreesField(fields, 0, kBuiltInLatitudeSec);
            setDegreesField(fields, 1, kBuiltInLongitudeSec);
            break;
        case kDialogName: setField(fields, 0, kDefaultReceiverName); break;
        case kDialogPeriod: setNumberField(fields, 0, kDefaultCompressPeriod); break;
        case kDialogThreshold: setNumberField(fields, 0, kDefaultLevelThreshold); break;
        case kDialogFrequency: setNumberField(fields, 0, kDefaultTimerFrequency); break;
    }
}

// Four dialogs apply their file's value as they open.
void applyOnOpening(SettingsDialog dialog, DialogFields* fields) {
    const char* line = fields->text[0];
    switch (dialog) {
        case kDialogName:
            copyTextLocked(app.settings.textLock, app.settings.receiverName, kTextSize, line);
            break;
        case kDialogPeriod: app.settings.compressPeriod = parseDecimalInt(line); break;
        case kDialogThreshold: {
            int32_t threshold = parseDecimalInt(line);
            // For example, a file line "300" puts 50 in use and in the field, but the file still
            // holds 300 until OK writes it.
            if (threshold < 0 || threshold > 255) {   // corrected in use and on show, not in the file
                threshold = kDefaultLevelThreshold;
                setNumberField(fields, 0, threshold);
            }
            app.settings.levelThreshold = threshold;
            break;
        }
        case kDialogFrequency: app.settings.timerFrequency = parseDecimalInt(line); break;
        default: break;
    }
}

void writeDialogFile(SettingsDialog dialog, const DialogFields* fields) {
    // For a one-field dialog, fieldCount is 1, so only texts[0] is written.
    const char* texts[2] = {fields->text[0], fields->text[1]};
    writeSettingLines(kDialogRows[dialog].fileName, texts, kDialogRows[dialog].fieldCount);
}

}  // namespace

int dialogForMenuCommand(int id) {
    // This is a linear search over the nine rows, and the index found doubles as the
    // SettingsDialog value.
    for (int dialog = 0; dialog < kDialogCount; ++dialog)
        if (kDialogRows[dialog].menuCommand == id) return dialog;
    return -1;
}

void openSettingsDialog(SettingsDialog dialog, DialogFields* fields) {
    // Zeroing the fields first keeps an unused second field empty and terminated.
    std::memset(fields, 0, sizeof *fields);
    fields->count = kDialogRows[dialog].fieldCount;
    fillCurrentValues(dialog, fields);
    int read = readSettingLines(kDialogRows[dialog].fileName, fields->text, fields->count);
    // If the file cannot be opened (-1), every field gets the proposal. An empty file (0) keeps
    // the current values and applies nothing.
    if (read < 0) {
        fillProposals(dialog, fields);
        return;
    }
    if (read >= 1) applyOnOpening(dialog, fields);
}

void confirmSettingsDialog(SettingsDialog dialog, DialogFields* fields) {
    // This forces termination in case the reader filled the whole buffer, keeping at most 255
    // characters.
    for (auto& text : fields->text) text[kTextSize - 1] = '\0';   // 255 characters at most
    const char* first = fields->text[0];
    switch (dialog) {
        case kDialogName: copyTextLocked(app.settings.textLock, app.settings.receiverName, kTextSize, first); break;
        case kDialogPeriod: app.settings.compressPeriod = parseDecimalInt(first); break;
        case kDialogThreshold: app.settings.levelThreshold = parseDecimalInt(first); break;
        case kDialogFrequency:
            app.settings.timerFrequency = parseDecimalInt(first);
            app.relTimeBaseValid = 0;
            break;
        case kDialogPoint:
            app.settings.latitudeSec = parseDecimalDouble(first) * 3600.0;
            app.settings.longitudeSec = parseDecimalDouble(fields->text[1]) * 3600.0;
            break;
        case kDialogUpstream:
            // The upstream file is written before the values change. dropUpstreamLink then breaks
            // the link so the connector reconnects with the new port and host. The early return
            // avoids a second write.
            writeDialogFile(dialog, fields);
            app.settings.upstreamPort = portNumberOf(first);
            copyTextLocked(app.settings.textLock, app.settings.upstreamHost, kTextSize, fields->text[1]);
            dropUpstreamLink();
            return;
        case kDialogServer:
            // The new port and address only take effect when the caller restarts the feed server
            // after this returns.
            app.settings.serverPort = portNumberOf(first);
            copyTextLocked(app.settings.textLock, app.settings.serverHost, kTextSize, fields->text[1]);
            break;
        case kDialogSerial:
        // Source dialogs write and store through writeSourceSettingsFile and storeSourceSettings,
        // around the source's reopening, so nothing is done here.
        case kDialogTcpSource: return;
    }
    // This is reached by the name, period, threshold, frequency, point and server dialogs, after
    // their values are applied.
    writeDialogFile(dialog, fields);
}

void writeSourceSettingsFile(SettingsDialog dialog, const DialogFields* fields) { writeDialogFile(dialog, fields); }

void storeSourceSettings(SettingsDialog dialog, const DialogFields* fields) {
    // The serial dialog takes both texts as they are. Any other dialog passed here is treated as
    // the TCP source dialog.
    if (dialog == kDialogSerial) {
        copyTextLocked(app.settings.textLock, app.settings.comPortName, kTextSize, fields->text[0]);
        copyTextLocked(app.settings.textLock, app.settings.comBaudText, kTextSize, fields->text[1]);
        return;
    }
    app.settings.tcpSourcePort = portNumberOf(fields->text[0]);
    copyTextLocked(app.settings.textLock, app.settings.tcpSourceHost, kTextSize, fields->text[1]);
}

int sourceDialogReopens(SettingsDialog dialog) {
    // A tcpSourcePort of 0 means the receiver is on the serial port, so the serial dialog reopens
    // the source only then.
    return dialog == kDialogTcpSource || app.settings.tcpSourcePort.load() == 0;
}

int nextCoordinateFocus(int32_t* step) {
    static const int kOrder[] = {IDC_FIELD_SECOND, IDC_BUTTON_OK, IDC_BUTTON_CANCEL, IDC_FIELD_FIRST};
    int current = *step;
    // A step of -1 (dialog closed) or out of range leaves `*step` untouched and returns 0.
    if (current < 0 || current > 3) return 0;
    *step = (current + 1) % 4;
    return kOrder[current];
}
