// Files of the UI driver: paths the test harness passes from the Unix side
// of Wine, the atomic writes the harness polls for, and stdout.
#pragma once

#include <string>

namespace uidriver {

// Under Wine an absolute Unix path names the file the test harness means;
// it becomes a DOS path when Wine offers the conversion. Elsewhere it stays.
std::wstring toWindowsPath(const std::wstring& path);

// Writes FILE.tmp, then renames it over FILE so readers never see half a file.
bool writeFileAtomically(const std::wstring& path, const std::string& bytes);

void printToStdout(const std::string& bytes);

}  // namespace uidriver
