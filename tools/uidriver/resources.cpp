// "menu-texts": every menu resource of an exe as the menu walker reports it,
// read from the file without starting the program.
#include "tools/uidriver/resources.h"

#include <vector>

#include "tools/uidriver/commands.h"
#include "tools/uidriver/files.h"
#include "tools/uidriver/menu_json.h"
#include "tools/uidriver/text.h"

namespace uidriver {
namespace {

// Integer ids come out as "#N", the same form toResourceName reads back, so each collected name
// can be loaded again.
std::wstring describeResourceName(LPCWSTR name)
{
    if (!IS_INTRESOURCE(name)) return std::wstring(name);
    return L"#" + std::to_wstring(static_cast<unsigned>(reinterpret_cast<UINT_PTR>(name)));
}

// Loads a menu resource; through the template itself if LoadMenuW refuses a data-file module.
HMENU loadMenuResource(HMODULE module, LPCWSTR name)
{
    HMENU menu = LoadMenuW(module, name);
    if (menu) return menu;
    // Type 4 is RT_MENU. If any step fails, the next is skipped and the result is null.
    HRSRC info = FindResourceW(module, name, MAKEINTRESOURCEW(4));
    HGLOBAL data = info ? LoadResource(module, info) : nullptr;
    const void* bytes = data ? LockResource(data) : nullptr;
    return bytes ? LoadMenuIndirectW(bytes) : nullptr;
}

BOOL CALLBACK collectResourceName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR context)
{
    // Context is the names vector that runMenuTexts passes to EnumResourceNamesW.
    std::vector<std::wstring>* names = reinterpret_cast<std::vector<std::wstring>*>(context);
    names->push_back(describeResourceName(name));
    // Returning TRUE lets the enumeration go on through every menu resource.
    return TRUE;
}

}  // namespace

HMODULE loadImage(const std::wstring& path)
{
    // The image is mapped only for its resources, so none of its code runs.
    return LoadLibraryExW(toWindowsPath(path).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
}

LPCWSTR toResourceName(const std::wstring& name)
{
    long long number = 0;
    // Only #1 to #65535 become integer names. "#0" or "#70000" fall through and are looked up as
    // literal string names.
    if (!name.empty() && name[0] == L'#' && parseNumber(name.substr(1), number) && number > 0 && number < 0x10000)
        return MAKEINTRESOURCEW(static_cast<WORD>(number));
    return name.c_str();
}

int runMenuTexts(const Options& options, JsonWriter& json)
{
    if (options.args.size() < 2) return fail(json, kExitUsage, "menu-texts needs EXE");
    HMODULE module = loadImage(options.args[1]);
    if (!module) return fail(json, kExitNotFound, "cannot load " + toUtf8(options.args[1]));
    std::vector<std::wstring> names;
    // If the enumeration fails, names stays empty and "menus" is written as an empty object.
    EnumResourceNamesW(module, MAKEINTRESOURCEW(4), collectResourceName, reinterpret_cast<LONG_PTR>(&names));
    json.key("menus");
    json.beginObject();
    for (const std::wstring& name : names) {
        HMENU menu = loadMenuResource(module, toResourceName(name));
        json.key(toUtf8(name).c_str());
        if (menu) {
            writeMenuItems(json, menu, kTextMax);
            // Each menu is destroyed once written. FreeLibrary comes only after the loop.
            DestroyMenu(menu);
        } else {
            json.null();
        }
    }
    json.endObject();
    FreeLibrary(module);
    return kExitOk;
}

}  // namespace uidriver
