#pragma once

#include <QString>

// Where the program finds its language files and manuals, and where it keeps its settings and
// traffic logs. In the portable folder all of them lie beside the executable; in the installed
// layout the data lies in the prefix's share folder and what the program writes goes to the
// user's own folders. Tests, and the tool that draws the manuals' pictures of the window, point
// the executable at a temporary folder; nothing else changes it.
namespace AppPaths {
// Full path of the executable.
QString ExeName();
// Whether the executable runs from an installed layout rather than from a portable folder.
bool IsInstalled();
// Folder of the language files and of "Help Files/", with a trailing separator.
QString DataFolder();
// The settings file; in the installed layout its folder is created if missing.
QString SettingsFile();
// The folder that receives the traffic logs (created when recording starts).
QString LogFolder();
// Makes the program behave as if its executable were exePath.
void SetExeNameForTesting(const QString& exePath);
// The executable's path with its extension replaced (or, without one, appended).
QString ChangeFileExt(const QString& path, const QString& extension);
} // namespace AppPaths
