// The status page, written into one fixed buffer by a small writer that
// stops at its end: a page that would not fit is refused whole, never cut.
// Every text from outside the program (the name, the lines, the counters'
// names and values) goes through one escaping writer, so that a name.ini
// holding markup shows as text. No script: the page refreshes itself with a
// meta tag and the plot is inline SVG drawn here.
#include "http/status_page.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "app/text_1251.h"
#include "app/texts.h"

namespace {

struct PageWriter {
    char* out;
    int size;
    int length;   // bytes written, without the final NUL
    bool full;    // something did not fit: the page is refused
};

void putBytes(PageWriter& w, const char* text, int n) {
    if (w.full || n > w.size - 1 - w.length) {
        w.full = true;
        return;
    }
    std::memcpy(w.out + w.length, text, n);
    w.length += n;
    w.out[w.length] = '\0';
}

void put(PageWriter& w, const char* text) { putBytes(w, text, static_cast<int>(std::strlen(text))); }

__attribute__((format(printf, 2, 3))) void putFormat(PageWriter& w, const char* format, ...) {
    char piece[256];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(piece, sizeof piece, format, args);
    va_end(args);
    if (n < 0 || n >= static_cast<int>(sizeof piece)) {
        w.full = true;
        return;
    }
    putBytes(w, piece, n);
}

// `n` bytes of UTF-8 as HTML text or attribute value: the five characters
// markup gives a meaning to are written as references, control characters
// are left out.
void putEscaped(PageWriter& w, const char* text, int n) {
    for (int i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '&': put(w, "&amp;"); break;
            case '<': put(w, "&lt;"); break;
            case '>': put(w, "&gt;"); break;
            case '"': put(w, "&quot;"); break;
            case '\'': put(w, "&#39;"); break;
            default:
                if (c >= 0x20 && c != 0x7F) putBytes(w, text + i, 1);
        }
    }
}

// A text in code page 1251, escaped, as UTF-8.
void putText(PageWriter& w, const char* text1251) {
    char utf8[kPageLineSize * 3];
    int n = cp1251ToUtf8(text1251, utf8, sizeof utf8);
    putEscaped(w, utf8, n);
}

// ---- The counters --------------------------------------------------------

const int kMaxCounterRows = 100;
const int kMaxKeyLength = 64;
const int kMaxValueLength = 128;   // a device's path by its id fits

void skipSpace(const char** p) {
    while (**p == ' ' || **p == '\t' || **p == '\r' || **p == '\n') ++*p;
}

// The length of `text`'s first `n` bytes without a UTF-8 character the
// cut left unfinished.
int wholeCharacters(const char* text, int n) {
    int start = n;
    while (start > 0 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80) --start;
    if (start == 0) return n;
    unsigned char lead = static_cast<unsigned char>(text[start - 1]);
    int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return n - (start - 1) >= length ? n : start - 1;
}

// A JSON string at `*p` (past its opening quote): its characters, escapes
// taken as the character they stand for (\u as '?'), into `out` cut to
// `size` at a whole character; false when it does not end.
bool takeString(const char** p, char* out, int size) {
    int n = 0;
    for (const char* s = *p; *s; ++s) {
        char c = *s;
        if (c == '"') {
            out[wholeCharacters(out, n)] = '\0';
            *p = s + 1;
            return true;
        }
        if (c == '\\') {
            c = *++s;
            if (c == '\0') return false;
            if (c == 'u') {
                for (int i = 0; i < 4 && s[1]; ++i) ++s;
                c = '?';
            }
            if (c == 'n' || c == 't' || c == 'r' || c == 'b' || c == 'f') c = ' ';
        }
        if (n < size - 1) out[n++] = c;
    }
    return false;
}

// A number or a literal (true, false, null) up to the next ',' or '}'.
bool takeBare(const char** p, char* out, int size) {
    int n = 0;
    const char* s = *p;
    for (; *s && *s != ',' && *s != '}' && *s != ' ' && *s != '\r' && *s != '\n'; ++s)
        if (n < size - 1) out[n++] = *s;
    out[n] = '\0';
    *p = s;
    return n > 0 && *s;
}

// Names of the station's position, as words of a counter's name (split at
// '_', '-' or '.'): the page never shows them, whatever the JSON holds.
bool namesPosition(const char* key) {
    static const char* const kWords[] = {"lat", "lon", "lng", "latitude", "longitude", "position", "point",
                                         "coordinates", "coords", "location", "altitude", "alt"};
    char word[kMaxKeyLength + 1];
    for (const char* p = key; *p;) {
        int n = 0;
        while (*p && *p != '_' && *p != '-' && *p != '.') {
            char c = *p++;
            if (n < kMaxKeyLength) word[n++] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        }
        word[n] = '\0';
        if (*p) ++p;
        for (const char* w : kWords)
            if (std::strcmp(word, w) == 0) return true;
    }
    return false;
}

void putCounterRow(PageWriter& w, const char* key, const char* value) {
    put(w, "<tr data-key=\"");
    putEscaped(w, key, static_cast<int>(std::strlen(key)));
    put(w, "\"><th>");
    putEscaped(w, key, static_cast<int>(std::strlen(key)));
    put(w, "</th><td>");
    putEscaped(w, value, static_cast<int>(std::strlen(value)));
    put(w, "</td></tr>\n");
}

// One row per member of the flat JSON object, in its order; a member whose
// value is an object or an array, or anything after a fault in the text,
// is not shown.
void putCounters(PageWriter& w, const char* json) {
    put(w, "<table id=\"counters\">\n");
    const char* p = json;
    skipSpace(&p);
    if (*p == '{') ++p;
    for (int rows = 0; rows < kMaxCounterRows;) {
        skipSpace(&p);
        if (*p != '"') break;
        ++p;
        char key[kMaxKeyLength + 1];
        char value[kMaxValueLength + 1];
        if (!takeString(&p, key, sizeof key)) break;
        skipSpace(&p);
        if (*p++ != ':') break;
        skipSpace(&p);
        if (*p == '{' || *p == '[') break;
        bool taken = *p == '"' ? (++p, takeString(&p, value, sizeof value)) : takeBare(&p, value, sizeof value);
        if (!taken) break;
        if (!namesPosition(key)) {
            putCounterRow(w, key, value);
            ++rows;
        }
        skipSpace(&p);
        if (*p != ',') break;
        ++p;
    }
    put(w, "</table>\n");
}

// ---- The plot ------------------------------------------------------------

// The drawing, in the SVG's units: the plot's box (the hour across, the
// rate up), the link's strip under it and the time's labels under that. The
// cells come laid out in the box already (plotStatsHistory, as the Windows
// program's statistics window draws them). The page's style sets the text's
// size, which scales with the drawing.
const int kBoxLeft = 40, kBoxTop = 14;
const int kStripTop = kBoxTop + kPlotHeight + 8, kStripHeight = 12;
const int kLabelBaseline = kStripTop + kStripHeight + 20;

const char* const kStripClasses[] = {"down", "partly", "up"};   // by LinkStripState

// The grid every 15 minutes with its labels, and the rate's scale.
void putAxes(PageWriter& w, uint32_t top) {
    for (int minutes = 60; minutes >= 0; minutes -= 15) {
        int x = kBoxLeft + (60 - minutes) * kPlotWidth / 60;
        putFormat(w, "<line class=\"grid\" x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\"/>", x, kBoxTop, x,
                  kStripTop + kStripHeight);
        putFormat(w, "<text x=\"%d\" y=\"%d\" text-anchor=\"%s\">", x, kLabelBaseline,
                  minutes == 60 ? "start" : minutes == 0 ? "end" : "middle");
        char label[32];
        if (minutes)
            std::snprintf(label, sizeof label, kTextStatsMinutesAgo, minutes);
        else
            std::snprintf(label, sizeof label, "%s", kTextStatsNow);
        putText(w, label);
        put(w, "</text>\n");
    }
    int bottom = kBoxTop + kPlotHeight - 1;
    putFormat(w, "<line class=\"axis\" x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\"/>", kBoxLeft, bottom,
              kBoxLeft + kPlotWidth, bottom);
    putFormat(w, "<text x=\"%d\" y=\"%d\" text-anchor=\"end\">%u</text>", kBoxLeft - 4, kBoxTop + 5, top);
    putFormat(w, "<text x=\"%d\" y=\"%d\" text-anchor=\"end\">0</text>\n", kBoxLeft - 4, bottom);
}

// The link's strip: a path per state, one rectangle per run of samples in
// that state, and a mark through the plot at each sample with a break.
void putLinkStrip(PageWriter& w, const StatsPlot& plot) {
    for (int state = kStripUp; state >= kStripDown; --state) {
        putFormat(w, "<path class=\"%s\" d=\"", kStripClasses[state]);
        for (int i = 0; i < plot.cells;) {
            int end = i;
            while (end < plot.cells && plot.cell[end].strip == state) ++end;
            if (end > i)
                putFormat(w, "M%d %dH%dV%dH%dz", kBoxLeft + plot.cell[i].left, kStripTop,
                          kBoxLeft + plot.cell[end - 1].right, kStripTop + kStripHeight, kBoxLeft + plot.cell[i].left);
            i = end > i ? end : i + 1;
        }
        put(w, "\"/>\n");
    }
    put(w, "<path class=\"break\" d=\"");
    for (int i = 0; i < plot.cells; ++i)
        if (plot.cell[i].breaks)
            putFormat(w, "M%d %dV%d", kBoxLeft + (plot.cell[i].left + plot.cell[i].right) / 2, kBoxTop,
                      kStripTop + kStripHeight);
    put(w, "\"/>\n");
}

// The rate as a stepped area: each sample's rate across its columns.
void putRateArea(PageWriter& w, const StatsPlot& plot) {
    int bottom = kBoxTop + kPlotHeight - 1;
    put(w, "<path id=\"rate\" d=\"");
    if (plot.cells > 0) putFormat(w, "M%d %d", kBoxLeft + plot.cell[0].left, bottom);
    for (int i = 0; i < plot.cells; ++i)
        putFormat(w, "V%dH%d", kBoxTop + plot.cell[i].y, kBoxLeft + plot.cell[i].right);
    if (plot.cells > 0) putFormat(w, "V%dz", bottom);
    put(w, "\"/>\n");
}

void putLegend(PageWriter& w) {
    put(w, "<p class=\"legend\">");
    putText(w, kTextStatsLink);
    put(w, ":");
    const char* const texts[] = {kTextStatsLegendUp, kTextStatsLegendPartly, kTextStatsLegendDown,
                                 kTextStatsLegendBreak};
    const char* const classes[] = {"up", "partly", "down", "break"};
    for (int i = 0; i < 4; ++i) {
        putFormat(w, " <span class=\"key %s\"></span>", classes[i]);
        putText(w, texts[i]);
    }
    put(w, "</p>\n");
}

void putPlot(PageWriter& w, const PageFacts& facts) {
    put(w, "<section><h2>");
    putText(w, kTextStatsPlotTitle);
    putFormat(w, "</h2>\n<svg id=\"plot\" viewBox=\"0 0 %d %d\" role=\"img\" xmlns=\"http://www.w3.org/2000/svg\">\n",
              kBoxLeft + kPlotWidth + 8, kLabelBaseline + 10);
    putAxes(w, facts.plot.scaleTop);
    putLinkStrip(w, facts.plot);
    putRateArea(w, facts.plot);
    put(w, "</svg>\n");
    if (facts.plot.cells == 0) {
        put(w, "<p class=\"note\">");
        putText(w, kPageNoSamples);
        put(w, "</p>\n");
    }
    putLegend(w);
    put(w, "</section>\n");
}

// ---- The page ------------------------------------------------------------

const char kStyle[] =
    "body{font-family:sans-serif;max-width:48em;margin:0 auto;padding:0.5em;color:#222;background:#fafafa}"
    "h1{font-size:1.4em;margin:0.2em 0;overflow-wrap:anywhere}h2{font-size:1.1em;margin:1em 0 0.3em}"
    ".lines p{margin:0.2em 0;font-family:monospace;white-space:pre-wrap;overflow-wrap:anywhere}"
    "svg{width:100%;height:auto;background:#fff;border:1px solid #ccc}"
    "svg text{font:14px sans-serif;fill:#555}.grid{stroke:#e4e4e4}.axis{stroke:#999}"
    "#rate{fill:#1f5fbf33;stroke:#1f5fbf;stroke-width:1.5}.up{fill:#3fa34d}.partly{fill:#e0a526}.down{fill:#d0453a}"
    ".break{stroke:#000;stroke-width:1.5}"
    ".legend{font-size:0.85em}.key{display:inline-block;width:1em;height:0.7em;margin:0 0.3em 0 0.8em}"
    ".key.up{background:#3fa34d}.key.partly{background:#e0a526}.key.down{background:#d0453a}.key.break{width:2px;background:#000}"
    "table{border-collapse:collapse;width:100%;table-layout:fixed}th,td{padding:0.2em 0.4em;border-bottom:1px solid #ddd}"
    "th{text-align:left;font-weight:normal;overflow-wrap:anywhere;width:55%}td{text-align:right;font-family:monospace;overflow-wrap:anywhere}"
    ".note,footer{color:#777;font-size:0.85em}";

void putHead(PageWriter& w, const PageFacts& facts) {
    put(w, "<!DOCTYPE html>\n<html lang=\"ru\"><head><meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<meta http-equiv=\"refresh\" content=\"10\">\n<title>");
    putText(w, facts.name);
    put(w, " - skyrelay</title>\n<style>");
    put(w, kStyle);
    put(w, "</style></head>\n");
}

void putLine(PageWriter& w, const char* id, const char* line) {
    if (!line[0]) return;
    putFormat(w, "<p id=\"%s\">", id);
    putText(w, line);
    put(w, "</p>\n");
}

void putBody(PageWriter& w, const PageFacts& facts) {
    put(w, "<body><header><h1 id=\"station\">");
    putText(w, facts.name);
    put(w, "</h1><p id=\"version\">");
    char version[64 + sizeof facts.version];
    std::snprintf(version, sizeof version, kPageVersionFormat, facts.version);
    putText(w, version);
    put(w, "</p></header>\n<section class=\"lines\">\n");
    putLine(w, "status-line", facts.statusLine);
    putLine(w, "source-line", facts.sourceLine);
    putLine(w, "server-line", facts.serverLine);
    put(w, "</section>\n");
    putPlot(w, facts);
    put(w, "<section><h2>");
    putText(w, kPageCountersHeading);
    put(w, "</h2>\n");
    putCounters(w, facts.statsJson);
    put(w, "</section>\n<footer>");
    putText(w, kPageRefreshNote);
    put(w, "</footer>\n</body></html>\n");
}

}  // namespace

int formatStatusPage(const PageFacts& facts, char* out, int size) {
    if (size <= 0) return 0;
    PageWriter w = {out, size, 0, false};
    out[0] = '\0';
    putHead(w, facts);
    putBody(w, facts);
    if (w.full) {
        out[0] = '\0';
        return 0;
    }
    return w.length;
}
