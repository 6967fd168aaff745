// Code page 1251, the program's own text, and UTF-8, the Linux world's: the
// daemon writes its lines in UTF-8 and takes a name typed on Linux (UTF-8)
// as the 1251 bytes the server has always been sent.
#pragma once

// `text` (1251) as UTF-8 into `out`, cut at a whole character to fit and
// always terminated; its length in bytes.
int cp1251ToUtf8(const char* text, char* out, int size);

// `text` as 1251 into `out` when it is valid UTF-8 whose every character
// code page 1251 has (plain ASCII included), and fits; 1 then. 0 otherwise,
// `out` untouched: the text is taken to be 1251 already.
int utf8To1251(const char* text, char* out, int size);
