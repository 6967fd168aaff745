// Code page 1251 texts at the window boundary: every text the program keeps
// is single-byte 1251 and is handed to the wide-character API converted, so
// Cyrillic reads correctly on a system whose code page is not 1251.
#pragma once

#include <windows.h>

// Converts 1251 text to UTF-16 into `out` (always terminated); returns its length.
int widen1251(const char* text, wchar_t* out, int outChars);

// Converts UTF-16 text to 1251 into `out` (always terminated); returns its length.
int narrow1251(const wchar_t* text, char* out, int outBytes);

// MessageBoxW with 1251 text and caption.
int showMessageBox1251(HWND owner, const char* text, const char* caption, UINT type);

// SetWindowTextW with 1251 text.
void setWindowText1251(HWND window, const char* text);
