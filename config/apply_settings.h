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
