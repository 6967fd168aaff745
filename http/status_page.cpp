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

// The drawing's frame: the last hour from x = kPlotLeft to kPlotRight, the
// rate above the link's strip, the time's labels under it. The page's
// style sets its text's size, which scales with the drawing.
const double kPlotLeft = 40, kPlotRight = 552;
const double kRateTop = 14, kRateBottom = 170;
const double kStripTop = 178, kStripBottom = 190;
const double kLabelBaseline = 210;
const double kSampleWidth = (kPlotRight - kPlotLeft) / kStatsHistorySamples;

double rateOf(const PlotPoint& point) {
    uint32_t length = point.lengthMs ? point.lengthMs : kStatsSampleSeconds * 1000;
    return point.messages * 1000.0 / length;
}

bool linkWasUp(const PlotPoint& point) {
    uint32_t length = point.lengthMs ? point.lengthMs : kStatsSampleSeconds * 1000;
    return point.linkUpMs * 2 >= length;
}

// The left edge of sample `i` of `count`, the newest ending at the right.
double sampleLeft(int i, int count) { return kPlotRight - (count - i) * kSampleWidth; }

// The top of the rate's scale: 1, 2 or 5 times a power of ten, at least 1.
double scaleTop(const PageFacts& facts) {
    double highest = 0;
    for (int i = 0; i < facts.plotCount; ++i)
        if (rateOf(facts.plot[i]) > highest) highest = rateOf(facts.plot[i]);
    double top = 1;
    while (top < highest) {
        if (top * 2 >= highest) return top * 2;
        if (top * 5 >= highest) return top * 5;
        top *= 10;
    }
    return top;
}

// The grid every 15 minutes with its labels, and the rate's scale.
void putAxes(PageWriter& w, double top) {
    for (int minutes = 60; minutes >= 0; minutes -= 15) {
        double x = kPlotRight - minutes * 6 * kSampleWidth;
        putFormat(w, "<line class=\"grid\" x1=\"%.1f\" y1=\"%.0f\" x2=\"%.1f\" y2=\"%.0f\"/>", x, kRateTop, x, kStripBottom);
        putFormat(w, "<text x=\"%.1f\" y=\"%.0f\" text-anchor=\"%s\">", x, kLabelBaseline,
                  minutes == 60 ? "start" : minutes == 0 ? "end" : "middle");
        char label[32];
        if (minutes)
            std::snprintf(label, sizeof label, kPageMinutesAgoFormat, minutes);
        else
            std::snprintf(label, sizeof label, "%s", kPageNow);
        putText(w, label);
        put(w, "</text>\n");
    }
    putFormat(w, "<line class=\"axis\" x1=\"%.0f\" y1=\"%.0f\" x2=\"%.0f\" y2=\"%.0f\"/>", kPlotLeft, kRateBottom,
              kPlotRight, kRateBottom);
    putFormat(w, "<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"end\">%g</text>", kPlotLeft - 4, kRateTop + 5, top);
    putFormat(w, "<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"end\">0</text>\n", kPlotLeft - 4, kRateBottom);
}

// The link's strip: one path for the runs it was up, one for those it was
// down, and a mark through the plot at each sample with a break.
void putLinkStrip(PageWriter& w, const PageFacts& facts) {
    for (int up = 1; up >= 0; --up) {
        putFormat(w, "<path class=\"%s\" d=\"", up ? "up" : "down");
        for (int i = 0; i < facts.plotCount;) {
            int end = i;
            while (end < facts.plotCount && linkWasUp(facts.plot[end]) == (up == 1)) ++end;
            if (end > i)
                putFormat(w, "M%.1f %.0fh%.1fv%.0fh-%.1fz", sampleLeft(i, facts.plotCount), kStripTop,
                          (end - i) * kSampleWidth, kStripBottom - kStripTop, (end - i) * kSampleWidth);
            i = end > i ? end : i + 1;
        }
        put(w, "\"/>\n");
    }
    put(w, "<path class=\"break\" d=\"");
    for (int i = 0; i < facts.plotCount; ++i)
        if (facts.plot[i].breaks)
            putFormat(w, "M%.1f %.0fV%.0f", sampleLeft(i, facts.plotCount) + kSampleWidth / 2, kRateTop, kStripBottom);
    put(w, "\"/>\n");
}

// The rate as a stepped area: each sample's rate across its width.
void putRateArea(PageWriter& w, const PageFacts& facts, double top) {
    put(w, "<path id=\"rate\" d=\"");
    if (facts.plotCount > 0) putFormat(w, "M%.1f %.0f", sampleLeft(0, facts.plotCount), kRateBottom);
    for (int i = 0; i < facts.plotCount; ++i) {
        double y = kRateBottom - rateOf(facts.plot[i]) / top * (kRateBottom - kRateTop);
        putFormat(w, "V%.1fH%.1f", y, sampleLeft(i, facts.plotCount) + kSampleWidth);
    }
    if (facts.plotCount > 0) putFormat(w, "V%.0fz", kRateBottom);
    put(w, "\"/>\n");
}

void putLegend(PageWriter& w) {
    put(w, "<p class=\"legend\"><span class=\"key up\"></span>");
    putText(w, kPageLinkUp);
    put(w, " <span class=\"key down\"></span>");
    putText(w, kPageLinkDown);
    put(w, " <span class=\"key break\"></span>");
    putText(w, kPageLinkBreak);
    put(w, "</p>\n");
}

void putPlot(PageWriter& w, const PageFacts& facts) {
    put(w, "<section><h2>");
    putText(w, kPageRateHeading);
    put(w, "</h2>\n<svg id=\"plot\" viewBox=\"0 0 560 220\" role=\"img\" xmlns=\"http://www.w3.org/2000/svg\">\n");
    double top = scaleTop(facts);
    putAxes(w, top);
    putLinkStrip(w, facts);
    putRateArea(w, facts, top);
    put(w, "</svg>\n");
    if (facts.plotCount == 0) {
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
    "#rate{fill:#1f5fbf33;stroke:#1f5fbf;stroke-width:1.5}.up{fill:#6cbf6c}.down{fill:#e07a6e}"
    ".break{stroke:#c0392b;stroke-width:1}"
    ".legend{font-size:0.85em}.key{display:inline-block;width:1em;height:0.7em;margin:0 0.3em 0 0.8em}"
    ".key.up{background:#6cbf6c}.key.down{background:#e07a6e}.key.break{width:2px;background:#c0392b}"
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

int copyPlotPoints(const StatsHistory& history, PlotPoint* plot) {
    uint32_t taken = history.count.load(std::memory_order_acquire);
    int count = taken < static_cast<uint32_t>(kStatsHistorySamples) ? static_cast<int>(taken) : kStatsHistorySamples;
    for (int i = 0; i < count; ++i) {
        const StatsSample& sample = history.samples[(taken - count + i) % kStatsHistorySamples];
        plot[i].messages = sample.messages.load(std::memory_order_relaxed);
        plot[i].linkUpMs = sample.linkUpMs.load(std::memory_order_relaxed);
        plot[i].lengthMs = sample.lengthMs.load(std::memory_order_relaxed);
        plot[i].breaks = sample.breaks.load(std::memory_order_relaxed);
    }
    return count;
}
