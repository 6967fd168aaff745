// The stats files' writing and the stats timer's work; see stats_files.h.
// Both forms come from stats.cpp; this file only puts them on disk, whole.
#include "stats/stats_files.h"

#include <cstdio>
#include <cstring>

#include "app/app_state.h"
#include "app/texts.h"
#include "platform/os.h"
#include "platform/status_sink.h"
#include "stats/stats.h"

namespace {

// Both forms are built in one buffer of this size; a form that does not fit makes its formatter
// return 0, and that file then counts as unwritten.
const int kStatsFormSize = 16384;

char jsonPath[kStatsPathSize] = "stats.json";
char metricsPath[kStatsPathSize] = "skyrelay.prom";
// Set on the first failed write and never cleared, so the notice appears only once a run however
// many ticks fail.
bool unwritableSaid;

// Writes `length` bytes to "<path>.tmp" and renames it over `path`.
bool writeWhole(const char* path, const char* text, int length) {
    // Eight bytes beyond the path leave room for ".tmp" and the terminator even when the path
    // fills kStatsPathSize - 1 characters.
    char temporary[kStatsPathSize + 8];
    std::snprintf(temporary, sizeof temporary, "%s.tmp", path);
    std::FILE* file = std::fopen(temporary, "wb");
    if (!file) return false;
    bool written = std::fwrite(text, 1, static_cast<size_t>(length), file) == static_cast<size_t>(length);
    // The close is checked too, since buffered bytes can fail only there; on any failure the
    // temporary is removed so no ".tmp" file is left beside the real one.
    if (std::fclose(file) != 0 || !written || !replaceFile(temporary, path)) {
        std::remove(temporary);
        return false;
    }
    return true;
}

}  // namespace

void setStatsPath(const char* path) {
    std::snprintf(jsonPath, sizeof jsonPath, "%s", path);
    const char* slash = std::strrchr(path, '/');
    const char* backslash = std::strrchr(path, '\\');
    // The later separator of either kind marks the folder, so "C:\data/x.json" gives folder 8 and
    // the Prometheus file "C:\data/" plus its name; with no separator, folder is 0 and it goes in
    // the working folder.
    if (backslash > slash) slash = backslash;
    int folder = slash ? static_cast<int>(slash - path) + 1 : 0;
    std::snprintf(metricsPath, sizeof metricsPath, "%.*sskyrelay.prom", folder, path);
}

void writeStatsFiles() {
    static char form[kStatsFormSize];   // main thread only
    lookAtStats();
    // The JSON form must be written before the buffer is reused for the metrics form.
    int length = formatStatsJson(form, sizeof form, 0);
    bool written = length > 0 && writeWhole(jsonPath, form, length);
    length = formatStatsMetrics(form, sizeof form);
    // Putting the earlier result last lets the metrics file be tried even when the JSON file
    // failed.
    written = length > 0 && writeWhole(metricsPath, form, length) && written;
    if (!written && !unwritableSaid) {
        unwritableSaid = true;
        showNoticeLine(kTextStatsUnwritable);
    }
}

void runStatsTimer() {
    sampleStats();
    writeStatsFiles();
    // The sample count has just grown in sampleStats, so the line comes on the 90th, 180th, ...
    // sample: once every 15 minutes at 10-second samples.
    if (app.stats.count.load() % kStatsLineSamples == 0) {
        char line[512];
        if (formatStatsLine(line, sizeof line) > 0) showStatsLine(line);
    }
}
