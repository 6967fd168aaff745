// What the nine settings dialogs show and do, without the windows: one row
// per dialog (its menu item, template, file, fields and what its OK does),
// the fields they open with (the file's lines or the proposals), the values
// four of them apply on opening, and the values and file their OK stores.
#pragma once

#include "app/app_state.h"

enum SettingsDialog {
    kDialogSerial,      // "init.ini": port name, rate
    kDialogUpstream,    // "initmkp2.ini": port, host
    kDialogPoint,       // "point.ini": latitude, longitude in degrees
    kDialogName,        // "name.ini": receiver name
    kDialogPeriod,      // "time.ini": compression period
    kDialogThreshold,   // "porog.ini": signal-level threshold
    kDialogFrequency,   // "frequency.ini": receiver clock frequency
    kDialogTcpSource,   // "tcpsource.ini": the receiver's TCP port (0: serial port), host
    kDialogServer,      // "server.ini": the feed server's port (0: none), listening address
};

const int kDialogCount = 9;

// What a dialog's OK does.
enum DialogOk {
    kOkAppliesValues,   // confirmSettingsDialog applies the fields and writes the file
    kOkReopensSource,   // writes the file, closes the source and opens it anew (config/apply_settings.cpp)
    kOkRestartsServer,  // confirmSettingsDialog applies and writes; then the feed server starts anew
};

struct DialogRow {
    int menuCommand;              // the menu item that opens it (resources/ids.h)
    const wchar_t* templateName;  // its dialog template in the resources
    const char* fileName;         // the settings file it shows and writes
    int fieldCount;               // its edit fields, IDC_FIELD_FIRST on
    DialogOk ok;                  // what its OK does
};

// Indexed by SettingsDialog.
extern const DialogRow kDialogRows[kDialogCount];

// The dialog that menu command `id` opens, or -1.
int dialogForMenuCommand(int id);

struct DialogFields {
    char text[2][kTextSize];   // the edit fields, first and second, code page 1251
    int count;                 // how many fields the dialog has
};

// Fills `fields` as the dialog opens, and applies what its opening applies.
// A file shorter than its format shows the current value where a line is
// missing and applies nothing for it.
void openSettingsDialog(SettingsDialog dialog, DialogFields* fields);

// OK of every dialog but the source dialogs: applies the texts (each cut to
// 255 characters) and writes the dialog's file, in the dialog's order.
void confirmSettingsDialog(SettingsDialog dialog, DialogFields* fields);

// A source dialog's OK (serial port, TCP source), its two file and settings
// steps, with the source closed between them when it must be reopened:
// writes the dialog's file, then takes the new values.
void writeSourceSettingsFile(SettingsDialog dialog, const DialogFields* fields);
void storeSourceSettings(SettingsDialog dialog, const DialogFields* fields);

// Whether a source dialog's OK closes the source and opens it anew: the TCP
// source dialog always does (it may switch between the two sources); the
// serial dialog only while the receiver is on the serial port, and while it
// is on TCP only saves its values.
int sourceDialogReopens(SettingsDialog dialog);

// Main loop's Tab for the coordinates dialog opened last, whose cycle is at
// `*step` (0 as it opens, -1 once it is closed): the control the focus moves
// to next (second field, OK, Cancel, first field in turn), with `*step`
// advanced, or 0 when no coordinates dialog is being cycled (the Tab is not
// taken then).
int nextCoordinateFocus(int32_t* step);
