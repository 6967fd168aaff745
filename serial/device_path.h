// The device path a serial port name opens as; no OS needed.
#pragma once

// The path CreateFile must be given for port `name`: "COM" and digits open
// through the device namespace ("\\.\COM12"), so that COM10 and above work;
// any other name is handed over unchanged.
void serialDevicePath(const char* name, char* out, int size);
