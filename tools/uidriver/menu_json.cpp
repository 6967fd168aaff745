// The menu walker shared by uidriver.exe and uihook.dll. A submenu's own id
// is reported as 0: what the tests send is the id of a command item.
#include "tools/uidriver/menu_json.h"

#include <vector>

namespace uidriver {
namespace {

const int kMenuDepthMax = 8;

void writeMenu(JsonWriter& json, HMENU menu, int textMax, int depth);

// An item the system will not describe is written as a separator.
void writeMenuItem(JsonWriter& json, HMENU menu, int position, int textMax, int depth)
{
    std::vector<wchar_t> text(static_cast<size_t>(textMax), L'\0');
    MENUITEMINFOW item{};
    item.cbSize = sizeof(item);
    item.fMask = MIIM_STRING | MIIM_ID | MIIM_SUBMENU | MIIM_FTYPE | MIIM_STATE;
    item.dwTypeData = text.data();
    item.cch = static_cast<UINT>(textMax - 1);
    if (!GetMenuItemInfoW(menu, static_cast<UINT>(position), TRUE, &item)) item.fType = MFT_SEPARATOR;
    text[textMax - 1] = L'\0';
    bool separator = (item.fType & MFT_SEPARATOR) != 0;
    json.beginObject();
    json.key("text"); json.string(separator ? std::wstring() : std::wstring(text.data()));
    json.key("id"); json.number(item.hSubMenu ? 0 : static_cast<long long>(item.wID));
    json.key("separator"); json.boolean(separator);
    json.key("grayed"); json.boolean((item.fState & MFS_GRAYED) != 0);
    json.key("checked"); json.boolean((item.fState & MFS_CHECKED) != 0);
    json.key("default"); json.boolean((item.fState & MFS_DEFAULT) != 0);
    if (item.hSubMenu && depth < kMenuDepthMax) {
        json.key("popup");
        writeMenu(json, item.hSubMenu, textMax, depth + 1);
    }
    json.endObject();
}

void writeMenu(JsonWriter& json, HMENU menu, int textMax, int depth)
{
    json.beginArray();
    int count = GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i) writeMenuItem(json, menu, i, textMax, depth);
    json.endArray();
}

}  // namespace

void writeMenuItems(JsonWriter& json, HMENU menu, int textMax)
{
    writeMenu(json, menu, textMax, 0);
}

}  // namespace uidriver
