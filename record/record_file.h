// Exchange records: the receiver's raw bytes, one text line per byte with
// the 100 ms tick it was handled at ("%02X %X" and CR LF). Writing lines
// from the reader thread, reading them back, and the playback pacing.
#pragma once

#include <cstdint>
#include <cstdio>

// Formats the record line of `byte` at `tick`; returns its length.
int formatRecordFileLine(uint8_t byte, uint32_t tick, char* out, int size);

// Reads one record line: two hex digits, a blank, one to eight hex digits,
// then a line end (CR LF or LF) or the end of the text. 0 for anything else.
int parseRecordFileLine(const char* line, uint8_t* byte, uint32_t* tick);

// Reads the next line of a record file into `line` (NUL-terminated, its
// line feed kept) and its length in bytes into `length`. A line longer than
// the buffer is consumed whole and given length -1, so no part of it can be
// taken for a line of its own. Returns 0 at the end of the file.
int readRecordFileLine(FILE* file, char* line, int size, int* length);

// The default record name for a recording begun at this UTC time:
// "DDMM_YYYY_HHMM_SS.txt".
int formatRecordName(int day, int month, int year, int hour, int minute, int second, char* out, int size);

// Reader thread: appends the record line of `byte` while a recording runs.
void appendRecordLine(uint8_t byte);

// Main thread: starts recording into `file` (opened for writing), or stops
// and closes the running recording. A stop never overlaps a line being
// written: it waits for the reader to leave the file first.
void startRecording(FILE* file);
void stopRecording();

// Playback thread body: plays the open playback file at its recorded pace
// until its end or a stop request, then closes it and sets the playback
// state to 100.
void playRecordFile();
