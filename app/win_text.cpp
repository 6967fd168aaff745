// Code page 1251 to UTF-16 and back, for the wide-character window API.
#include "app/win_text.h"

namespace {
const UINT kCodePage1251 = 1251;
const int kMaxWideText = 8192;
}  // namespace

// With length -1 the count includes the terminator, hence length - 1. A buffer that is too small
// makes the call return 0; the fallback then converts the first outChars - 1 bytes, one character
// each in 1251, and terminates them. So outChars 4 and "abcdef" give "abc" and return 3.
int widen1251(const char* text, wchar_t* out, int outChars) {
    if (outChars <= 0) return 0;
    int length = MultiByteToWideChar(kCodePage1251, 0, text, -1, out, outChars);
    if (length <= 0) {   // too long for `out`: keep what fits
        length = MultiByteToWideChar(kCodePage1251, 0, text, outChars - 1, out, outChars - 1);
        if (length < 0) length = 0;
        out[length] = L'\0';
        return length;
    }
    return length - 1;
}

// The same scheme in reverse: when the whole text does not fit, it is cut to outBytes - 1
// characters and terminated.
int narrow1251(const wchar_t* text, char* out, int outBytes) {
    if (outBytes <= 0) return 0;
    int length = WideCharToMultiByte(kCodePage1251, 0, text, -1, out, outBytes, nullptr, nullptr);
    if (length <= 0) {
        length = WideCharToMultiByte(kCodePage1251, 0, text, outBytes - 1, out, outBytes - 1, nullptr, nullptr);
        if (length < 0) length = 0;
        out[length] = '\0';
        return length;
    }
    return length - 1;
}

int showMessageBox1251(HWND owner, const char* text, const char* caption, UINT type) {
    wchar_t wideText[kMaxWideText];
    wchar_t wideCaption[512];
    widen1251(text, wideText, kMaxWideText);
    widen1251(caption, wideCaption, 512);
    return MessageBoxW(owner, wideText, wideCaption, type);
}

// Texts longer than 2047 characters reach the window cut short.
void setWindowText1251(HWND window, const char* text) {
    wchar_t wide[2048];
    widen1251(text, wide, 2048);
    SetWindowTextW(window, wide);
}
