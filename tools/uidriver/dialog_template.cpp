// "dialog-template": a DIALOG or DIALOGEX resource of an exe decoded field
// by field, so the tests can check the dialogs' layout without opening them.
// Control classes given as atoms are written by name ("Button", "Edit"...).
#include <windows.h>

#include <string>

#include "tools/uidriver/commands.h"
#include "tools/uidriver/resources.h"
#include "tools/uidriver/text.h"

namespace uidriver {
namespace {

// Reads a dialog template with every step checked against the resource size.
class TemplateReader {
public:
    TemplateReader(const BYTE* data, size_t size) : data_(data), size_(size) {}
    bool ok() const { return ok_; }
    WORD word()
    {
        // Once a read runs past the end, ok_ stays false and every later read returns 0, so the
        // decoders can read straight on and check ok() once at the end.
        if (!need(2)) return 0;
        // The template is little-endian: the bytes 0x34 0x12 give 0x1234.
        WORD value = static_cast<WORD>(data_[pos_] | (data_[pos_ + 1] << 8));
        pos_ += 2;
        return value;
    }
    DWORD dword()
    {
        // The low word is read in its own statement because the two operands of `|` have no fixed
        // order of evaluation.
        DWORD low = word();
        return low | (static_cast<DWORD>(word()) << 16);
    }
    short coordinate() { return static_cast<short>(word()); }
    BYTE byte()
    {
        if (!need(1)) return 0;
        return data_[pos_++];
    }
    std::wstring string()
    {
        std::wstring text;
        // Stops at the NUL terminator; a string cut off by the end of the data comes back partial
        // with ok() false.
        for (WORD c = word(); ok_ && c != 0; c = word()) text += static_cast<wchar_t>(c);
        return text;
    }
    // A string, or 0xFFFF and an ordinal shown as "#N"; empty when absent.
    std::wstring stringOrOrdinal()
    {
        WORD first = word();
        if (first == 0) return std::wstring();
        // The pair 0xFFFF 0x0005 gives "#5".
        if (first == 0xFFFF) return L"#" + std::to_wstring(word());
        std::wstring text(1, static_cast<wchar_t>(first));
        return text + string();
    }
    // Rounds the offset from the start of the resource up to a multiple of 4 (10 becomes 12)
    // without a bounds check, so it can move past the end.
    void alignToDword() { pos_ = (pos_ + 3) & ~static_cast<size_t>(3); }
    void skip(size_t count)
    {
        if (need(count)) pos_ += count;
    }

private:
    bool need(size_t count)
    {
        // pos_ <= size_ is checked first because alignToDword can leave pos_ beyond size_, and
        // size_ - pos_ would then wrap.
        if (ok_ && pos_ <= size_ && size_ - pos_ >= count) return true;
        ok_ = false;
        return false;
    }
    const BYTE* data_;
    size_t size_;
    size_t pos_ = 0;
    bool ok_ = true;
};

std::wstring nameControlClass(const std::wstring& raw)
{
    static const wchar_t* const kAtoms[] = {L"Button", L"Edit", L"Static", L"ListBox", L"ScrollBar", L"ComboBox"};
    // The predefined class atoms run from 0x80 upward, so "#130" (0x82) becomes "Static"; any
    // other ordinal or name passes through unchanged.
    for (int i = 0; i < 6; ++i)
        if (raw == L"#" + std::to_wstring(0x80 + i)) return kAtoms[i];
    return raw;
}

void writeTemplateRect(JsonWriter& json, TemplateReader& reader)
{
    json.beginArray();
    for (int i = 0; i < 4; ++i) json.number(reader.coordinate());
    json.endArray();
}

void writeTemplateControl(JsonWriter& json, TemplateReader& reader, bool extended)
{
    // Every control item starts on a DWORD boundary.
    reader.alignToDword();
    DWORD style = 0, exStyle = 0;
    // An extended item begins with a help id, which is dropped, then exStyle before style; a plain
    // item has style first.
    if (extended) { reader.dword(); exStyle = reader.dword(); style = reader.dword(); }
    else { style = reader.dword(); exStyle = reader.dword(); }
    json.beginObject();
    json.key("rect"); writeTemplateRect(json, reader);
    // The extended id is a signed DWORD, so -1 prints as -1; the plain id is a WORD, so 0xFFFF
    // prints as 65535.
    long long id = extended ? static_cast<long long>(static_cast<int>(reader.dword())) : reader.word();
    json.key("id"); json.number(id);
    json.key("class"); json.string(nameControlClass(reader.stringOrOrdinal()));
    json.key("text"); json.string(reader.stringOrOrdinal());
    json.key("style"); json.number(style);
    json.key("exstyle"); json.number(exStyle);
    json.endObject();
    // Skips the creation data, whose byte count is the word after the text.
    reader.skip(reader.word());
}

void writeTemplateFont(JsonWriter& json, TemplateReader& reader, bool extended)
{
    json.key("font");
    json.beginObject();
    json.key("size"); json.number(reader.word());
    // Only the extended form has weight, italic and charset between the point size and the face
    // name.
    if (extended) {
        json.key("weight"); json.number(reader.word());
        json.key("italic"); json.boolean(reader.byte() != 0);
        json.key("charset"); json.number(reader.byte());
    }
    json.key("name"); json.string(reader.string());
    json.endObject();
}

// Everything after the styles and the control count: the same fields in both
// forms, but a DIALOGEX also reads its font for DS_SHELLFONT.
void writeTemplateBody(JsonWriter& json, TemplateReader& reader, DWORD style, DWORD exStyle, int count, bool extended)
{
    json.key("extended"); json.boolean(extended);
    json.key("style"); json.number(style);
    json.key("exstyle"); json.number(exStyle);
    json.key("rect"); writeTemplateRect(json, reader);
    json.key("menu"); json.string(reader.stringOrOrdinal());
    json.key("class"); json.string(reader.stringOrOrdinal());
    json.key("title"); json.string(reader.string());
    // A plain template carries a font only with DS_SETFONT; an extended one also with
    // DS_SHELLFONT.
    DWORD fontStyles = extended ? (DS_SETFONT | DS_SHELLFONT) : DS_SETFONT;
    if (style & fontStyles) writeTemplateFont(json, reader, extended);
    json.key("controls");
    json.beginArray();
    // The loop ends early on a failed read, so a truncated template lists fewer controls than
    // count.
    for (int i = 0; i < count && reader.ok(); ++i) writeTemplateControl(json, reader, extended);
    json.endArray();
}

void writeExtendedTemplate(JsonWriter& json, TemplateReader& reader)
{
    reader.dword();  // version 1 and the 0xFFFF signature
    reader.dword();  // help id
    DWORD exStyle = reader.dword();
    DWORD style = reader.dword();
    int count = reader.word();
    writeTemplateBody(json, reader, style, exStyle, count, true);
}

void writePlainTemplate(JsonWriter& json, TemplateReader& reader)
{
    DWORD style = reader.dword();
    DWORD exStyle = reader.dword();
    int count = reader.word();
    writeTemplateBody(json, reader, style, exStyle, count, false);
}

}  // namespace

int runDialogTemplate(const Options& options, JsonWriter& json)
{
    // args[1] is the exe and args[2] the dialog name.
    if (options.args.size() < 3) return fail(json, kExitUsage, "dialog-template needs EXE NAME");
    HMODULE module = loadImage(options.args[1]);
    if (!module) return fail(json, kExitNotFound, "cannot load " + toUtf8(options.args[1]));
    // Resource type 5 is RT_DIALOG.
    HRSRC info = FindResourceW(module, toResourceName(options.args[2]), MAKEINTRESOURCEW(5));
    HGLOBAL data = info ? LoadResource(module, info) : nullptr;
    const BYTE* bytes = data ? static_cast<const BYTE*>(LockResource(data)) : nullptr;
    if (!bytes) {
        FreeLibrary(module);
        return fail(json, kExitNotFound, "no dialog " + toUtf8(options.args[2]));
    }
    size_t size = SizeofResource(module, info);
    json.key("name"); json.string(options.args[2]);
    // A DIALOGEX starts with version word 1 and signature 0xFFFF, the bytes 01 00 FF FF; anything
    // else is read as a plain DIALOG.
    bool extended = size >= 4 && bytes[0] == 1 && bytes[1] == 0 && bytes[2] == 0xFF && bytes[3] == 0xFF;
    TemplateReader reader(bytes, size);
    if (extended) writeExtendedTemplate(json, reader);
    else writePlainTemplate(json, reader);
    // bytes point into the loaded module, so the reader's state is taken before FreeLibrary.
    bool complete = reader.ok();
    FreeLibrary(module);
    // The fields decoded before the cut stay in the JSON next to the error.
    if (!complete) return fail(json, kExitUsage, "truncated dialog template");
    return kExitOk;
}

}  // namespace uidriver
