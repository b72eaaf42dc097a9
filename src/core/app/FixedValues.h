#pragma once

// The program's fixed numbers and names, each written once.

#include <array>

// The port the local server listens on and the panel is reached at unless told otherwise.
inline constexpr int DefaultPort = 10001;
// The main window's caption, which also heads every traffic log and names its file, whoever
// records it: the window or the service.
inline constexpr char ProgramCaption[] = "Corvantis Rev. 1.0.1";
// How long the main window stays in sight without the user's input before it hides.
inline constexpr int HideCountdownMilliseconds = 180000;

// The languages in catalogue order, the order of "CurrentLanguage" and of the flags.
inline constexpr int LanguageCount = 14;
// Each language's file is "CorvantisLang<stem>.ini".
inline constexpr std::array<const char*, LanguageCount> LanguageStemNames = {
    "Spanish", "English", "Deutsche", "Francais", "Italiano", "Portuges", "Nederlands",
    "Svenska", "Polski",  "Greek",    "Russian",  "Roman",    "Magyar",   "Ceske"};
// Each language's flag among the image resources.
inline constexpr std::array<const char*, LanguageCount> LanguageFlagPictures = {
    "flag-es", "flag-gb", "flag-de", "flag-fr", "flag-it", "flag-pt", "flag-nl",
    "flag-se", "flag-pl", "flag-gr", "flag-ru", "flag-ro", "flag-hu", "flag-cz"};

// The pictures of the main window's tool bar image list, by index. The bridge is open
// exactly when Conecta shows BridgeOpenPicture; BTLanguage shows the flag of the current
// language, FirstFlagPicture + CurrentLanguage.
inline constexpr int HelpPicture = 2;
inline constexpr int BridgeClosedPicture = 4;
inline constexpr int BridgeOpenPicture = 5;
inline constexpr int LogPicture = 6;
inline constexpr int HidePicture = 7;
inline constexpr int MonitorShowPicture = 8;
inline constexpr int MonitorHidePicture = 9;
inline constexpr int FirstFlagPicture = 11;

// The main window's section in the settings file and in the language files.
inline constexpr char MainWindowSection[] = "Form1";
