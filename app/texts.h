// The program's own user-interface texts, as the exact code page 1251 bytes
// they are shown from. Each is converted to UTF-16 only at the window
// boundary, so they read correctly whatever the system's code page is.
// The comment beside each gives the text as it reads.
#pragma once

// start-up: zlib1.dll cannot be loaded: "Не удалось подключить zlib1.dll\n"
#define kTextZlibMissing "\xcd\xe5 \xf3\xe4\xe0\xeb\xee\xf1\xfc \xef\xee\xe4\xea\xeb\xfe\xf7\xe8\xf2\xfc zlib1.dll\n"
// its caption: "Ошибка"
#define kTextError "\xce\xf8\xe8\xe1\xea\xe0"
// start-up: the serial port cannot be opened: "Не удалось открыть СОМ ПОРТ"
#define kTextPortOpenFailed "\xcd\xe5 \xf3\xe4\xe0\xeb\xee\xf1\xfc \xee\xf2\xea\xf0\xfb\xf2\xfc \xd1\xce\xcc \xcf\xce\xd0\xd2"
// serial dialog, no successful open yet: "Не удалось открыть СОМ ПОРТ\n"
#define kTextPortOpenFailedFirst "\xcd\xe5 \xf3\xe4\xe0\xeb\xee\xf1\xfc \xee\xf2\xea\xf0\xfb\xf2\xfc \xd1\xce\xcc \xcf\xce\xd0\xd2\n"
// serial dialog, after a successful open: "Не удалось открыть СОМ ПОРТ\nПопробуйте перезапустить эту программу"
#define kTextPortOpenFailedAgain "\xcd\xe5 \xf3\xe4\xe0\xeb\xee\xf1\xfc \xee\xf2\xea\xf0\xfb\xf2\xfc \xd1\xce\xcc \xcf\xce\xd0\xd2\n\xcf\xee\xef\xf0\xee\xe1\xf3\xe9\xf2\xe5 \xef\xe5\xf0\xe5\xe7\xe0\xef\xf3\xf1\xf2\xe8\xf2\xfc \xfd\xf2\xf3 \xef\xf0\xee\xe3\xf0\xe0\xec\xec\xf3"
// main window title and tray tip: "Связывающая программа (QTX9ZB)"
#define kTextWindowTitle "\xd1\xe2\xff\xe7\xfb\xe2\xe0\xfe\xf9\xe0\xff \xef\xf0\xee\xe3\xf0\xe0\xec\xec\xe0 (QTX9ZB)"
