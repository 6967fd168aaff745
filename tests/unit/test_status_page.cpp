// The status page's HTML as what could go wrong with it: a station name or
// counter that carries markup, the station's position slipping onto the
// page, a page that outgrows its buffer, and a plot drawn elsewhere than its
// cells say.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fixture.h"
#include "http/status_page.h"

namespace {

class StatusPage : public FreshState {
protected:
    void SetUp() override {
        FreshState::SetUp();
        facts_ = std::make_unique<PageFacts>();
        std::memset(facts_.get(), 0, sizeof(PageFacts));
        std::snprintf(facts_->name, sizeof facts_->name, "%s", "Station-Alpha");
        std::snprintf(facts_->version, sizeof facts_->version, "%s", "1.2.3");
        std::snprintf(facts_->statsJson, sizeof facts_->statsJson, "%s", "{\"bytes_received\":42}\n");
    }
    std::string page() {
        std::vector<char> out(kStatusPageSize);
        int length = formatStatusPage(*facts_, out.data(), static_cast<int>(out.size()));
        EXPECT_GT(length, 0);
        return std::string(out.data(), length > 0 ? length : 0);
    }
    // The text between `open` and the next '<' after it.
    static std::string textAfter(const std::string& html, const std::string& open) {
        size_t start = html.find(open);
        if (start == std::string::npos) return "(missing)";
        start += open.size();
        return html.substr(start, html.find('<', start) - start);
    }
    // Cells of a plot `columns` wide per sample, the newest at the box's right edge.
    void setPlot(std::initializer_list<StatsPlotCell> cells) {
        facts_->plot.cells = 0;
        for (const StatsPlotCell& c : cells) facts_->plot.cell[facts_->plot.cells++] = c;
    }
    std::unique_ptr<PageFacts> facts_;
};

// name.ini is the user's to write: whatever it holds is shown as text, in
// the title and the heading, never taken as markup. Names are code page
// 1251 and shown as UTF-8.
TEST_F(StatusPage, TheStationsNameIsShownAsTextWhateverItHolds) {
    const struct { const char* name; const char* shown; } cases[] = {
        {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"\"><img src=x onerror=alert(1)>", "&quot;&gt;&lt;img src=x onerror=alert(1)&gt;"},
        {"x' onmouseover='y", "x&#39; onmouseover=&#39;y"},
        {"&lt;already&gt;", "&amp;lt;already&amp;gt;"},
        {"</title></h1><h1>", "&lt;/title&gt;&lt;/h1&gt;&lt;h1&gt;"},
        {"a\x01\x1b[31mb\x7f", "a[31mb"},                                  // control characters left out
        {"\xcf\xf0\xe8\xe5\xec\xed\xe8\xea-1", "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb5\xd0\xbc\xd0\xbd\xd0\xb8\xd0\xba-1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::snprintf(facts_->name, sizeof facts_->name, "%s", c.name);
        std::string html = page();
        EXPECT_EQ(textAfter(html, "<h1 id=\"station\">"), c.shown);
        EXPECT_EQ(textAfter(html, "<title>"), std::string(c.shown) + " - skyrelay");
        EXPECT_EQ(html.find("<script"), std::string::npos);
        EXPECT_EQ(html.find("<img"), std::string::npos);
    }
}

// The window's lines, code page 1251 with markup in them as a name or an
// address could bring, are shown as text too; an empty line is not shown.
TEST_F(StatusPage, TheWindowsLinesAreShownAsText) {
    std::snprintf(facts_->statusLine, sizeof facts_->statusLine, "%s", "\xca\xeb\xe8\xe5\xed\xf2:  8888  <b>x</b>");
    std::snprintf(facts_->serverLine, sizeof facts_->serverLine, "%s", "");
    std::string html = page();
    EXPECT_EQ(textAfter(html, "<p id=\"status-line\">"), "\xd0\x9a\xd0\xbb\xd0\xb8\xd0\xb5\xd0\xbd\xd1\x82:  8888  &lt;b&gt;x&lt;/b&gt;");
    EXPECT_EQ(html.find("id=\"server-line\""), std::string::npos);
}

// The counters' names and values are the JSON's, escaped; names that speak
// of the station's position are never shown, whatever the JSON holds.
TEST_F(StatusPage, CountersAreShownButNeverThePosition) {
    std::snprintf(facts_->statsJson, sizeof facts_->statsJson, "%s",
                  "{\"version\":\"1.2.3\",\"bytes_received\":1234,\"latitude\":55.972500,\"longitude\":37.414444,"
                  "\"station_lat\":55.9725,\"Receiver_Lon\":37.41,\"position\":\"55.97 37.41\",\"alt_m\":4321,"
                  "\"station_name\":\"a\\\"<i>b</i>\\\\\",\"messages_per_s_1m\":12.500, \"link_up\" : true }\n");
    std::string html = page();
    for (const char* hidden : {"55.97", "37.41", "4321", "latitude", "longitude", "position", "station_lat"})
        EXPECT_EQ(html.find(hidden), std::string::npos) << hidden;
    EXPECT_EQ(textAfter(html, "<tr data-key=\"bytes_received\"><th>bytes_received</th><td>"), "1234");
    EXPECT_EQ(textAfter(html, "<tr data-key=\"messages_per_s_1m\"><th>messages_per_s_1m</th><td>"), "12.500");
    EXPECT_EQ(textAfter(html, "<tr data-key=\"link_up\"><th>link_up</th><td>"), "true");
    EXPECT_EQ(textAfter(html, "<tr data-key=\"station_name\"><th>station_name</th><td>"), "a&quot;&lt;i&gt;b&lt;/i&gt;\\");
}

// A JSON text that is cut or broken shows the members before the fault and
// nothing after it; the page is still whole.
TEST_F(StatusPage, ABrokenJsonShowsWhatCameBeforeTheFault) {
    const struct { const char* json; std::vector<std::string> keys; } cases[] = {
        {"", {}},
        {"{", {}},
        {"{\"a\":1,\"b\":2", {"a"}},                 // a number the cut may have shortened
        {"{\"a\":1,\"b\"", {"a"}},
        {"{\"a\":1,\"b\":\"unended", {"a"}},
        {"{\"a\":1,\"b\":{\"c\":3},\"d\":4}", {"a"}},
        {"{\"a\":1 \"b\":2}", {"a"}},
        {"not json at all", {}},
        {"{\"\\u0041\\\"\":1}", {"?\""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        std::snprintf(facts_->statsJson, sizeof facts_->statsJson, "%s", c.json);
        std::string html = page();
        std::vector<std::string> keys;
        for (size_t at = html.find("<tr data-key=\""); at != std::string::npos; at = html.find("<tr data-key=\"", at + 1)) {
            size_t start = at + std::strlen("<tr data-key=\"");
            keys.push_back(html.substr(start, html.find('"', start) - start));
        }
        for (auto& k : keys)
            if (k == "?&quot;") k = "?\"";
        EXPECT_EQ(keys, c.keys);
        EXPECT_NE(html.find("</html>"), std::string::npos);
    }
}

// The longest page the facts can make: the longest name and lines, all of
// characters escaping makes longest, the most counters the page shows with
// long names and values, and an hour of a link that went up and down every
// sample with a break in each.
void fillLongest(PageFacts& facts) {
    std::memset(facts.name, '"', kTextSize - 1);
    facts.name[kTextSize - 1] = '\0';
    for (char* line : {facts.statusLine, facts.sourceLine, facts.serverLine}) {
        std::memset(line, '<', kPageLineSize - 1);
        line[kPageLineSize - 1] = '\0';
    }
    std::string json = "{";
    for (int i = 0; json.size() < kPageJsonSize - 300; ++i)
        json += (i ? ",\"" : "\"") + std::string(60, 'k') + std::to_string(i) + "\":\"" + std::string(140, '&') + "\"";
    json += "}";
    std::snprintf(facts.statsJson, sizeof facts.statsJson, "%s", json.c_str());
    facts.plot.cells = kStatsHistorySamples;
    facts.plot.scaleTop = UINT32_MAX;
    for (int i = 0; i < kStatsHistorySamples; ++i)
        facts.plot.cell[i] = {i * kPlotWidth / kStatsHistorySamples, (i + 1) * kPlotWidth / kStatsHistorySamples,
                              i % kPlotHeight, i % 3, 1};
}

// The page fits its buffer at its longest; given less room than it needs,
// by one byte or many, it writes nothing past the room and is refused.
TEST_F(StatusPage, APageThatDoesNotFitIsRefusedAndNothingIsWrittenPastItsRoom) {
    fillLongest(*facts_);
    std::vector<char> whole(kStatusPageSize);
    int length = formatStatusPage(*facts_, whole.data(), kStatusPageSize);
    ASSERT_GT(length, 0);
    EXPECT_EQ(std::strlen(whole.data()), static_cast<size_t>(length));
    std::vector<int> sizes = {0, 1, 2, 100, length / 2, length - 1, length, length + 1};
    for (int size = 7; size < length; size += 4099) sizes.push_back(size);
    for (int size : sizes) {
        SCOPED_TRACE(size);
        std::unique_ptr<char[]> room(new char[size > 0 ? size : 1]);   // exactly `size`: ASan sees a byte past it
        int written = formatStatusPage(*facts_, room.get(), size);
        if (size > length) {
            EXPECT_EQ(written, length);
            EXPECT_EQ(std::string(room.get()), std::string(whole.data()));
        } else {
            EXPECT_EQ(written, 0);
            if (size > 0) {
                EXPECT_EQ(room[0], '\0');
            }
        }
    }
}

// The link's strip: a run of samples in one state is one mark of its
// colour, a sample with breaks gets its mark through the plot; the rate's
// area has a step per sample at the sample's row, and the scale shows the
// plot's top. The cells are placed in the box by the plot's own columns.
TEST_F(StatusPage, TheLinksStatesBreaksAndRateAreDrawnWhereTheCellsAre) {
    setPlot({{494, 496, 155, kStripUp, 0}, {496, 497, 100, kStripUp, 0}, {497, 499, 20, kStripPartly, 1},
             {499, 500, 0, kStripDown, 2}, {500, 502, 155, kStripDown, 0}, {502, 504, 60, kStripUp, 0}});
    facts_->plot.scaleTop = 50;
    std::string html = page();
    auto marks = [&](const std::string& cls) {
        std::string d = textAfter(html, "<path class=\"" + cls + "\" d=\"");
        return static_cast<int>(std::count(d.begin(), d.end(), 'M'));
    };
    EXPECT_EQ(marks("up"), 2);       // the first two, and the last
    EXPECT_EQ(marks("partly"), 1);
    EXPECT_EQ(marks("down"), 1);     // the fourth and the fifth
    EXPECT_EQ(marks("break"), 2);    // the third and the fourth
    EXPECT_NE(html.find("<path class=\"down\" d=\"M539 178H542V190H539z\"/>"), std::string::npos);  // columns 499 to 502
    EXPECT_EQ(textAfter(html, "<path id=\"rate\" d=\""),
              "M534 169V169H536V114H537V34H539V14H540V169H542V74H544V169z\"/>\n");
    EXPECT_EQ(textAfter(html, "<text x=\"36\" y=\"19\" text-anchor=\"end\">"), "50");
}

// Before the first sample the page says the plot is still empty.
TEST_F(StatusPage, ThePlotSaysWhenItHasNoSamplesYet) {
    std::snprintf(facts_->statsJson, sizeof facts_->statsJson, "%s", "{}");
    EXPECT_NE(page().find("class=\"note\""), std::string::npos);
    setPlot({{503, 504, 100, kStripUp, 0}});
    EXPECT_EQ(page().find("class=\"note\""), std::string::npos);
}

}  // namespace
