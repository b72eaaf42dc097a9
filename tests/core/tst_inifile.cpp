/*
 * Checks how TIniFile reads and writes an INI file, working on real files in a temporary folder.
 * The read tests put given bytes in the file and compare the value returned; the write tests
 * compare the whole file byte for byte, so that comments, blank lines, line endings and unreadable
 * lines are covered as well. Failures are provoked with small guard objects that take away write
 * access or limit the file size and restore the old state when they are destroyed. init() has to
 * run first, as iniPath() lies in the folder it creates.
 */
#include "platform/IniFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <limits>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

class TestIniFile : public QObject {
    Q_OBJECT

private slots:
    void init();

    void readString_data();
    void readString();
    void valueLength_data();
    void valueLength();
    void fileSizeLimit_data();
    void fileSizeLimit();
    void readsSeeTheFileAsItIsNow();
    void readInteger_data();
    void readInteger();
    void readBool_data();
    void readBool();

    void write_data();
    void write();
    void writeInteger_data();
    void writeInteger();
    void writeBool_data();
    void writeBool();
    void secondWriteKeepsTheLaterValue();
    void writeIntoReadOnlyFolderThrows();
    void writeProtectedFileGivesTheSystemsReason();
    void writeFailure_data();
    void writeFailure();
    void failedWriteLeavesTheOldContent();
    void staleTemporaryFilesGoAtTheNextSave();
    void nodeThatIsNoRegularFileReadsAsMissing_data();
    void nodeThatIsNoRegularFileReadsAsMissing();
    void fileOfOneMebibyteTakesTheLongestSettings();
    void writePastTheReadableSizeIsRefused();

private:
    QString iniPath() const { return m_folder->filePath(QStringLiteral("corvantis.INI")); }

    // Replaced before each data row, which removes the previous folder together with its files.
    std::unique_ptr<QTemporaryDir> m_folder;
};

namespace {

const QByteArray bom("\xEF\xBB\xBF");

// A failed check marks the test as failed but returns only from this helper, so the calling test
// goes on.
void writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
}

// A missing file and an empty one both give an empty array. Tests that must tell them apart look
// at the folder as well.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The message of the exception that the write raised, and the reason it gave.
QString failureOf(const std::function<void()>& write, QString* reason = nullptr)
{
    // Only EIniFileException is turned into text; another exception passes through and fails the
    // test by itself.
    try {
        write();
    } catch (const EIniFileException& error) {
        if (reason)
            *reason = error.Reason();
        return QString::fromUtf8(error.what());
    }
    // Stands for a write that succeeded, so a comparison with the expected message fails and shows
    // what happened.
    return QStringLiteral("<no exception>");
}

QByteArray utf8(const char16_t* text)
{
    return QString::fromUtf16(text).toUtf8();
}

// Makes a folder refuse new files, or a file refuse writes, while it lives. Permission bits do
// not stop root, so as root the folder or file is made immutable instead.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(QString path)
        : m_path(std::move(path))
    {
        if (geteuid() != 0) {
            // Without write permission on a folder no file can be created, renamed or removed in
            // it. On a file, it stops opening for writing.
            m_done = QFile::setPermissions(m_path, QFile::ReadOwner | QFile::ExeOwner);
        } else {
            // This works only where the file system knows the immutable flag. Otherwise
            // isReadOnly() stays false and the tests skip themselves.
            m_done = QProcess::execute(QStringLiteral("chattr"), {"+i", m_path}) == 0;
        }
    }
    ~ReadOnlyFolder()
    {
        // Nothing was changed, so there is nothing to undo.
        if (!m_done) {
            return;
        }
        // Write access has to come back before the temporary folder is removed, or its files could
        // not be deleted.
        if (geteuid() != 0) {
            QFile::setPermissions(m_path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        } else {
            QProcess::execute(QStringLiteral("chattr"), {"-i", m_path});
        }
    }
    // A copy would give the access back when it is destroyed, while the first object still relies
    // on its absence.
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    bool isReadOnly() const { return m_done; }

private:
    QString m_path;
    bool m_done = false;
};

// Makes every file write beyond a few bytes fail in this process, root included, the way
// a full disk fails a write part-way.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        // By default this signal ends the process. Ignored, it lets the write call return an error
        // instead, which is what the code under test has to handle. It comes before the lower
        // limit so that no write can meet the limit with the default handler.
        m_savedHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        // Only the soft limit is lowered. The hard one stays as it was, so a process without
        // privileges can raise the soft limit again.
        limit.rlim_cur = bytes;
        m_done = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit()
    {
        // The limit goes first and the signal handler second, the reverse of the constructor, so
        // the signal is ignored as long as the low limit holds.
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_savedHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool isActive() const { return m_done; }

private:
    rlimit m_saved{};
    void (*m_savedHandler)(int) = nullptr;
    bool m_done = false;
};

} // namespace

// Qt Test calls this before each data row, so no row sees a file written by another.
void TestIniFile::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
}

void TestIniFile::readString_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");

    // A text that no row has in its file: it tells an absent key from one that is present but
    // empty.
    const QString dflt = QStringLiteral("<default>");
    QTest::newRow("key with spaces")
        << QByteArray("[Help Files]\nManual Corvantis=Manual EN\n") << "Help Files"
        << "Manual Corvantis"
        << "Manual EN";
    QTest::newRow("key with a dot") << QByteArray("[Form1]\nServerPortTCP.Text=10002\n") << "Form1"
                                    << "ServerPortTCP.Text"
                                    << "10002";
    QTest::newRow("commas, backslashes, equals, percent")
        << QByteArray("[S]\nv=a, b\\c=d%20e,\n") << "S"
        << "v" << QStringLiteral("a, b\\c=d%20e,");
    // Blanks go at both ends of key and value, while the two inside the value stay.
    QTest::newRow("blanks around key and value") << QByteArray("[S]\n \t v \t=  x  y \t\n") << "S"
                                                 << "v"
                                                 << "x  y";
    // Quotes protect the blanks inside them: the pair is removed after trimming, and the value is
    // not trimmed again.
    QTest::newRow("double quotes") << QByteArray("[S]\nv=\" x y \"\n") << "S"
                                   << "v"
                                   << " x y ";
    QTest::newRow("single quotes") << QByteArray("[S]\nv='x'\n") << "S"
                                   << "v"
                                   << "x";
    // Of two pairs only the outer one is removed, so ""x"" reads as "x" with its quotes.
    QTest::newRow("one pair of quotes only") << QByteArray("[S]\nv=\"\"x\"\"\n") << "S"
                                             << "v"
                                             << "\"x\"";
    QTest::newRow("mismatched quotes kept") << QByteArray("[S]\nv=\"x'\n") << "S"
                                            << "v"
                                            << "\"x'";
    // The one character is both first and last. It is no pair, so a length of at least two has to
    // be checked before quotes are removed.
    QTest::newRow("lone quote kept") << QByteArray("[S]\nv=\"\n") << "S"
                                     << "v"
                                     << "\"";
    // The value begins with a and ends with c, so the quotes in the middle are part of the text.
    QTest::newRow("inner quotes kept") << QByteArray("[S]\nv=a \"b\" c\n") << "S"
                                       << "v"
                                       << "a \"b\" c";
    QTest::newRow("first of duplicate keys") << QByteArray("[S]\nv=1\nv=2\n") << "S"
                                             << "v"
                                             << "1";
    // The search does not stop at the end of the first [S]: it goes on past [T] and finds v in the
    // second one.
    QTest::newRow("duplicate section adds keys")
        << QByteArray("[S]\na=1\n[T]\nv=0\n[S]\nv=2\na=3\n") << "S"
        << "v"
        << "2";
    // Both [S] sections hold the key a. The earlier one in the file decides, as with duplicate
    // keys in one section.
    QTest::newRow("first section's key wins over duplicate section")
        << QByteArray("[S]\na=1\n[T]\nv=0\n[S]\nv=2\na=3\n") << "S"
        << "a"
        << "1";
    QTest::newRow("section and key ignore case") << QByteArray("[form1]\nTOP=5\n") << "Form1"
                                                 << "Top"
                                                 << "5";
    // Section and key in the file differ in case from those asked for, accented letters included,
    // so comparing only ASCII letters without case would miss them.
    QTest::newRow("case ignored beyond ASCII")
        << utf8(u"[ΕΛΛΗΝΙΚΆ]\nΚλειδί=ναι\n") << QString::fromUtf16(u"ελληνικά")
        << QString::fromUtf16(u"ΚΛΕΙΔΊ") << QString::fromUtf16(u"ναι");
    QTest::newRow("Greek value") << utf8(u"[LangId]\nLanguage=Ελληνικά\n") << "LangId"
                                 << "Language" << QString::fromUtf16(u"Ελληνικά");
    QTest::newRow("Czech value") << utf8(u"[Form1]\nClearLog.Caption=Vymazat záznam, česky\n")
                                 << "Form1"
                                 << "ClearLog.Caption"
                                 << QString::fromUtf16(u"Vymazat záznam, česky");
    // A key that is there with nothing after the equals sign has the empty text as its value. The
    // default is for absent keys only.
    QTest::newRow("present but empty") << QByteArray("[S]\nv=\n") << "S"
                                       << "v"
                                       << "";
    QTest::newRow("present, only blanks") << QByteArray("[S]\nv=   \n") << "S"
                                          << "v"
                                          << "";
    QTest::newRow("present, empty quotes") << QByteArray("[S]\nv=\"\"\n") << "S"
                                           << "v"
                                           << "";
    QTest::newRow("absent key") << QByteArray("[S]\nw=1\n") << "S"
                                << "v" << dflt;
    QTest::newRow("absent section") << QByteArray("[S]\nv=1\n") << "T"
                                    << "v" << dflt;
    QTest::newRow("key of another section") << QByteArray("[T]\nv=1\n[S]\nw=2\n") << "S"
                                            << "v" << dflt;
    // A key above the first header belongs to no section and is not found under the one that
    // follows.
    QTest::newRow("key before any section") << QByteArray("v=1\n[S]\nw=2\n") << "S"
                                            << "v" << dflt;
    QTest::newRow("comment line") << QByteArray("[S]\n;v=1\n") << "S"
                                  << "v" << dflt;
    // A line with the bare name is no key, so it neither ends the search nor hides the real one
    // below it.
    QTest::newRow("line without equals") << QByteArray("[S]\nv\nv=2\n") << "S"
                                         << "v"
                                         << "2";
    QTest::newRow("empty file") << QByteArray() << "S"
                                << "v" << dflt;
    QTest::newRow("byte-order mark") << bom + "[S]\nv=1\n"
                                     << "S"
                                     << "v"
                                     << "1";
    QTest::newRow("CRLF line endings") << QByteArray("[S]\r\nv=1\r\nw=2\r\n") << "S"
                                       << "v"
                                       << "1";
    QTest::newRow("no final line ending") << QByteArray("[S]\nv=1") << "S"
                                          << "v"
                                          << "1";
    // Bytes that are not UTF-8 spoil only their own line; the keys after it still read normally.
    QTest::newRow("invalid UTF-8 elsewhere") << QByteArray("[S]\nx=\xff\xfe\xc3\nv=ok\n") << "S"
                                             << "v"
                                             << "ok";
    // The literal is split because b is a hexadecimal digit too and would be taken into the escape
    // before it. The single bad byte reads as one replacement character, U+FFFD.
    QTest::newRow("invalid UTF-8 in the value") << QByteArray("[S]\nv=a\xff"
                                                              "b\n")
                                                << "S"
                                                << "v" << QString::fromUtf16(u"a\uFFFDb");
}

void TestIniFile::readString()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, expected);

    writeFile(iniPath(), content);
    const TIniFile ini(iniPath());
    QCOMPARE(ini.ReadString(section, key, QStringLiteral("<default>")), expected);
}

void TestIniFile::valueLength_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("expected");

    // The longest value a read returns: anything beyond 2047 characters is cut off.
    const QString a2047(2047, u'a');
    QTest::newRow("2047 characters") << a2047 << a2047;
    QTest::newRow("2048 characters") << a2047 + u'b' << a2047;
    QTest::newRow("5000 characters") << QString(5000, u'a') << a2047;
    // There are 2049 characters in the file, but the quotes are removed before the length is
    // counted, so nothing of the value is lost.
    QTest::newRow("quotes do not count") << u'"' + a2047 + u'"' << a2047;
    // The letter takes two bytes in UTF-8. Counting bytes would stop after 1023 letters instead of
    // 2047.
    QTest::newRow("characters, not bytes")
        << QString(3000, QChar(0x03BB)) << QString(2047, QChar(0x03BB));
    // One character outside the 16-bit range, stored by QString as two units. After 2046 letters
    // only its first half would fit in 2047, so the cut falls before the pair and the result has
    // 2046.
    const QString pair = QString::fromUtf16(u"\U0001F600");
    QTest::newRow("no half surrogate pair")
        << QString(2046, u'a') + pair + u'b' << QString(2046, u'a');
}

void TestIniFile::valueLength()
{
    QFETCH(QString, stored);
    QFETCH(QString, expected);

    writeFile(iniPath(), "[S]\nv=" + stored.toUtf8() + "\n");
    QCOMPARE(TIniFile(iniPath()).ReadString(QStringLiteral("S"), QStringLiteral("v"), QString()),
             expected);
}

void TestIniFile::fileSizeLimit_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("expected");

    // The limit itself is still allowed. One byte more, and the file reads as if the key were not
    // there.
    QTest::newRow("at the limit") << TIniFile::MaxFileSize << "1";
    QTest::newRow("one byte over") << TIniFile::MaxFileSize + 1 << "<default>";
}

void TestIniFile::fileSizeLimit()
{
    QFETCH(qint64, size);
    QFETCH(QString, expected);

    // The filling is one long comment line behind the key, so it changes the size of the file and
    // nothing else.
    QByteArray content("[S]\nv=1\n;");
    content.append(size - content.size(), 'x');
    writeFile(iniPath(), content);
    const TIniFile ini(iniPath());
    QCOMPARE(ini.ReadString(QStringLiteral("S"), QStringLiteral("v"), QStringLiteral("<default>")),
             expected);
}

void TestIniFile::readsSeeTheFileAsItIsNow()
{
    // The object is made before the file exists and is used for all the reads below. Each of them
    // has to look at the file anew, without keeping earlier content.
    const TIniFile ini(iniPath());
    const QString section = QStringLiteral("S");
    const QString key = QStringLiteral("v");
    QCOMPARE(ini.ReadString(section, key, QStringLiteral("missing")), QStringLiteral("missing"));
    // Reading a missing file must not create it.
    QVERIFY(!QFile::exists(iniPath()));

    writeFile(iniPath(), "[S]\nv=1\n");
    QCOMPARE(ini.ReadString(section, key, QString()), QStringLiteral("1"));
    writeFile(iniPath(), "[S]\nv=2\n");
    QCOMPARE(ini.ReadString(section, key, QString()), QStringLiteral("2"));
    QVERIFY(QFile::remove(iniPath()));
    QCOMPARE(ini.ReadString(section, key, QStringLiteral("gone")), QStringLiteral("gone"));
}

void TestIniFile::readInteger_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("def");
    QTest::addColumn<int>("expected");

    QTest::newRow("decimal") << QByteArray("v=120") << 7 << 120;
    QTest::newRow("negative") << QByteArray("v=-20") << 7 << -20;
    // The hexadecimal rows give 0x3 as 3, 0X1f as 31 and $10 as 16.
    QTest::newRow("0x prefix") << QByteArray("v=0x3") << 0 << 3;
    QTest::newRow("0X prefix") << QByteArray("v=0X1f") << 0 << 31;
    QTest::newRow("dollar") << QByteArray("v=$10") << 0 << 16;
    QTest::newRow("letters") << QByteArray("v=abc") << 7 << 7;
    QTest::newRow("0x without digits") << QByteArray("v=0x") << 7 << 7;
    // A sign is accepted before a decimal number but not after the prefix, so this is no number
    // and the default 7 comes back.
    QTest::newRow("0x then sign") << QByteArray("v=0x-5") << 7 << 7;
    QTest::newRow("blanks trimmed") << QByteArray("v=  42  ") << 7 << 42;
    QTest::newRow("quoted number") << QByteArray("v=\"42\"") << 7 << 42;
    // The whole value has to be a number: 42 is not taken from the front of the text.
    QTest::newRow("number and word") << QByteArray("v=42 px") << 7 << 7;
    QTest::newRow("present but empty") << QByteArray("v=") << 7 << 7;
    QTest::newRow("absent") << QByteArray("w=1") << 7 << 7;
    // This is 2 to the power of 32, which would turn into 0 if it were cut to 32 bits. The default
    // shows that the range is checked.
    QTest::newRow("too large") << QByteArray("v=4294967296") << 7 << 7;
}

void TestIniFile::readInteger()
{
    QFETCH(QByteArray, line);
    QFETCH(int, def);
    QFETCH(int, expected);

    writeFile(iniPath(), "[Form1]\n" + line + "\n");
    QCOMPARE(TIniFile(iniPath()).ReadInteger(QStringLiteral("Form1"), QStringLiteral("v"), def),
             expected);
}

void TestIniFile::readBool_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("def");
    QTest::addColumn<bool>("expected");

    QTest::newRow("1") << QByteArray("InitMax=1") << false << true;
    QTest::newRow("0") << QByteArray("InitMax=0") << true << false;
    // The value is read as a number and every number but zero means true, negative ones included.
    QTest::newRow("2") << QByteArray("InitMax=2") << false << true;
    QTest::newRow("-1") << QByteArray("InitMax=-1") << false << true;
    QTest::newRow("hex zero") << QByteArray("InitMax=0x0") << true << false;
    // Words are not numbers, so the default comes back. The row "true, default false" shows that
    // even the word true reads as false then.
    QTest::newRow("yes, default false") << QByteArray("InitMax=yes") << false << false;
    QTest::newRow("yes, default true") << QByteArray("InitMax=yes") << true << true;
    QTest::newRow("true, default false") << QByteArray("InitMax=true") << false << false;
    QTest::newRow("empty, default true") << QByteArray("InitMax=") << true << true;
    QTest::newRow("absent, default true") << QByteArray("Top=0") << true << true;
}

void TestIniFile::readBool()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, def);
    QFETCH(bool, expected);

    writeFile(iniPath(), "[Form1]\n" + line + "\n");
    QCOMPARE(TIniFile(iniPath()).ReadBool(QStringLiteral("Form1"), QStringLiteral("InitMax"), def),
             expected);
}

void TestIniFile::write_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("after");

    // Comments and blank lines stand between and around the keys, so a write that moves or drops
    // one of them changes the comparison.
    const QByteArray settings("; Corvantis settings\n"
                              "[Form1]\n"
                              "Top=10\n"
                              "; window width\n"
                              "Width=300\n"
                              "\n"
                              "; the manual\n"
                              "[Help Files]\n"
                              "Manual Corvantis=Manual\n");
    QTest::newRow("changes a value in place")
        << true << settings << "Form1"
        << "Width"
        << "640"
        << QByteArray("; Corvantis settings\n[Form1]\nTop=10\n; window width\nWidth=640\n\n"
                      "; the manual\n[Help Files]\nManual Corvantis=Manual\n");
    // The new line follows Width directly and not the blank line, which leaves the comment about
    // the manual next to the section it describes.
    QTest::newRow("adds a key after its section's last key")
        << true << settings << "Form1"
        << "Height"
        << "480"
        << QByteArray("; Corvantis settings\n[Form1]\nTop=10\n; window width\nWidth=300\n"
                      "Height=480\n\n; the manual\n[Help Files]\nManual Corvantis=Manual\n");
    QTest::newRow("adds a section at the end")
        << true << settings << "Bridge"
        << "ListenAddress"
        << "127.0.0.1" << settings + "[Bridge]\nListenAddress=127.0.0.1\n";
    // With no key to follow, the new one goes straight below its header, before the next section.
    QTest::newRow("first key of an empty section") << true << QByteArray("[A]\n[B]\nx=1\n") << "A"
                                                   << "y"
                                                   << "2" << QByteArray("[A]\ny=2\n[B]\nx=1\n");
    // The write changes the same line that a read would return. Changing the second would leave
    // the old value in force.
    QTest::newRow("first of duplicate keys") << true << QByteArray("[S]\nv=1\nv=2\n") << "S"
                                             << "v"
                                             << "9" << QByteArray("[S]\nv=9\nv=2\n");
    // The key is looked for in all sections of that name before one is added, so the later section
    // is edited and the first does not get a second v.
    QTest::newRow("key in a duplicate section")
        << true << QByteArray("[S]\na=1\n[T]\n[S]\nv=2\n") << "S"
        << "v"
        << "3" << QByteArray("[S]\na=1\n[T]\n[S]\nv=3\n");
    // The line is written anew without its blanks, but with the spelling found in the file: "  top
    // = 1 " becomes top=2.
    QTest::newRow("keeps the file's spelling of the key")
        << true << QByteArray("[form1]\n  top = 1 \nx=2\n") << "Form1"
        << "Top"
        << "2" << QByteArray("[form1]\ntop=2\nx=2\n");
    // An added line takes the line ending the file already uses, and the mark stays at the front.
    QTest::newRow("keeps byte-order mark and CRLF") << true << bom + "[S]\r\nv=1\r\n"
                                                    << "S"
                                                    << "w"
                                                    << "2" << bom + "[S]\r\nv=1\r\nw=2\r\n";
    QTest::newRow("changes a CRLF line") << true << QByteArray("[S]\r\nv=1\r\nw=2\r\n") << "S"
                                         << "v"
                                         << "3" << QByteArray("[S]\r\nv=3\r\nw=2\r\n");
    // The last line gets its missing ending first; otherwise the file would hold v=1w=2 in one
    // line.
    QTest::newRow("last line without ending, same section") << true << QByteArray("[S]\nv=1") << "S"
                                                            << "w"
                                                            << "2" << QByteArray("[S]\nv=1\nw=2\n");
    QTest::newRow("last line without ending, new section")
        << true << QByteArray("[S]\nv=1") << "T"
        << "w"
        << "2" << QByteArray("[S]\nv=1\n[T]\nw=2\n");
    // A header without its closing bracket opens no section, so v still belongs to [S]. The
    // invalid bytes come back unchanged, which they would not after decoding and encoding the file
    // as text.
    QTest::newRow("keeps lines it cannot read")
        << true << QByteArray("[S]\ngarbage line\n\xff\xfe=\n[S\nv=1\n") << "S"
        << "v"
        << "2" << QByteArray("[S]\ngarbage line\n\xff\xfe=\n[S\nv=2\n");
    QTest::newRow("writes values as they are")
        << true << QByteArray() << "Help Files"
        << "Manual Corvantis" << QStringLiteral("a, b\\c=d%20e")
        << QByteArray("[Help Files]\nManual Corvantis=a, b\\c=d%20e\n");
    QTest::newRow("creates a missing file") << false << QByteArray() << "Form1"
                                            << "Top"
                                            << "5" << QByteArray("[Form1]\nTop=5\n");
    QTest::newRow("UTF-8 without byte-order mark")
        << false << QByteArray() << "LangId"
        << "Language" << QString::fromUtf16(u"Čeština, Ελληνικά")
        << utf8(u"[LangId]\nLanguage=Čeština, Ελληνικά\n");
}

void TestIniFile::write()
{
    QFETCH(bool, exists);
    QFETCH(QByteArray, before);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QByteArray, after);

    // Without this the file is absent and not merely empty, which is what the rows for a missing
    // file are about.
    if (exists) {
        writeFile(iniPath(), before);
    }
    TIniFile ini(iniPath());
    ini.WriteString(section, key, value);
    QCOMPARE(readFile(iniPath()), after);
    QCOMPARE(ini.ReadString(section, key, QStringLiteral("<default>")), value);
}

void TestIniFile::writeInteger_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QByteArray>("line");

    QTest::newRow("positive") << 560 << QByteArray("Width=560");
    QTest::newRow("negative") << -8 << QByteArray("Width=-8");
    // The magnitude of the smallest number does not fit an int, so writing the sign and then the
    // negated value would overflow.
    QTest::newRow("smallest") << std::numeric_limits<int>::min() << QByteArray("Width=-2147483648");
}

void TestIniFile::writeInteger()
{
    QFETCH(int, value);
    QFETCH(QByteArray, line);

    TIniFile ini(iniPath());
    ini.WriteInteger(QStringLiteral("Form1"), QStringLiteral("Width"), value);
    QCOMPARE(readFile(iniPath()), "[Form1]\n" + line + "\n");
    // The default is 0, which no row uses as its value, so a key that was not found cannot pass.
    QCOMPARE(ini.ReadInteger(QStringLiteral("Form1"), QStringLiteral("Width"), 0), value);
}

void TestIniFile::writeBool_data()
{
    QTest::addColumn<bool>("value");
    QTest::addColumn<QByteArray>("line");

    QTest::newRow("true") << true << QByteArray("InitMax=1");
    QTest::newRow("false") << false << QByteArray("InitMax=0");
}

void TestIniFile::writeBool()
{
    QFETCH(bool, value);
    QFETCH(QByteArray, line);

    TIniFile ini(iniPath());
    ini.WriteBool(QStringLiteral("Form1"), QStringLiteral("InitMax"), value);
    QCOMPARE(readFile(iniPath()), "[Form1]\n" + line + "\n");
    // The default is the opposite of the expected value, so only a value really read from the file
    // can pass.
    QCOMPARE(ini.ReadBool(QStringLiteral("Form1"), QStringLiteral("InitMax"), !value), value);
}

void TestIniFile::secondWriteKeepsTheLaterValue()
{
    const QString section = QStringLiteral("Form1");
    const QString key = QStringLiteral("RemotePort.Text");
    // Two objects, so the second knows of the first write only from the file. It has to replace
    // the line and not add another.
    TIniFile(iniPath()).WriteString(section, key, QStringLiteral("10001"));
    TIniFile(iniPath()).WriteString(section, key, QStringLiteral("10002"));
    QCOMPARE(readFile(iniPath()), QByteArray("[Form1]\nRemotePort.Text=10002\n"));
}

void TestIniFile::writeIntoReadOnlyFolderThrows()
{
    const QByteArray old("[Form1]\nTop=10\n");
    writeFile(iniPath(), old);
    // The guard is on the folder while the file keeps its own permissions. A save needs a
    // temporary file beside the old one, and that can no longer be created.
    const ReadOnlyFolder readOnly(m_folder->path());
    if (!readOnly.isReadOnly()) {
        QSKIP("running as root on a file system where chattr +i is not available: no way to "
              "make a folder read-only (failedWriteLeavesTheOldContent still covers the failure)");
    }
    TIniFile ini(iniPath());
    QCOMPARE(
        failureOf([&] { ini.WriteInteger(QStringLiteral("Form1"), QStringLiteral("Top"), 20); }),
        "Unable to write to " + iniPath());
    QCOMPARE(readFile(iniPath()), old);
    // The failed save leaves neither a second file nor a changed first one.
    QCOMPARE(QDir(m_folder->path()).entryList(QDir::Files), QStringList{"corvantis.INI"});
}

// The reason is the system's, as for every other failure, and not a sentence of the file
// library's own that repeats the path in English.
void TestIniFile::writeProtectedFileGivesTheSystemsReason()
{
    const QByteArray old("[Form1]\nTop=10\n");
    writeFile(iniPath(), old);
    // This time the file itself is protected. With ordinary permissions the folder would still
    // allow a new file to be moved over it, so the write has to respect the protection of the old
    // one.
    const ReadOnlyFolder readOnly(iniPath());
    if (!readOnly.isReadOnly())
        QSKIP("running as root on a file system where chattr +i is not available");
    QString reason;
    QCOMPARE(failureOf([this] { TIniFile(iniPath()).WriteInteger("Form1", "Top", 20); }, &reason),
             "Unable to write to " + iniPath());
    // Missing permission bits give EACCES, the immutable flag gives EPERM. The expected texts come
    // from the system too, so they match in whatever language it answers.
    const QStringList systemReasons = {QString::fromLocal8Bit(std::strerror(EACCES)),
                                       QString::fromLocal8Bit(std::strerror(EPERM))};
    QVERIFY2(systemReasons.contains(reason), qPrintable(reason));
    QCOMPARE(readFile(iniPath()), old);
}

void TestIniFile::writeFailure_data()
{
    QTest::addColumn<QString>("relativePath");
    QTest::addColumn<bool>("isFolder");

    // A folder of that name is in the way and must not be replaced.
    QTest::newRow("path names a folder") << "corvantis.INI" << true;
    // The parent folder is missing. Saving reports that instead of creating it.
    QTest::newRow("folder does not exist") << "missing/corvantis.INI" << false;
}

void TestIniFile::writeFailure()
{
    QFETCH(QString, relativePath);
    QFETCH(bool, isFolder);

    const QString path = m_folder->filePath(relativePath);
    if (isFolder) {
        QVERIFY(QDir().mkpath(path));
    }
    TIniFile ini(path);
    QCOMPARE(
        failureOf([&] { ini.WriteBool(QStringLiteral("Form1"), QStringLiteral("InitMax"), true); }),
        "Unable to write to " + path);
    QCOMPARE(QFileInfo(path).isDir(), isFolder);
}

// Covers both a write cut short (the disk refusing bytes) and a file too large to be
// edited: neither may replace or shorten what is there.
void TestIniFile::failedWriteLeavesTheOldContent()
{
    QByteArray old("[Form1]\nTop=10\n;");
    // One byte over the limit: such a file is not read, so an edit based on it would lose its
    // content.
    old.append(TIniFile::MaxFileSize + 1 - old.size(), 'x');
    writeFile(iniPath(), old);
    TIniFile ini(iniPath());
    const QString expected = "Unable to write to " + iniPath();
    QCOMPARE(
        failureOf([&] { ini.WriteInteger(QStringLiteral("Form1"), QStringLiteral("Top"), 5); }),
        expected);
    QCOMPARE(readFile(iniPath()), old);

    const QByteArray small("[Form1]\nTop=10\n");
    writeFile(iniPath(), small);
    // Nothing is checked while the limit holds: a test log going to a file would be cut.
    bool limited = false;
    QString failure;
    {
        // The new content would take 31 bytes: 8 for the header, 7 for Top and 16 for Left. The
        // limit of 8 cuts the write short after the header line. It applies to every file this
        // process writes, hence the small block around it.
        const FileSizeLimit limit(8);
        limited = limit.isActive();
        failure = failureOf([&] {
            ini.WriteString(QStringLiteral("Form1"), QStringLiteral("Left"),
                            QStringLiteral("1234567890"));
        });
    }
    QVERIFY(limited);
    QCOMPARE(failure, expected);
    QCOMPARE(readFile(iniPath()), small);
    // The part that was written before the failure has to be removed as well.
    QCOMPARE(QDir(m_folder->path()).entryList(QDir::Files), QStringList{"corvantis.INI"});
}

// What a program killed while saving leaves beside the file, among files that only look alike.
void TestIniFile::staleTemporaryFilesGoAtTheNextSave()
{
    const QDir folder(m_folder->path());
    // Age separates what a killed program left behind from a save that another process is making
    // at this moment.
    const QDateTime anHourAgo = QDateTime::currentDateTime().addSecs(-3600);
    const auto place = [&](const QString& name, const QDateTime& modified) {
        QFile file(folder.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write("[Form1]\nTop=1\n"), 14);
        // The bytes have to reach the file before its time is set. Written later, at closing, they
        // would make the file look new again.
        QVERIFY(file.flush());
        QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
    };
    // The names to be removed: the settings file's own name, a dot, and six letters with upper and
    // lower case mixed.
    const QStringList leftovers = {"corvantis.INI.kuwLLG", "corvantis.INI.zDdKxG"};
    for (const QString& name : leftovers)
        place(name, anHourAgo);
    // Each of these differs from a leftover in one respect, such as age, case, length or a digit,
    // and must survive.
    const QStringList others = {
        "corvantis.INI.AbCdEf",  // a save running now
        "corvantis.INI.backup",  // a person's copy
        "corvantis.INI.BACKUP",  // a person's copy
        "corvantis.INI.kuwLLGx", // longer
        "corvantis.INI.kuw1LG",  // a digit
        "other.INI.kuwLLG",      // another file's
        "target",
    };
    for (const QString& name : others)
        place(name, name == "corvantis.INI.AbCdEf" ? QDateTime::currentDateTime() : anHourAgo);
    // Followed to its target, the link looks like a regular file an hour old. It must stay all the
    // same, and so must the folder, although both names have the form of a leftover.
    QVERIFY(QFile::link(folder.filePath("target"), folder.filePath("corvantis.INI.LnkAbc")));
    QVERIFY(folder.mkdir("corvantis.INI.DirAbc"));

    TIniFile ini(iniPath());
    ini.WriteInteger(QStringLiteral("Form1"), QStringLiteral("Top"), 5);
    ini.WriteInteger(QStringLiteral("Form1"), QStringLiteral("Left"), 7);

    // Everything placed above is expected except the two leftovers, together with the settings
    // file itself.
    QStringList expected =
        others + QStringList{"corvantis.INI", "corvantis.INI.LnkAbc", "corvantis.INI.DirAbc"};
    expected.sort();
    // System entries are included so that a link whose target had been removed would still be
    // listed.
    QCOMPARE(folder.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name),
             expected);
    QCOMPARE(readFile(iniPath()), QByteArray("[Form1]\nTop=5\nLeft=7\n"));
}

void TestIniFile::nodeThatIsNoRegularFileReadsAsMissing_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("FIFO without a writer") << "fifo";
    QTest::newRow("link to /dev/zero") << "zero";
    QTest::newRow("folder") << "folder";
}

// A FIFO would block the open or the read for ever and /dev/zero would fill the memory: the
// alarm ends the test as a failure rather than let it hang.
void TestIniFile::nodeThatIsNoRegularFileReadsAsMissing()
{
    QFETCH(QString, kind);
    // mkfifo takes the path as bytes, in the encoding the system uses for file names.
    const QByteArray name = QFile::encodeName(iniPath());
    if (kind == "fifo")
        QCOMPARE(::mkfifo(name.constData(), 0600), 0);
    else if (kind == "zero")
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), iniPath()));
    else
        QVERIFY(QDir().mkdir(iniPath()));
    const QFileInfo before(iniPath());

    ::alarm(10);
    TIniFile ini(iniPath());
    const QString value =
        ini.ReadString(QStringLiteral("S"), QStringLiteral("v"), QStringLiteral("<default>"));
    QString reason;
    const QString failure = failureOf(
        [&] { ini.WriteString(QStringLiteral("S"), QStringLiteral("v"), QStringLiteral("1")); },
        &reason);
    ::alarm(0);

    // Checked only after the alarm is off: a failed check returns at once and would leave the
    // alarm to end the tests that follow.
    QCOMPARE(value, QStringLiteral("<default>"));
    QCOMPARE(failure, "Unable to write to " + iniPath());
    // This reason is the class's own, as the system reports no error for opening such a node.
    QCOMPARE(reason, QStringLiteral("not a regular file"));
    const QFileInfo after(iniPath());
    QCOMPARE(after.isSymLink(), before.isSymLink());
    QCOMPARE(after.isDir(), before.isDir());
    QCOMPARE(after.isFile(), before.isFile());
    QCOMPARE(after.symLinkTarget(), before.symLinkTarget());
}

// Near the old 1 MiB bound the first key's growth made the file unreadable and every later
// key fail. A file of up to 1 MiB must take the longest values the program can write, keep
// them all, and read them back.
void TestIniFile::fileOfOneMebibyteTakesTheLongestSettings()
{
    QByteArray content("[Form1]\nTop=10\n;");
    // Fills the comment line up to exactly 1 MiB, with no line ending after it.
    content.append(1024 * 1024 - content.size(), 'x');
    writeFile(iniPath(), content);

    const QString portText(32767, u'9');
    // The euro sign takes three bytes in UTF-8, so this address has 6141 bytes for its 2047
    // characters.
    const QString address(2047, QChar(0x20AC));
    TIniFile ini(iniPath());
    // The value is written as a difference because 2147483648 does not fit an int. Top grows from
    // 2 characters to 11, the other five keys are new.
    for (const char* key : {"Top", "Left", "Width", "Height", "CurrentLanguage", "InitMax"})
        ini.WriteInteger(QStringLiteral("Form1"), QLatin1String(key), -2147483647 - 1);
    ini.WriteString(QStringLiteral("Form1"), QStringLiteral("ServerPortTCP.Text"), portText);
    ini.WriteString(QStringLiteral("Form1"), QStringLiteral("RemotePort.Text"), portText);
    ini.WriteString(QStringLiteral("Bridge"), QStringLiteral("ListenAddress"), address);
    // The largest single addition, 98301 bytes. With the two ports and the other address the file
    // grows by about 170000 bytes beyond 1 MiB, which MaxFileSize has to leave room for.
    ini.WriteString(QStringLiteral("Bridge"), QStringLiteral("RemoteAddress"),
                    QString(32767, QChar(0x20AC)));

    QVERIFY(QFileInfo(iniPath()).size() <= TIniFile::MaxFileSize);
    QCOMPARE(ini.ReadInteger(QStringLiteral("Form1"), QStringLiteral("InitMax"), 0),
             -2147483647 - 1);
    // The file holds all 32767 digits, but a read returns the first 2047. The address below has
    // exactly that length and comes back whole.
    QCOMPARE(ini.ReadString(QStringLiteral("Form1"), QStringLiteral("RemotePort.Text"), QString()),
             portText.left(2047));
    QCOMPARE(ini.ReadString(QStringLiteral("Bridge"), QStringLiteral("ListenAddress"), QString()),
             address);
    // The long comment has to be there in one piece: the new keys of [Form1] go above it, and
    // [Bridge] starts on a new line after it.
    QVERIFY(readFile(iniPath()).contains(content.sliced(content.indexOf(';'))));
}

void TestIniFile::writePastTheReadableSizeIsRefused()
{
    QByteArray content("[Form1]\nTop=10\n;");
    // Leaves 10 bytes to the limit. The line for Left needs 16 with its ending, so the result
    // would be 6 bytes too long.
    content.append(TIniFile::MaxFileSize - 10 - content.size(), 'x');
    writeFile(iniPath(), content);

    TIniFile ini(iniPath());
    QString reason;
    const QString failure = failureOf(
        [&] {
            ini.WriteString(QStringLiteral("Form1"), QStringLiteral("Left"),
                            QStringLiteral("1234567890"));
        },
        &reason);

    QCOMPARE(failure, "Unable to write to " + iniPath());
    // Refusing here keeps the settings usable: a file saved past the limit could not be read
    // again, and all its keys would fall back to their defaults.
    QCOMPARE(reason, QStringLiteral("it would grow past %1 bytes").arg(TIniFile::MaxFileSize));
    QCOMPARE(readFile(iniPath()), content);
    // The old file is still within the limit, so its value can be read after the refusal.
    QCOMPARE(ini.ReadInteger(QStringLiteral("Form1"), QStringLiteral("Top"), 0), 10);
}

QTEST_GUILESS_MAIN(TestIniFile)
#include "tst_inifile.moc"
