#include "app/SharedTables.h"

#include <QLocale>
#include <algorithm>

std::array<QString, LanguageCount> LanguageFileNames;
std::array<QString, LanguageCount> LanguageStems;
std::array<QString, LanguageCount> LanguageDisplayNames;
std::array<int, LanguageCount> LanguageIconIndexes{};

std::array<QString, LocalStatusTextCount> LocalStatusTexts;
std::array<QString, RemoteStatusTextCount> RemoteStatusTexts;
std::array<QString, MessageBoxTextCount> MessageBoxTexts;
const QString DefaultLogFailureText =
    QStringLiteral("The traffic log %1 cannot be written: %2. Recording has stopped.");
QString LogFailureText = DefaultLogFailureText;
const QString DefaultListenFailureText = QStringLiteral("%1, port %2: %3");
QString ListenFailureText = DefaultListenFailureText;
const QString DefaultSettingsWriteFailureText = QStringLiteral("Unable to write to %1: %2");
QString SettingsWriteFailureText = DefaultSettingsWriteFailureText;
const QString DefaultUnusableListenAddressText =
    QStringLiteral("%1 in %2 is not an IPv4 address; the bridge listens on %3 instead.");
QString UnusableListenAddressText = DefaultUnusableListenAddressText;
const QString DefaultUnreadableClientSettingText =
    QStringLiteral("%1 in %2 cannot be read (%3); the bridge refuses every client until it is "
                   "corrected.");
QString UnreadableClientSettingText = DefaultUnreadableClientSettingText;
const QString DefaultStartEndpointText =
    QStringLiteral("The bridge was not opened at start: the panel address \"%1\" or the port "
                   "\"%2\" cannot be used. Correct them in the window or in %3.");
QString StartEndpointText = DefaultStartEndpointText;
const QString DefaultDiskStalledText = QStringLiteral("the disk has not answered for %1 s");
QString DiskStalledText = DefaultDiskStalledText;
const QString DefaultDiskFloorText =
    QStringLiteral("the disk's free space would fall below what the log must leave free");
QString DiskFloorText = DefaultDiskFloorText;
const QString DefaultLostRecordsText = QStringLiteral("Records not written: %1.");
QString LostRecordsText = DefaultLostRecordsText;

int CurrentLanguage = 0;
QString HelpManualFile;

// Rows follow the order of LanguageStemNames; index 2 gets "CorvantisLangDeutsche.ini", "Deutsche"
// and "Deutsche". A second call writes the same values again.
void FillLanguageCatalogue()
{
    static const std::array<const char*, LanguageCount> displayNames = {
        "Español", "English", "Deutsche", "Francais", "Italiano", "Português", "Nederlands",
        "Svenska", "Polski",  "Ελληνικά", "Russian",  "Roman",    "Magyar",    "České"};

    for (int i = 0; i < LanguageCount; ++i)
        LanguageFileNames[i] =
            QStringLiteral("CorvantisLang%1.ini").arg(QLatin1String(LanguageStemNames[i]));
    for (int i = 0; i < LanguageCount; ++i)
        LanguageStems[i] = QLatin1String(LanguageStemNames[i]);
    for (int i = 0; i < LanguageCount; ++i)
        LanguageDisplayNames[i] = QString::fromUtf8(displayNames[i]);
}

int ValidLanguageIndex(int index)
{
    // With 14 languages, 13 is kept, while 14 and -1 both give 0.
    return index >= 0 && index < LanguageCount ? index : 0;
}

namespace {
// The C and POSIX locales (also with a code set, "C.UTF-8") ask for no translation: the
// program's own words, which are English.
bool isUntranslated(const QString& name)
{
    const QString language = name.section(u'.', 0, 0).section(u'@', 0, 0);
    return language == u"C" || language == u"POSIX";
}
} // namespace

int CatalogueLanguageOf(const QStringList& userLanguages)
{
    static constexpr std::array<QLocale::Language, LanguageCount> catalogueLanguages = {
        QLocale::Spanish,   QLocale::English,    QLocale::German,  QLocale::French,
        QLocale::Italian,   QLocale::Portuguese, QLocale::Dutch,   QLocale::Swedish,
        QLocale::Polish,    QLocale::Greek,      QLocale::Russian, QLocale::Romanian,
        QLocale::Hungarian, QLocale::Czech};
    for (const QString& name : userLanguages) {
        const auto found =
            std::find(catalogueLanguages.begin(), catalogueLanguages.end(),
                      isUntranslated(name) ? QLocale::English : QLocale(name).language());
        if (found != catalogueLanguages.end())
            return int(found - catalogueLanguages.begin());
    }
    return -1;
}
