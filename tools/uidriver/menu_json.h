// The one menu walker: turns an HMENU into a JSON array of items. The driver
// uses it on menus loaded from the exe's resources, uihook.dll on the live
// menus inside the program, so both report a menu in the same form.
#pragma once

#include <windows.h>

#include "tools/uidriver/json.h"

namespace uidriver {

// Each item is {"text","id","separator","grayed","checked","default"[,"popup"]};
// submenus nest under "popup" down to a fixed depth. Item texts are read into
// TEXTMAX UTF-16 units, terminator included, and cut there.
void writeMenuItems(JsonWriter& json, HMENU menu, int textMax);

}  // namespace uidriver
