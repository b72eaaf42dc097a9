#pragma once

#include <QString>

// Where the program lives: its settings, language files, manuals and logs lie beside the
// executable. Tests point these at a temporary folder; nothing else changes them.
namespace AppPaths {
// Full path of the executable.
QString ExeName();
// Folder of the executable, with a trailing separator.
QString ExeFolder();
// Makes the program behave as if its executable were exePath.
void SetExeNameForTesting(const QString& exePath);
// The executable's path with its extension replaced (or, without one, appended).
QString ChangeFileExt(const QString& path, const QString& extension);
} // namespace AppPaths
