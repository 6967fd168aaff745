// uidriver: the end-to-end tests' hands and eyes. A console helper run under
// Wine beside skyrelay: it starts the program, finds its windows and dialogs,
// reads their texts, sends keys, commands and button clicks, dumps menus
// and dialog templates from the exe, reads the live menus from inside the
// program through uihook.dll, and reads shortcuts. Each run prints one UTF-8 JSON object to stdout
// and, with --out FILE, writes it atomically to FILE as well.
#include <windows.h>

#include <cstdio>
#include <string>

#include "tools/uidriver/commands.h"
#include "tools/uidriver/files.h"
#include "tools/uidriver/json.h"
#include "tools/uidriver/options.h"
#include "tools/uidriver/text.h"

#ifdef _MSC_VER
#pragma comment(lib, "user32.lib")
#pragma comment(lib, "psapi.lib")
#pragma comment(lib, "ole32.lib")
#pragma comment(lib, "uuid.lib")
#endif

namespace uidriver {
namespace {

const char kUsage[] =
    "usage: uidriver COMMAND [ARGS] [--out FILE] [--pid PID] [--timeout MS]\n"
    "  launch EXE EXITFILE [ARG...] [--cwd DIR]\n"
    "  list [--all]\n"
    "  wait-window CLASS [--title-contains TEXT]\n"
    "  wait-gone HWND\n"
    "  char CHARS [--hwnd H]\n"
    "  command ID [--hwnd H]\n"
    "  message MSG WPARAM LPARAM [--hwnd H]\n"
    "  click HWND|BUTTONTEXT [--in DIALOG] | click --id N [--in DIALOG] [--notify]\n"
    "  settext HWND TEXT\n"
    "  close [--hwnd H]\n"
    "  move HWND X Y\n"
    "  show HWND CMD\n"
    "  focus\n"
    "  menu-texts EXE\n"
    "  menu-state\n"
    "  popup-state\n"
    "  dialog-template EXE NAME\n"
    "  shortcut LNKFILE\n";

struct CommandEntry {
    const wchar_t* name;
    Handler handler;
};

const CommandEntry kCommands[] = {
    {L"launch", runLaunch},
    {L"list", runList},
    {L"wait-window", runWaitWindow},
    {L"wait-gone", runWaitGone},
    {L"char", runChar},
    {L"command", runCommand},
    {L"message", runMessage},
    {L"click", runClick},
    {L"settext", runSetText},
    {L"close", runClose},
    {L"move", runMove},
    {L"show", runShow},
    {L"key", runKey},
    {L"focus", runFocus},
    {L"menu-texts", runMenuTexts},
    {L"menu-state", runMenuState},
    {L"popup-state", runPopupState},
    {L"dialog-template", runDialogTemplate},
    {L"shortcut", runShortcut},
};

Handler findHandler(const std::wstring& name)
{
    for (const CommandEntry& entry : kCommands)
        if (name == entry.name) return entry.handler;
    return nullptr;
}

// Ends the object with "ok", prints it, and copies it to --out; a copy that
// cannot be written turns a success into exit code 1.
int publish(const Options& options, JsonWriter& json, int exitCode)
{
    json.key("ok");
    json.boolean(exitCode == kExitOk);
    json.endObject();
    std::string bytes = json.text() + "\n";
    printToStdout(bytes);
    if (!options.out.empty() && !writeFileAtomically(options.out, bytes)) {
        fprintf(stderr, "uidriver: cannot write %s\n", toUtf8(options.out).c_str());
        if (exitCode == kExitOk) exitCode = kExitUsage;
    }
    return exitCode;
}

// Every run prints an object, a bad command line too, so the test harness
// always has one to read.
int runDriver()
{
    Options options;
    std::string error;
    bool parsed = parseOptions(splitCommandLine(GetCommandLineW()), options, error);
    JsonWriter json;
    json.beginObject();
    json.key("command");
    json.string(options.args.empty() ? std::wstring() : options.args[0]);
    if (!parsed) {
        fputs(kUsage, stderr);
        return publish(options, json, fail(json, kExitUsage, error));
    }
    Handler handler = findHandler(options.args[0]);
    if (!handler) {
        fputs(kUsage, stderr);
        return publish(options, json, fail(json, kExitUsage, "unknown command " + toUtf8(options.args[0])));
    }
    return publish(options, json, handler(options, json));
}

}  // namespace
}  // namespace uidriver

int main()
{
    return uidriver::runDriver();
}
