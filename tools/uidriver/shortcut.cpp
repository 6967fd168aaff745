// "shortcut": reads a .lnk file the way the shell does (IShellLinkW), so the
// tests check what an installer wrote as Windows itself will follow it:
// the target, its arguments, the working folder, the show command, the icon.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include "tools/uidriver/commands.h"
#include "tools/uidriver/files.h"

namespace uidriver {
namespace {

// The link's fields as JSON; false when the shell cannot load the file.
bool writeLinkFields(IShellLinkW* link, const std::wstring& path, JsonWriter& json)
{
    IPersistFile* file = nullptr;
    if (FAILED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) return false;
    HRESULT loaded = file->Load(path.c_str(), STGM_READ);
    file->Release();
    if (FAILED(loaded)) return false;
    wchar_t text[MAX_PATH * 2];
    // The path as stored, not resolved: a missing target must still show.
    if (FAILED(link->GetPath(text, MAX_PATH * 2, nullptr, SLGP_RAWPATH))) text[0] = L'\0';
    json.key("target"); json.string(text);
    if (FAILED(link->GetArguments(text, MAX_PATH * 2))) text[0] = L'\0';
    json.key("arguments"); json.string(text);
    if (FAILED(link->GetWorkingDirectory(text, MAX_PATH * 2))) text[0] = L'\0';
    json.key("working_directory"); json.string(text);
    int show = 0;
    link->GetShowCmd(&show);
    json.key("show"); json.number(show);
    int iconIndex = 0;
    if (FAILED(link->GetIconLocation(text, MAX_PATH * 2, &iconIndex))) text[0] = L'\0';
    json.key("icon"); json.string(text);
    json.key("icon_index"); json.number(iconIndex);
    return true;
}

}  // namespace

int runShortcut(const Options& options, JsonWriter& json)
{
    if (options.args.size() < 2) return fail(json, kExitUsage, "shortcut needs PATH");
    std::wstring path = toWindowsPath(options.args[1]);
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES)
        return fail(json, kExitNotFound, "no such shortcut");
    if (FAILED(CoInitialize(nullptr))) return fail(json, kExitUsage, "CoInitialize failed");
    IShellLinkW* link = nullptr;
    bool read = SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                           reinterpret_cast<void**>(&link))) &&
                writeLinkFields(link, path, json);
    if (link) link->Release();
    CoUninitialize();
    return read ? kExitOk : fail(json, kExitUsage, "the shell cannot read the shortcut");
}

}  // namespace uidriver
