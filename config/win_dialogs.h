// The nine settings dialogs (modeless), opened from the main menu, and the
// Tab cycling the main loop hands to the coordinates dialog.
#pragma once

#include "config/settings_dialogs.h"

// Opens a new instance of the dialog, owned by the main window.
void openSettingsDialogWindow(SettingsDialog dialog);

// Tab typed in any window of the program: 1 when the coordinates dialog took it.
int cycleDialogFocus();
