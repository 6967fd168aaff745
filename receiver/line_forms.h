// The forms of the lines skyrelay sends upstream: the '@' line of a binary
// record, which text lines are used, and which lines are well formed. Used
// by the decoder, the display, the record files, the upstream monitor and
// the tests alike.
#pragma once

#include <cstdint>

// Value of the hexadecimal digit `c` (either case), or -1 for any other character.
int hexDigitValue(char c);

// The text lines the receiver sends that are used: those beginning with
// '*', '@' or "MSG". `text` holds at least three bytes or ends in a NUL.
bool isAcceptedTextLine(const char* text);

// Whether `line` (NUL-terminated, CR LF included) is what a receiver's
// decoder sends on a quiet TCP connection to keep it alive: the line of a
// type '1' record with zero timestamp, level and data, or "*0000;".
bool isKeepAliveLine(const char* line);

// Length of a record of type '1', '2' or '3' (escape and type included), else 0.
int recordLength(uint8_t type);

// Formats a complete binary record held in `record` (escape, type,
// timestamp, level, message) as its '@' line; returns its length, or 0 when
// the type is unknown or `size` is too small.
int formatRecordLine(const uint8_t* record, char* out, int size);

enum LineForm {
    kLineMalformed = 0,
    kLineRecord1 = 1,     // "@" 12 hex timestamp, 2 message bytes, ";\r\n"
    kLineRecord2 = 2,     // ... 7 message bytes
    kLineRecord3 = 3,     // ... 14 message bytes
    kLineText = 4,        // an accepted text line: '*', '@' or "MSG" first, no CR, LF or NUL inside
};

// The form of one line as sent upstream, CR LF included. Record forms are
// tried first; a line that is not a record form may still be a text line.
int classifyUpstreamLine(const char* line, int length);
