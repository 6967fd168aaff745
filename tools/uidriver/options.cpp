// Parses the UI driver's command line. It is split here rather than taken
// from argv so that every argument arrives as UTF-16, whatever the code page.
#include "tools/uidriver/options.h"

#include "tools/uidriver/text.h"

namespace uidriver {
namespace {

// Applies one option that takes a value; parseOptions has already checked that a value word
// follows and skips it when this returns true. On a bad value it sets error and returns false,
// which stops the whole parse. Numbers go through parseNumber, so "--pid 0x10" gives 16.
bool parseOption(const std::wstring& name, const std::wstring& value, Options& options, std::string& error)
{
    long long number = 0;
    if (name == L"--out") options.out = value;
    else if (name == L"--cwd") options.cwd = value;
    else if (name == L"--title-contains") options.titleContains = value;
    else if (name == L"--pid") {
        // A negative pid is rejected here, so the DWORD cast below never sees a value under zero.
        if (!parseNumber(value, number) || number < 0) { error = "bad --pid"; return false; }
        options.pid = static_cast<DWORD>(number);
        options.hasPid = true;
    } else if (name == L"--timeout") {
        if (!parseNumber(value, number) || number < 0) { error = "bad --timeout"; return false; }
        // Zero passes this check, like any other non-negative timeout.
        options.timeoutMs = static_cast<DWORD>(number);
    } else if (name == L"--hwnd") {
        if (!parseHandle(value, options.hwnd)) { error = "bad --hwnd"; return false; }
        options.hasHwnd = true;
    } else if (name == L"--in") {
        if (!parseHandle(value, options.in)) { error = "bad --in"; return false; }
        options.hasIn = true;
    } else if (name == L"--id") {
        // Unlike --pid and --timeout, --id takes negative values: "--id -1" stores -1.
        if (!parseNumber(value, number)) { error = "bad --id"; return false; }
        options.id = static_cast<int>(number);
        options.hasId = true;
    } else {
        error = "unknown option " + toUtf8(name);
        return false;
    }
    return true;
}

}  // namespace

// The program name is skipped first. A quoted name runs to the next quote with no escapes, and an
// unquoted one runs to the first blank. Each later argument ends at an unquoted blank.
std::vector<std::wstring> splitCommandLine(const wchar_t* line)
{
    std::vector<std::wstring> args;
    const wchar_t* p = line;
    if (*p == L'"') {
        ++p;
        while (*p && *p != L'"') ++p;
        if (*p) ++p;
    } else {
        while (*p && *p != L' ' && *p != L'\t') ++p;
    }
    for (;;) {
        while (*p == L' ' || *p == L'\t') ++p;
        if (!*p) break;
        std::wstring arg;
        bool quoted = false;
        while (*p && (quoted || (*p != L' ' && *p != L'\t'))) {
            // A run of backslashes is literal unless a quote follows it. Before a quote, 2n
            // backslashes give n backslashes and the quote still toggles quoting; 2n+1 give n
            // backslashes and a literal quote. For example, three backslashes and a quote give one
            // backslash and a quote.
            if (*p == L'\\') {
                size_t slashes = 0;
                while (*p == L'\\') { ++slashes; ++p; }
                if (*p == L'"') {
                    arg.append(slashes / 2, L'\\');
                    if (slashes % 2) { arg += L'"'; ++p; }
                } else {
                    arg.append(slashes, L'\\');
                }
            } else if (*p == L'"') {
                // Inside quotes a doubled quote is one literal quote and quoting goes on: "a""b"
                // gives a"b.
                if (quoted && p[1] == L'"') { arg += L'"'; p += 2; }
                else { quoted = !quoted; ++p; }
            } else {
                arg += *p++;
            }
        }
        // A bare pair of quotes still adds an argument, an empty one.
        args.push_back(arg);
    }
    return args;
}

bool parseHandle(const std::wstring& text, HWND& hwnd)
{
    long long value = 0;
    // Zero and negative numbers are refused, so a parsed handle is never null.
    if (!parseNumber(text, value) || value <= 0) return false;
    hwnd = reinterpret_cast<HWND>(static_cast<UINT_PTR>(value));
    return true;
}

// A word of three or more characters starting with "--" is an option. Anything shorter, or
// anything after the first bare "--", is a positional argument.
bool parseOptions(const std::vector<std::wstring>& words, Options& options, std::string& error)
{
    bool optionsEnded = false;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::wstring& word = words[i];
        if (optionsEnded || word.size() < 3 || word.compare(0, 2, L"--") != 0) {
            // Only the first bare "--" ends options; a later one is kept as an argument.
            if (word == L"--" && !optionsEnded) { optionsEnded = true; continue; }
            options.args.push_back(word);
            continue;
        }
        if (word == L"--all") { options.all = true; continue; }
        if (word == L"--notify") { options.notify = true; continue; }
        // An option that needs a value and stands last is an error.
        if (i + 1 >= words.size()) { error = "missing value for " + toUtf8(word); return false; }
        // The next word is taken as the value as it stands, even if it starts with "--": "--out
        // --all" sets out to "--all".
        if (!parseOption(word, words[i + 1], options, error)) return false;
        ++i;
    }
    // A line made only of options has no command and fails.
    if (options.args.empty()) { error = "missing command"; return false; }
    return true;
}

}  // namespace uidriver
