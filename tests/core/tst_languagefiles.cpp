// The language files and the PDF manuals are data that ship beside the program: these
// tests check the shipped files themselves, from the source tree and the build's dist
// folder, so that a missing key, a wrong LangIcon or a manual that lost its text is
// caught before it reaches a user.

#include "support/Command.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTest>

namespace {

// The order is part of the contract: langIconIsItsOwnRow expects each file's LangIcon to equal the
// zero-based position here, so Spanish must carry 0, English 1 and Ceske 13. A new language goes
// at the end, or the later files' icons must change with it.
const QStringList languageStems = {"Spanish",  "English",    "Deutsche", "Francais", "Italiano",
                                   "Portuges", "Nederlands", "Svenska",  "Polski",   "Greek",
                                   "Russian",  "Roman",      "Magyar",   "Ceske"};

// Status panels 1 and 4 are 150 pixels wide at 8-point Tahoma.
constexpr int maximumStatusTextLength = 25;

// Numbers start at 0 and stop before count: ("PanelItem1_", 4) gives PanelItem1_0 to PanelItem1_3.
QStringList numberedKeys(const QString& prefix, int count)
{
    QStringList keys;
    for (int i = 0; i < count; ++i)
        keys << prefix + QString::number(i);
    return keys;
}

QStringList trayKeys()
{
    return {"TipClosed", "TipListening",      "TipConnected", "LinkEnded",
            "LinkBack",  "LinkClosedByPanel", "LinkError",    "LinkTimedOut"};
}

// The keys hasEveryKeyWithAText demands, grouped by section. The list is built on the first call
// and handed out by reference afterwards. A key added here is checked for presence and text, but
// for translation or placeholders only if the lists in those tests name it too.
const QList<QPair<QString, QStringList>>& requiredKeys()
{
    static const QList<QPair<QString, QStringList>> keys = {
        {"LangId", {"Language", "LangIcon"}},
        {"Form1",
         {"Conecta.Hint", "Log.Hint", "BHide.Hint", "Ayuda.Hint", "BTLanguage.Hint", "Image1.Hint",
          "Image2.Hint", "Image3.Hint", "ImageLogOn.Hint", "ClearLog.Caption", "ClearLog.Hint",
          "VentanaLog.Caption", "VentanaLog.Hint", "ServerSide.Caption", "ServerPortLabel.Caption",
          "GroupBox1.Caption", "RemoteIPLabel.Caption", "RemotePortLabel.Caption"}},
        {"Accessible", {"ToolBar1", "TrafficMemo"}},
        {"Monitor",
         {"Undelivered", "Refused", "RefusedNotAllowed", "RefusedTooMany", "RefusedUnreadable"}},
        {"Panels", numberedKeys("PanelItem1_", 4) + numberedKeys("PanelItem4_", 7)},
        {"MessageBox", numberedKeys("Msg", 5) << "LogFailure"
                                              << "ListenFailure"
                                              << "SettingsWriteFailure"
                                              << "UnusableListenAddress"
                                              << "UnreadableClientSetting"
                                              << "StartEndpointUnusable"},
        {"FrmLanguageSel",
         {"FrmLanguageSel.Caption", "ComboLanguage.Hint", "ComboLanguage.Text", "Button1.Hint"}},
        {"Tray", trayKeys()},
    };
    return keys;
}

// A plain reader for the files as we ship them: "[Section]" lines, "key=value" lines and
// ";" comments. Sections and keys are compared in lower case, as the profile functions
// compare them; a repeated key is reported, since only its first value would ever be read.
struct ParsedIni {
    // Section name to its keys and values, with both names in lower case. A section header with no
    // keys under it leaves no entry.
    QHash<QString, QHash<QString, QString>> sections;
    QStringList problems;

    // A missing section, a missing key and a key with no text all come back as an empty string;
    // contains() tells the last case from the others.
    QString value(const QString& section, const QString& key) const
    {
        return sections.value(section.toLower()).value(key.toLower());
    }
    bool contains(const QString& section, const QString& key) const
    {
        return sections.value(section.toLower()).contains(key.toLower());
    }
};

// Parsing does not stop at a bad line: it notes the problem and goes on, so one run can report
// several. Nothing is thrown and an empty text gives an empty result.
ParsedIni parseIni(const QString& text)
{
    ParsedIni ini;
    QString section;
    const QStringList lines = text.split(QRegularExpression("\r?\n"));
    // Counting from 1 makes the numbers in the messages match those an editor shows.
    for (int number = 1; number <= lines.size(); ++number) {
        const QString line = lines.at(number - 1).trimmed();
        if (line.isEmpty() || line.startsWith(';'))
            continue;
        if (line.startsWith('[') && line.endsWith(']')) {
            section = line.mid(1, line.size() - 2).trimmed().toLower();
            continue;
        }
        // The first equals sign separates key from value, so a value may hold more of them:
        // "A=b=c" gives key "a" and value "b=c".
        const qsizetype equals = line.indexOf('=');
        // The position is -1 when there is no equals sign and 0 when the key is empty; both are
        // problems, as is a key that stands before the first section header.
        if (equals <= 0 || section.isEmpty()) {
            ini.problems
                << QString("line %1 is neither a section nor a key: %2").arg(number).arg(line);
            continue;
        }
        const QString key = line.left(equals).trimmed().toLower();
        // A section opened a second time continues in the same table, so a key repeated across its
        // two parts is still found.
        QHash<QString, QString>& keys = ini.sections[section];
        if (keys.contains(key)) {
            ini.problems << QString("line %1 repeats key %2").arg(number).arg(key);
            continue;
        }
        // An empty value is stored and is no parse problem; hasEveryKeyWithAText reports it as
        // "empty" rather than "missing".
        keys.insert(key, line.mid(equals + 1).trimmed());
    }
    return ini;
}

QString sourcePath(const QString& relative)
{
    return QDir(qEnvironmentVariable("CORVANTIS_SOURCE_DIR")).filePath(relative);
}

QString languageFilePath(const QString& stem)
{
    return sourcePath(QString("resources/lang/CorvantisLang%1.ini").arg(stem));
}

// A file that cannot be opened looks the same as an empty one, so callers must check the content
// they get.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

ParsedIni readLanguageFile(const QString& stem)
{
    return parseIni(QString::fromUtf8(readAll(languageFilePath(stem))));
}

// Sorted by name. Only the last suffix is removed, so the stem is what the PDF's name is later
// built from.
QStringList manualStems()
{
    const QDir manuals(sourcePath("resources/manuals"));
    QStringList stems;
    for (const QFileInfo& info : manuals.entryInfoList({"*.md"}, QDir::Files, QDir::Name))
        stems << info.completeBaseName();
    return stems;
}

// The headings of a Markdown manual down to level 2, as they read in the PDF.
QStringList manualHeadings(const QString& stem)
{
    const QString markdown =
        QString::fromUtf8(readAll(sourcePath("resources/manuals/" + stem + ".md")));
    // After one or two "#" the pattern needs a space, which keeps "### Detail" out. The lazy
    // capture leaves trailing spaces outside: "## Ports  " gives "Ports".
    static const QRegularExpression heading("^#{1,2} +(.+?) *$",
                                            QRegularExpression::MultilineOption);
    QStringList headings;
    for (auto it = heading.globalMatch(markdown); it.hasNext();)
        headings << it.next().captured(1);
    return headings;
}

} // namespace

// Qt Test runs the private slots in the order they are declared, and calls a slot once per row of
// the _data slot that shares its name.
class TestLanguageFiles : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void isUtf8WithoutByteOrderMark_data();
    void isUtf8WithoutByteOrderMark();
    void hasEveryKeyWithAText_data();
    void hasEveryKeyWithAText();
    void langIconIsItsOwnRow_data();
    void langIconIsItsOwnRow();
    void statusTextsFitTheirPanels_data();
    void statusTextsFitTheirPanels();
    void statusAndMessageTextsAreTranslated_data();
    void statusAndMessageTextsAreTranslated();
    void textsKeepTheirPlaceholders_data();
    void textsKeepTheirPlaceholders();
    void languageNamesAreDistinct();

    void everyManualHasItsPdf_data();
    void everyManualHasItsPdf();
    void manualPdfHoldsTheManualsText_data();
    void manualPdfHoldsTheManualsText();

private:
    // Kept out of the slots so that Qt Test does not run it as a test of its own.
    void addLanguageRows();
};

// Runs before the other tests, and a failure here keeps them from running. The path helpers rely
// on both variables being set, and the manual tests take their rows from manualStems(), so without
// manuals they would have nothing to check.
void TestLanguageFiles::initTestCase()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("CORVANTIS_SOURCE_DIR"), "CORVANTIS_SOURCE_DIR unset");
    QVERIFY2(!qEnvironmentVariableIsEmpty("CORVANTIS_DIST_DIR"), "CORVANTIS_DIST_DIR unset");
    QVERIFY(!manualStems().isEmpty());
}

void TestLanguageFiles::addLanguageRows()
{
    QTest::addColumn<QString>("stem");
    QTest::addColumn<int>("row");
    // The row column carries the stem's index, which langIconIsItsOwnRow compares; the other tests
    // fetch just the stem.
    for (int row = 0; row < languageStems.size(); ++row)
        QTest::newRow(qPrintable(languageStems.at(row))) << languageStems.at(row) << row;
}

void TestLanguageFiles::isUtf8WithoutByteOrderMark_data()
{
    addLanguageRows();
}

void TestLanguageFiles::isUtf8WithoutByteOrderMark()
{
    QFETCH(QString, stem);
    const QByteArray bytes = readAll(languageFilePath(stem));
    QVERIFY2(!bytes.isEmpty(), qPrintable(languageFilePath(stem)));
    // Checked on the raw bytes because decoding may drop the mark and hide it.
    QVERIFY(!bytes.startsWith("\xEF\xBB\xBF"));
    // Stateless makes a sequence cut off at the end of the file count as an error, instead of
    // being held back for a further call to decode().
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() returns a lazy result and the conversion happens on assignment to a QString. With
    // auto here, hasError() would be asked before anything was decoded.
    const QString text = decoder.decode(bytes);
    QVERIFY2(!decoder.hasError(), "not valid UTF-8");
    // A replacement character saved in the file is itself valid UTF-8, so hasError() lets it pass;
    // it usually marks a letter lost in an earlier conversion.
    QVERIFY(!text.contains(QChar::ReplacementCharacter));
}

void TestLanguageFiles::hasEveryKeyWithAText_data()
{
    addLanguageRows();
}

void TestLanguageFiles::hasEveryKeyWithAText()
{
    QFETCH(QString, stem);
    const ParsedIni ini = readLanguageFile(stem);
    QVERIFY2(ini.problems.isEmpty(), qPrintable(ini.problems.join("; ")));
    for (const auto& [section, keys] : requiredKeys()) {
        for (const QString& key : keys) {
            const QString where = section + "/" + key;
            QVERIFY2(ini.contains(section, key), qPrintable("missing " + where));
            QVERIFY2(!ini.value(section, key).isEmpty(), qPrintable("empty " + where));
        }
    }
}

void TestLanguageFiles::langIconIsItsOwnRow_data()
{
    addLanguageRows();
}

void TestLanguageFiles::langIconIsItsOwnRow()
{
    QFETCH(QString, stem);
    QFETCH(int, row);
    bool isNumber = false;
    // toInt() gives 0 on failure, which would match the Spanish row, so isNumber has to be checked
    // before the value.
    const int langIcon = readLanguageFile(stem).value("LangId", "LangIcon").toInt(&isNumber);
    QVERIFY(isNumber);
    QCOMPARE(langIcon, row);
}

void TestLanguageFiles::statusTextsFitTheirPanels_data()
{
    addLanguageRows();
}

void TestLanguageFiles::statusTextsFitTheirPanels()
{
    QFETCH(QString, stem);
    const ParsedIni ini = readLanguageFile(stem);
    // A text of 25 characters passes and one of 26 fails. A missing key counts as length 0 here;
    // hasEveryKeyWithAText is the test that reports it.
    for (const QString& key : numberedKeys("PanelItem1_", 4) + numberedKeys("PanelItem4_", 7)) {
        const QString text = ini.value("Panels", key);
        QVERIFY2(text.size() <= maximumStatusTextLength,
                 qPrintable(
                     QString("%1 is %2 characters long: %3").arg(key).arg(text.size()).arg(text)));
    }
}

void TestLanguageFiles::statusAndMessageTextsAreTranslated_data()
{
    QTest::addColumn<QString>("stem");
    for (const QString& stem : languageStems) {
        // English is left out because it would be compared with itself and fail on the first key.
        if (stem != "English")
            QTest::newRow(qPrintable(stem)) << stem;
    }
}

// A file copied from the English one and never translated would pass every other check.
void TestLanguageFiles::statusAndMessageTextsAreTranslated()
{
    QFETCH(QString, stem);
    const ParsedIni english = readLanguageFile("English");
    const ParsedIni translated = readLanguageFile(stem);
    // Narrower than requiredKeys(): the language names and the two form sections are not compared,
    // and a new status or message key must be added here by hand.
    const QList<QPair<QString, QStringList>> translatedKeys = {
        {"Accessible", {"ToolBar1", "TrafficMemo"}},
        {"Monitor",
         {"Undelivered", "Refused", "RefusedNotAllowed", "RefusedTooMany", "RefusedUnreadable"}},
        {"Panels", numberedKeys("PanelItem1_", 4) + numberedKeys("PanelItem4_", 7)},
        // "%1, port %2: %3" reads the same in several languages.
        {"MessageBox", numberedKeys("Msg", 5) << "LogFailure"
                                              << "SettingsWriteFailure"
                                              << "UnusableListenAddress"
                                              << "UnreadableClientSetting"
                                              << "StartEndpointUnusable"},
        {"Tray", trayKeys()}};
    for (const auto& [section, keys] : translatedKeys) {
        for (const QString& key : keys) {
            QVERIFY2(translated.value(section, key) != english.value(section, key),
                     qPrintable(section + "/" + key + " is the English text"));
        }
    }
}

void TestLanguageFiles::textsKeepTheirPlaceholders_data()
{
    addLanguageRows();
}

// A translation that drops "%1" would show the program's state without the address it is about,
// or a failure without the file or the reason.
void TestLanguageFiles::textsKeepTheirPlaceholders()
{
    QFETCH(QString, stem);
    const ParsedIni ini = readLanguageFile(stem);
    struct Placeholders {
        const char* section;
        const char* key;
        QStringList markers;
    };
    const QList<Placeholders> placeholders = {
        {"Monitor", "Undelivered", {"%1", "%2"}},
        {"Monitor", "Refused", {"%1", "%2", "%3"}},
        {"Tray", "TipListening", {"%1", "%2"}},
        {"Tray", "TipConnected", {"%1"}},
        {"Tray", "LinkClosedByPanel", {"%1"}},
        {"Tray", "LinkError", {"%1"}},
        {"Tray", "LinkTimedOut", {"%1"}},
        {"MessageBox", "LogFailure", {"%1", "%2"}},
        {"MessageBox", "ListenFailure", {"%1", "%2", "%3"}},
        {"MessageBox", "SettingsWriteFailure", {"%1", "%2"}},
        {"MessageBox", "UnusableListenAddress", {"%1", "%2", "%3"}},
        {"MessageBox", "UnreadableClientSetting", {"%1", "%2", "%3"}},
        {"MessageBox", "StartEndpointUnusable", {"%1", "%2", "%3"}}};
    // The names bind to the members of Placeholders in declaration order, so reordering the struct
    // changes what each one holds.
    for (const auto& [section, key, markers] : placeholders) {
        const QString text = ini.value(section, key);
        // Each marker must occur exactly once, so a doubled "%1" fails as a dropped one does.
        // Their order is free, since a translation may need "%2" before "%1".
        for (const QString& marker : markers)
            QVERIFY2(text.count(marker) == 1,
                     qPrintable(QString(key) + " lacks " + marker + ": " + text));
    }
}

void TestLanguageFiles::languageNamesAreDistinct()
{
    QSet<QString> names;
    for (const QString& stem : languageStems) {
        const QString name = readLanguageFile(stem).value("LangId", "Language");
        QVERIFY2(!name.isEmpty(), qPrintable(stem));
        QVERIFY2(!names.contains(name), qPrintable(stem + " repeats the name " + name));
        names.insert(name);
    }
}

void TestLanguageFiles::everyManualHasItsPdf_data()
{
    QTest::addColumn<QString>("stem");
    // Rows come from the manuals in the source tree, not from languageStems, so a language without
    // a manual gets no row.
    for (const QString& stem : manualStems())
        QTest::newRow(qPrintable(stem)) << stem;
}

void TestLanguageFiles::everyManualHasItsPdf()
{
    QFETCH(QString, stem);
    // The name must match a stem exactly, including its case.
    QVERIFY2(languageStems.contains(stem), qPrintable(stem + " is no language stem"));
    const QString path =
        QDir(qEnvironmentVariable("CORVANTIS_DIST_DIR")).filePath("Help Files/" + stem + ".pdf");
    const QByteArray pdf = readAll(path);
    // Also catches a missing PDF, for which readAll() returns no bytes.
    QVERIFY2(pdf.startsWith("%PDF-"), qPrintable(path));
    // The lookahead skips "/Type /Pages", the nodes of the page tree, so that only the pages
    // themselves are counted.
    static const QRegularExpression pageObject("/Type\\s*/Page(?!s)");
    // Latin-1 maps each byte to one character, so binary data survives for the searches below.
    // They see only what is stored uncompressed: a PDF that packs its page objects into object
    // streams would fail here.
    const QString latin1 = QString::fromLatin1(pdf);
    QVERIFY2(latin1.count(pageObject) > 1, "a manual of a single page lost its text");
    QVERIFY2(latin1.contains("/FontFile2"), "no embedded font");
    QVERIFY2(latin1.contains("/ToUnicode"), "the text cannot be searched");
}

void TestLanguageFiles::manualPdfHoldsTheManualsText_data()
{
    // Shares the rows of the test above by calling its data function directly.
    everyManualHasItsPdf_data();
}

void TestLanguageFiles::manualPdfHoldsTheManualsText()
{
    QFETCH(QString, stem);
    const QString pdftotext = QStandardPaths::findExecutable("pdftotext");
    // Skipped rather than failed, as the tool belongs to the machine and not to the shipped files.
    if (pdftotext.isEmpty())
        QSKIP("pdftotext (poppler-utils) is not installed");

    // The final "-" sends the text to standard output, and UTF-8 is asked for so that Greek or
    // Russian headings compare correctly with the Markdown.
    const CommandRun extract = runCommand(
        pdftotext,
        {"-enc", "UTF-8",
         QDir(qEnvironmentVariable("CORVANTIS_DIST_DIR")).filePath("Help Files/" + stem + ".pdf"),
         "-"},
        {.timeoutMs = 60000});
    QCOMPARE(extract.exitCode, 0);
    // A long heading may wrap, so compare the texts with their white space folded.
    const QString text = QString::fromUtf8(extract.out).simplified();

    const QStringList headings = manualHeadings(stem);
    // Without this an unreadable manual would give no headings, and the loop below would pass
    // without comparing anything.
    QVERIFY(headings.size() > 1);
    // Every section heading, the last included, proves that no page was cut off.
    for (const QString& heading : headings)
        QVERIFY2(text.contains(heading.simplified()), qPrintable("missing heading: " + heading));
}

// Runs without a GUI application object, so the tests need no display. The moc include after it is
// required because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestLanguageFiles)
#include "tst_languagefiles.moc"
