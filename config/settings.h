// Settings files: eleven small text files in the settings folder (the current
// directory on Windows), one value per line. This is the one home of their formats: the start-up load, the
// line reader and writer the dialogs use, and the flags file the menu saves.
#pragma once

#include <cstdint>

#include "app/app_state.h"

// Built-in values, used when a settings file is missing. The dialogs offer
// the same ones when their file is missing, but for the line rate, where
// they offer kProposedComBaudText.
const char kDefaultComPortName[] = "COM1";
const char kDefaultComBaudText[] = "9600";
const char kProposedComBaudText[] = "115200";
const int32_t kDefaultNoDataLimit = 60;
const uint16_t kDefaultUpstreamPort = 8888;
const uint16_t kDefaultTcpSourcePort = 0;        // 0: the receiver is on the serial port
const char kDefaultTcpSourceHost[] = "127.0.0.1";
const uint16_t kDefaultServerPort = 0;           // 0: no feed server
const char kDefaultServerHost[] = "127.0.0.1";   // this computer only, until the user asks for more
const uint16_t kDefaultHttpPort = 0;             // 0: no status page
const char kDefaultHttpHost[] = "127.0.0.1";     // this computer only, as the feed server
const char kDefaultUpstreamHost[] = "127.0.0.1";
// Built-in receiver position (Sheremetyevo, 55°58'21" N 37°24'52" E), seconds of arc.
const double kBuiltInLatitudeSec = 201501.0;
const double kBuiltInLongitudeSec = 134692.0;
const char kDefaultReceiverName[] = "Station-Alpha";
const int32_t kDefaultLevelThreshold = 50;
const int32_t kDefaultCompressPeriod = 50;       // ticks of 100 ms
const int32_t kDefaultTimerFrequency = 12000000; // Hz

// Puts every field of app.settings (or of `s`) to its built-in default.
void setDefaultSettings();
void setDefaultSettingsOf(Settings& s);

// Records startDirectory and loads every settings file into app.settings.
// configDir is the front end's (set before this; Windows leaves it empty,
// the files living in the current directory, and the folder's writability
// is probed then).
void loadSettings();

// Loads every settings file from configDir into `s`: a file or line that is
// missing leaves its fields as they were.
void loadSettingsFiles(Settings& s);

// configDir followed by `fileName`, into `out` (cut to fit).
void settingsPath(const char* fileName, char* out, int size);

// Reads up to `count` lines of the file into `lines`, each cut at its first
// CR or LF; lines the file does not have are left as they were.
// Returns the number of lines read, or -1 when the file cannot be opened.
int readSettingLines(const char* fileName, char (*lines)[kTextSize], int count);

// Writes each text followed by "\n" ("wt"); 1 on success, 0 when the file
// cannot be opened (nothing is written then).
int writeSettingLines(const char* fileName, const char* const* texts, int count);

// Rewrites "BinarComOn.ini" with its four flag lines; 1 or 0 as above.
int saveFlags();

// atoi: blanks, optional sign, decimal digits; no digits give 0. A value
// beyond 32 bits saturates at INT32_MIN or INT32_MAX.
int32_t parseDecimalInt(const char* text);

// A TCP port as typed: the low 16 bits of parseDecimalInt.
uint16_t portNumberOf(const char* text);

// atof: a decimal floating-point number; no number gives 0.0.
double parseDecimalDouble(const char* text);

// Ends `text` at its first CR or LF.
void cutLineEnd(char* text);
