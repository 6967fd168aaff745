// What a settings dialog's OK applies, beyond its file: a source dialog
// reopens the receiver's source, the server dialog restarts the feed
// server. The dialogs' windows call it; a settings reload will too.
#pragma once

#include "config/settings_dialogs.h"

// Applies the fields of `dialog`'s OK: takes the values and writes the
// dialog's file in the dialog's order, then reopens or restarts what uses
// them. Main thread; a reopen waits for the old reader serving the main
// loop meanwhile, and a port that cannot be opened is said so.
void applyDialogFields(SettingsDialog dialog, DialogFields* fields);

// The two halves of a source's reopen, around the taking of its new values:
// the source is closed and its reader waited for (no reader ever sees half
// of the values); then the source the settings name now is opened, and a
// port that cannot be opened is said so. Main thread.
void closeSourceForNewValues();
void openSourceWithNewValues();
