// The real window starting up, and shutting down, on hostile settings and language files:
// larger than the size bound, invalid UTF-8, NUL bytes, ten thousand sections. Nothing may
// crash or hang; a file past the bound reads as missing and is left as it was; readable
// keys elsewhere in a damaged file still count.

#include "app/SharedTables.h"
#include "platform/IniFile.h"
#include "support/FormFixture.h"
#include "support/HostileFiles.h"

#include <QLineEdit>
#include <QtTest>
#include <unistd.h>

namespace {
// The fixture's writeFile, readFile and path take this bare name, so each case works on a settings
// file of its own fixture.
const QString settingsFile = QStringLiteral("corvantis.INI");
const QString languageFile = QStringLiteral("CorvantisLangSpanish.ini");

// Both values differ from what a missing file gives: port 12345 against 10001, language 1 against
// 0. That is how a case tells keys that were read from defaults.
const QByteArray settingsKeys = "[Form1]\nServerPortTCP.Text=12345\nCurrentLanguage=1\n";
// One key for each of three text tables. They must surface as
// LocalStatusTexts[LocalListeningText], RemoteStatusTexts[RemoteErrorText] and
// MessageBoxTexts[SettingsFailedMessage], so a damaged file that loses one section shows.
const QByteArray languageKeys = "[Panels]\nPanelItem1_0=L0\nPanelItem4_3=R3\n"
                                "[MessageBox]\nMsg2=M2\n";
} // namespace

// QTest stores column values in QVariant, so addColumn and QFETCH need NodeKind registered as a
// metatype.
Q_DECLARE_METATYPE(NodeKind)

class HostileFilesTest : public QObject {
    Q_OBJECT

private slots:
    void hostileSettingsFile_data();
    void hostileSettingsFile();
    void hostileLanguageFile_data();
    void hostileLanguageFile();
    void settingsNodeReadsAsMissingAndSaysWhy_data();
    void settingsNodeReadsAsMissingAndSaysWhy();
};

void HostileFilesTest::hostileSettingsFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("readable");

    // The oversized file is built from valid keys too. If part of it were read, 12345 could show
    // instead of the default.
    QTest::newRow("past the bound") << pastTheBound(settingsKeys) << false;
    // Broken bytes stand on both sides of the good keys, in a section name, a key and a value. The
    // damaged Top line falls into [Form1], the same section as the keys that must survive.
    QTest::newRow("invalid UTF-8")
        << QByteArray("\xff\xfe[\xc3\x28]\n\x80=\xe2\x82\n" + settingsKeys + "Top=\xf0\x28\n")
        << true;
    // The text goes through bytesOf because a QByteArray made from a plain literal ends at the
    // first NUL. "Left=1\0" and "2\n" are separate literals because \02 in one literal would be
    // read as a single octal escape.
    QTest::newRow("NUL bytes") << bytesOf("[Form1]\nTop=\0\0\0\n\0[\0]\0=\0\n") + settingsKeys +
                                      bytesOf("Left=1\0"
                                              "2\n")
                               << true;
    // The keys follow the ten thousand sections, so the reader has to get through them all to find
    // port 12345.
    QTest::newRow("10,000 sections") << manySections(10000) + settingsKeys << true;
}

void HostileFilesTest::hostileSettingsFile()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, readable);
    FormFixture fixture;
    // Either language may end up chosen: 1 when the settings are read, 0 when they are not. Both
    // files are marked, so the M2 expected at shutdown does not depend on the product's own texts.
    fixture.writeMarkedLanguageFile(0);
    fixture.writeMarkedLanguageFile(1);
    fixture.writeFile(settingsFile, content);

    TForm1& form = fixture.create();
    QCOMPARE(form.ServerPortTCP->text(), readable ? QStringLiteral("12345") : "10001");
    QCOMPARE(CurrentLanguage, readable ? 1 : 0);
    // An unreadable settings file is not reported at startup; the message is due when the settings
    // are written.
    QVERIFY(fixture.errors.isEmpty());

    // Shutting down writes the settings: a file past the bound is not touched, and says so.
    fixture.destroy();
    if (readable) {
        QVERIFY(fixture.errors.isEmpty());
        QVERIFY(fixture.readFile(settingsFile).contains("ServerPortTCP.Text=12345"));
    } else {
        // The user sees the translated text alone; path and limit are in the details.
        QCOMPARE(fixture.errors, QStringList{"M2"});
        QCOMPARE(fixture.errorDetails,
                 QStringList{QStringLiteral("Unable to write to %1: larger than %2 bytes")
                                 .arg(fixture.path(settingsFile))
                                 .arg(TIniFile::MaxFileSize)});
        QCOMPARE(fixture.readFile(settingsFile), content);
    }
}

void HostileFilesTest::hostileLanguageFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("readable");

    QTest::newRow("past the bound") << pastTheBound(languageKeys) << false;
    QTest::newRow("invalid UTF-8")
        << QByteArray("[Form1]\nConecta.Hint=\xff\xfe\xc3\nLog.Hint=\xe2\x82\n" + languageKeys)
        << true;
    QTest::newRow("NUL bytes") << bytesOf("[Form1]\nConecta.Hint=a\0b\n\0\0\n") + languageKeys
                               << true;
    QTest::newRow("10,000 sections") << manySections(10000) + languageKeys << true;
}

// No settings file is written here, so the window starts in its default language, the one
// languageFile belongs to.
void HostileFilesTest::hostileLanguageFile()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, readable);
    FormFixture fixture;
    fixture.writeFile(languageFile, content);

    TForm1& form = fixture.create();
    QCOMPARE(LocalStatusTexts[LocalListeningText], readable ? QStringLiteral("L0") : QString());
    QCOMPARE(RemoteStatusTexts[RemoteErrorText], readable ? QStringLiteral("R3") : QString());
    QCOMPARE(MessageBoxTexts[SettingsFailedMessage], readable ? QStringLiteral("M2") : QString());
    // isNull tells a string that was never set from an empty one, so a hint that came out empty
    // still passes.
    QVERIFY(!form.Conecta->toolTip().isNull());
    QVERIFY(fixture.errors.isEmpty());
    fixture.destroy();
    // Unlike the settings, the language file must come through shutdown byte for byte in the
    // readable rows as well.
    QCOMPARE(fixture.readFile(languageFile), content);
}

void HostileFilesTest::settingsNodeReadsAsMissingAndSaysWhy_data()
{
    QTest::addColumn<NodeKind>("kind");
    QTest::newRow("FIFO") << NodeKind::Fifo;
    QTest::newRow("link to /dev/zero") << NodeKind::LinkToDevZero;
}

// Neither may block the start or fill the memory; shutdown cannot write them and says so.
void HostileFilesTest::settingsNodeReadsAsMissingAndSaysWhy()
{
    QFETCH(NodeKind, kind);
    FormFixture fixture;
    fixture.writeMarkedLanguageFile(0);
    QVERIFY(placeNode(fixture.path(settingsFile), kind));
    // Taken after the language file and the node are in place, so that the comparison at the end
    // shows what the window itself changed in the folder.
    const FolderSnapshot before = snapshotOf(fixture.path(QString()));

    ::alarm(20);
    // The alarm covers both create and destroy: opening a FIFO with no partner at the other end
    // can block for good, and SIGALRM then ends the process instead of leaving the run hanging.
    TForm1& form = fixture.create();
    QCOMPARE(form.ServerPortTCP->text(), QStringLiteral("10001"));
    fixture.destroy();
    ::alarm(0);

    QCOMPARE(fixture.errors, QStringList{"M2"});
    QCOMPARE(fixture.errorDetails, QStringList{"Unable to write to " + fixture.path(settingsFile) +
                                               ": not a regular file"});
    QCOMPARE(snapshotOf(fixture.path(QString())), before);
}

QTEST_MAIN(HostileFilesTest)
#include "tst_hostilefiles.moc"
