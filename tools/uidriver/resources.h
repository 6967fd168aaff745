// The exe's resources as the UI driver reads them: the image loaded as data,
// not run, and resource names as given on the command line.
#pragma once

#include <windows.h>

#include <string>

namespace uidriver {

HMODULE loadImage(const std::wstring& path);

// "#N" names an integer resource, anything else a named one. The result
// points into NAME, so NAME must outlive it.
LPCWSTR toResourceName(const std::wstring& name);

}  // namespace uidriver
