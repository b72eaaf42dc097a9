#pragma once

#include "app/FixedValues.h"

#include <QString>
#include <QStringList>
#include <array>

// Process-wide tables and values shared by the window's handlers. They exist before the
// window and outlive it; only the main thread touches them.

inline constexpr int NoFileHandle = -1;

extern std::array<QString, LanguageCount> LanguageFileNames;
extern std::array<QString, LanguageCount> LanguageStems;
extern std::array<QString, LanguageCount> LanguageDisplayNames;
extern std::array<int, LanguageCount> LanguageIconIndexes;

// The slots of the three text tables, named for what each text tells. A slot's number is also
// the digit that ends its key in the language file, so the order is fixed.

// Local state texts, shown in the local state panel.
enum LocalStatusSlot : int {
    LocalListeningText,
    LocalClosedText,
    LocalClientChangedText,
    // Loaded with the others; nothing shows it.
    LocalReadyText,
    LocalStatusTextCount
};
// Remote state texts, shown in the remote state panel.
enum RemoteStatusSlot : int {
    RemoteEndpointInvalidText,
    RemoteNotConnectedText,
    RemoteConnectedText,
    RemoteErrorText,
    RemoteDisconnectedText,
    RemotePortInvalidText,
    RemoteAddressInvalidText,
    RemoteStatusTextCount
};
// Message box texts, one for each failure that stops an action.
enum MessageBoxSlot : int {
    ListenFailedMessage,
    ConnectFailedMessage,
    SettingsFailedMessage,
    LanguageFileFailedMessage,
    HelpManualFailedMessage,
    MessageBoxTextCount
};

extern std::array<QString, LocalStatusTextCount> LocalStatusTexts;
extern std::array<QString, RemoteStatusTextCount> RemoteStatusTexts;
extern std::array<QString, MessageBoxTextCount> MessageBoxTexts;
// The message when the traffic log cannot be created or written: %1 is the file, %2 the
// system's reason. Unlike the numbered messages it has an English default.
extern QString LogFailureText;
extern const QString DefaultLogFailureText;
// What stands below a numbered message, or in place of one, where the numbered texts cannot
// name the cause; each has an English default, like LogFailureText.
// The local port cannot be opened: %1 is the address, %2 the port, %3 the system's reason.
extern QString ListenFailureText;
extern const QString DefaultListenFailureText;
// The settings file cannot be written: %1 is the file, %2 the reason.
extern QString SettingsWriteFailureText;
extern const QString DefaultSettingsWriteFailureText;
// The stored listen address is no IPv4 address: %1 is the key with its value, %2 the settings
// file, %3 the address listened on instead.
extern QString UnusableListenAddressText;
extern const QString DefaultUnusableListenAddressText;
// A stored AllowedClients or MaxClients cannot be read: %1 is the key with its value, %2 the
// settings file, %3 the entries that cannot be read.
extern QString UnreadableClientSettingText;
extern const QString DefaultUnreadableClientSettingText;
// The message when OpenAtStart cannot use the stored panel endpoint: %1 is the address and %2
// the port as written, %3 the settings file. It has an English default too.
extern QString StartEndpointText;
extern const QString DefaultStartEndpointText;
// The reasons a recording stops that the system has no words for: the disk has not answered
// for %1 seconds; the disk's free space would fall below the floor the log leaves.
extern QString DiskStalledText;
extern const QString DefaultDiskStalledText;
extern QString DiskFloorText;
extern const QString DefaultDiskFloorText;
// Said after LogFailureText when records handed to the log were not written: %1 is how many.
extern QString LostRecordsText;
extern const QString DefaultLostRecordsText;

extern int CurrentLanguage;
extern QString HelpManualFile;

// Fills the language catalogue with its constant rows.
void FillLanguageCatalogue();

// A stored or chosen language index outside the catalogue falls back to the first row,
// so that no table is ever read past its end.
int ValidLanguageIndex(int index);

// The catalogue index of the first of the user's languages (as "de-DE" or "pt_BR", in the
// order of preference) that the catalogue has, or -1 when it has none of them. The C and POSIX
// locales take English.
int CatalogueLanguageOf(const QStringList& userLanguages);
