// What the seven settings dialogs show and do, without the windows: the
// fields they open with (the file's lines or the proposals), the values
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
};

struct DialogFields {
    char text[2][kTextSize];   // the edit fields 1000 and 1001, code page 1251
    int count;                 // how many fields the dialog has
};

// Fills `fields` as the dialog opens, and applies what its opening applies.
// A file shorter than its format shows the current value where a line is
// missing and applies nothing for it.
void openSettingsDialog(SettingsDialog dialog, DialogFields* fields);

// OK of every dialog but the serial port's: applies the texts (each cut to
// 255 characters) and writes the dialog's file, in the dialog's order.
void confirmSettingsDialog(SettingsDialog dialog, DialogFields* fields);

// Serial port dialog's OK, its two file and settings steps (the port is
// closed between them): writes "init.ini", then takes the new port name
// and rate.
void writeSerialSettingsFile(const DialogFields* fields);
void storeSerialSettings(const DialogFields* fields);

// Main loop's Tab for the coordinates dialog opened last: the control the
// focus moves to next (1001, OK, Cancel, 1000 in turn), or 0 when no
// coordinates dialog is being cycled (the Tab is not taken then).
int nextCoordinateFocus();
