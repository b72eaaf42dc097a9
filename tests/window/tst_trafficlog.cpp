// The CSV traffic log: file names, header, records and their escaping, rotation of a full
// file, never replacing a file, one clock reading per header and record, and the Log button.

#include "app/SharedTables.h"
#include "platform/AppPaths.h"
#include "platform/Clock.h"
#include "support/FormFixture.h"
#include "support/TestData.h"
#include "traffic/LogFileOs.h"
#include "traffic/MonitorLine.h"
#include "traffic/TrafficLog.h"
#include "window/app/Bridge.h"
#include "window/platform/MessageBox.h"
#include "window/platform/ProgressBar.h"
#include "window/platform/StatusBar.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <cstring>
#include <deque>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {
// Sets a limit of every child process of this one (the log's disk process among them), as
// setrlimit sets this process's; returns how many there are.
int limitChildren(int resource, const rlimit& limit)
{
    int children = 0;
    const QString self = QString::number(::getpid());
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold spaces, the part after it cannot.
        const QByteArray fields = stat.readAll();
        const QList<QByteArray> after = fields.mid(fields.lastIndexOf(')') + 2).split(' ');
        if (after.size() > 1 && after.at(1) == self.toLatin1() &&
            ::prlimit(pid.toInt(), __rlimit_resource(resource), &limit, nullptr) == 0)
            ++children;
    }
    return children;
}
// The traffic log the test records into, as a recording holds it.
int LogFileHandle = NoFileHandle;
const QString Caption = QStringLiteral("Corvantis Rev. 1.0.1");
const QDateTime Start(QDate(2024, 3, 7), QTime(9, 5, 3));

// A clock that gives the queued moments one per reading and then keeps the last one.
struct ScriptedClock {
    std::deque<QDateTime> moments;
    int readings = 0;

    QDateTime now()
    {
        ++readings;
        const QDateTime moment = moments.front();
        if (moments.size() > 1)
            moments.pop_front();
        return moment;
    }
};

QByteArray headerOf(const QDateTime& moment)
{
    return (Caption + QLatin1String(" Fecha:") + Clock::DateText(moment) +
            QLatin1String(" Hora Inicio:") + Clock::TimeText(moment) +
            QLatin1String("\r\nFecha;Hora;Tipo;Datos\r\n"))
        .toUtf8();
}

QByteArray recordOf(const QDateTime& moment, const QByteArray& type, const QByteArray& data)
{
    return (Clock::DateText(moment) + QLatin1Char(';') + Clock::TimeText(moment) + QLatin1Char(';'))
               .toUtf8() +
           type + ';' + data + "\r\n";
}

mode_t modeOf(const QString& path)
{
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777
                                                                     : mode_t(-1);
}

// The disk space the file at path takes, and its size.
struct Extent {
    quint64 allocated = 0;
    quint64 size = 0;
};
Extent extentOf(const QString& path)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return {};
    return {quint64(status.st_blocks) * 512, quint64(status.st_size)};
}

// Whether this process holds a descriptor on the file at path.
bool isFileOpen(const QString& path)
{
    const QString target = QFileInfo(path).canonicalFilePath();
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    for (const QString& entry : descriptors.entryList(QDir::System | QDir::Files))
        if (QFile::symLinkTarget(descriptors.filePath(entry)) == target)
            return true;
    return false;
}
} // namespace

class TestTrafficLog : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    ScriptedClock m_clock;
    QStringList m_messages;

    QString logFolder() const { return m_dir.path() + QLatin1String("/Log"); }

    QStringList logFileNames() const
    {
        return QDir(logFolder()).entryList(QDir::Files, QDir::Name);
    }

    static QStringList sorted(QStringList names)
    {
        names.sort();
        return names;
    }

    QByteArray logFile(const QString& name) const
    {
        QFile file(logFolder() + QLatin1Char('/') + name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    void useClock(std::initializer_list<QDateTime> moments)
    {
        m_clock.moments = moments;
        m_clock.readings = 0;
    }

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        QDir(logFolder()).removeRecursively();
        QFile::remove(logFolder());
        AppPaths::SetExeNameForTesting(m_dir.path() + QLatin1String("/corvantis"));
        useClock({Start});
        Clock::SetForTesting([this] { return m_clock.now(); });
        m_messages.clear();
        SetErrorMessageHandler([this](QWidget*, const QString& text) { m_messages.append(text); });
    }

    void cleanup()
    {
        if (LogFileHandle != NoFileHandle)
            CloseLogFile(LogFileHandle);
        LogFileHandle = NoFileHandle;
        Clock::SetForTesting({});
        SetErrorMessageHandler({});
    }

    void createdLogIsTheOwnersAlone_data()
    {
        QTest::addColumn<int>("umask");
        QTest::newRow("nothing masked") << 0;
        QTest::newRow("usual mask") << 022;
        QTest::newRow("owner's write masked") << 0277;
    }

    // Panel traffic can hold user codes; another local user must not read it.
    void createdLogIsTheOwnersAlone()
    {
        QFETCH(int, umask);
        const mode_t previous = ::umask(mode_t(umask));
        LogFileHandle = OpenTrafficLog(Caption);
        ::umask(previous);
        QVERIFY(LogFileHandle != NoFileHandle);

        const QStringList files = QDir(logFolder()).entryList(QDir::Files);
        QCOMPARE(files.size(), 1);
        QCOMPARE(modeOf(logFolder()), mode_t(0700));
        QCOMPARE(modeOf(logFolder() + '/' + files.first()), mode_t(0600));
    }

    // What recordings killed while writing left: the next recording cuts each file back to its
    // last whole record, and leaves alone what is whole, what is no log of ours, and what
    // another recording is writing.
    void recordsCutByKillAreCutBackAtNextRecording()
    {
        QVERIFY(QDir().mkpath(logFolder()));
        const QByteArray header = headerOf(Start);
        const QByteArray whole = header + recordOf(Start, {}, "127.0.0.1: 41 42");
        // Longer than what is read from the end at a time.
        const QByteArray cutRecord = recordOf(Start, {}, QByteArray(136854, 'A')).first(136854);
        const auto name = [](int hour) {
            return QStringLiteral("Corvantis Rev. 1.0.1 Fecha 1_1_2024-Hora %1_0_0.csv").arg(hour);
        };
        const auto place = [this](const QString& file, const QByteArray& content) {
            QFile out(logFolder() + '/' + file);
            QVERIFY(out.open(QIODevice::WriteOnly));
            QCOMPARE(out.write(content), content.size());
        };
        place(name(1), whole + cutRecord);
        place(name(2), whole);
        place(name(3), whole + "07/03/2024;09:05:03;;RX: 01 02\r");
        place(name(4), header.first(20));
        place(name(5), whole + cutRecord);
        place(QStringLiteral("notes.csv"), whole + cutRecord);
        place(QStringLiteral("elsewhere"), whole + cutRecord);
        QVERIFY(
            QFile::link(logFolder() + QStringLiteral("/elsewhere"), logFolder() + '/' + name(6)));
        // Another recording writes file 5 now.
        QFile taken(logFolder() + '/' + name(5));
        QVERIFY(taken.open(QIODevice::ReadOnly));
        QCOMPARE(::flock(taken.handle(), LOCK_EX | LOCK_NB), 0);

        LogFileHandle = OpenTrafficLog(Caption);

        QVERIFY(LogFileHandle != NoFileHandle);
        QCOMPARE(logFile(name(1)), whole);
        QCOMPARE(logFile(name(2)), whole);
        QCOMPARE(logFile(name(3)), whole);
        QCOMPARE(logFile(name(4)), QByteArray());
        QCOMPARE(logFile(name(5)), whole + cutRecord);
        QCOMPARE(logFile(QStringLiteral("notes.csv")), whole + cutRecord);
        QCOMPARE(logFile(QStringLiteral("elsewhere")), whole + cutRecord);
    }

    // Bulk records reserve disk space ahead of the file's end. A recording that stops gives it
    // back, and so does the next recording for one that was killed; the records stay as they
    // are.
    void diskSpaceReservedAheadIsGivenBack()
    {
        const QByteArray block(256 * 1024, '\x5a');
        const auto recordBulk = [&block](int batches) {
            for (int batch = 0; batch < batches; ++batch) {
                BeginTrafficLogBatch();
                QVERIFY(LogTrafficBlock(LogFileHandle, QStringLiteral("RX:"), block));
                QVERIFY(EndTrafficLogBatch(LogFileHandle));
            }
        };
        LogFileHandle = OpenTrafficLog(Caption);
        QVERIFY(LogFileHandle != NoFileHandle);
        recordBulk(1);
        const QString killed = logFolder() + '/' + logFileNames().first();
        const Extent reserved = extentOf(killed);
        if (reserved.allocated < reserved.size + LogFileOs::ReserveBytes / 2)
            QSKIP("the temporary folder's file system reserves no space ahead");
        const QByteArray written = logFile(logFileNames().first());
        // Killed: its descriptor goes without a word to the log.
        LogFileOs::Close(std::exchange(LogFileHandle, NoFileHandle));

        LogFileHandle = OpenTrafficLog(Caption);
        QVERIFY(LogFileHandle != NoFileHandle);
        const Extent cutBack = extentOf(killed);
        QCOMPARE(cutBack.size, reserved.size);
        QVERIFY2(cutBack.allocated < cutBack.size + LogFileOs::BulkWriteBytes,
                 qPrintable(QString::number(cutBack.allocated)));
        QCOMPARE(logFile(QFileInfo(killed).fileName()), written);

        // What is left of the reserve goes back too, however little.
        recordBulk(12);
        const QStringList names = logFileNames();
        QCOMPARE(names.size(), 2);
        const QString stopped =
            logFolder() + '/' + names.at(names.first() == QFileInfo(killed).fileName());
        QVERIFY(extentOf(stopped).allocated >= extentOf(stopped).size + LogFileOs::BulkWriteBytes);
        CloseLogFile(std::exchange(LogFileHandle, NoFileHandle));
        const Extent released = extentOf(stopped);
        QVERIFY2(released.allocated < released.size + LogFileOs::BulkWriteBytes,
                 qPrintable(QString::number(released.allocated)));
        QVERIFY(logFile(QFileInfo(stopped).fileName()).endsWith("5A 5A \r\n"));
    }

    void existingLogFolderKeepsItsPermissions()
    {
        QVERIFY(QDir().mkdir(logFolder()));
        QVERIFY(::chmod(QFile::encodeName(logFolder()).constData(), 0755) == 0);
        LogFileHandle = OpenTrafficLog(Caption);
        QVERIFY(LogFileHandle != NoFileHandle);
        QCOMPARE(modeOf(logFolder()), mode_t(0755));
    }

    void fileNameAndHeader_data()
    {
        QTest::addColumn<QDateTime>("moment");
        QTest::addColumn<QString>("fileName");
        QTest::newRow("no leading zeros")
            << Start << QStringLiteral("Corvantis Rev. 1.0.1 Fecha 7_3_2024-Hora 9_5_3.csv");
        QTest::newRow("two-digit fields")
            << QDateTime(QDate(2023, 12, 31), QTime(23, 59, 58))
            << QStringLiteral("Corvantis Rev. 1.0.1 Fecha 31_12_2023-Hora 23_59_58.csv");
        QTest::newRow("midnight") << QDateTime(QDate(2025, 1, 1), QTime(0, 0, 0))
                                  << QStringLiteral(
                                         "Corvantis Rev. 1.0.1 Fecha 1_1_2025-Hora 0_0_0.csv");
    }

    void fileNameAndHeader()
    {
        QFETCH(QDateTime, moment);
        QFETCH(QString, fileName);
        useClock({moment});

        LogFileHandle = OpenTrafficLog(Caption);

        QVERIFY(LogFileHandle != NoFileHandle);
        QCOMPARE(logFileNames(), QStringList{fileName});
        QCOMPARE(logFile(fileName), headerOf(moment));
    }

    // The name and both header texts come from the one reading taken just before midnight,
    // even though any later reading is a day on.
    void headerTakesOneClockReading()
    {
        const QDateTime beforeMidnight(QDate(2024, 3, 7), QTime(23, 59, 59, 999));
        useClock({beforeMidnight, QDateTime(QDate(2024, 3, 8), QTime(0, 0, 0))});

        LogFileHandle = OpenTrafficLog(Caption);

        const QString name =
            QStringLiteral("Corvantis Rev. 1.0.1 Fecha 7_3_2024-Hora 23_59_59.csv");
        QCOMPARE(logFileNames(), QStringList{name});
        QCOMPARE(logFile(name), headerOf(beforeMidnight));
    }

    void recordTakesOneClockReading()
    {
        LogFileHandle = OpenTrafficLog(Caption);
        const QDateTime beforeMidnight(QDate(2024, 3, 7), QTime(23, 59, 59, 999));
        useClock({beforeMidnight, QDateTime(QDate(2024, 3, 8), QTime(0, 0, 0))});

        AppendTrafficLog(LogFileHandle, {}, "RX:06 ");

        QCOMPARE(logFile(logFileNames().constFirst()),
                 headerOf(Start) + recordOf(beforeMidnight, {}, "RX:06 "));
    }

    void escaping_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("written");
        QTest::newRow("0") << bytes({0}) << QByteArray("|00|");
        QTest::newRow("9") << bytes({9}) << QByteArray("|09|");
        QTest::newRow("13") << bytes({13}) << QByteArray("|0D|");
        QTest::newRow("31") << bytes({31}) << QByteArray("|1F|");
        QTest::newRow("32") << bytes({32}) << QByteArray(" ");
        QTest::newRow("59") << bytes({59}) << QByteArray(",");
        QTest::newRow("127") << bytes({127}) << bytes({127});
        QTest::newRow("128") << bytes({128}) << bytes({128});
        QTest::newRow("255") << bytes({255}) << bytes({255});
        QTest::newRow("mixed") << QByteArray("a;b\r\n\xE9") << QByteArray("a,b|0D||0A|\xE9");
        QTest::newRow("empty") << QByteArray() << QByteArray();
    }

    void escaping()
    {
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, written);
        LogFileHandle = OpenTrafficLog(Caption);

        AppendTrafficLog(LogFileHandle, "T", data);

        QCOMPARE(logFile(logFileNames().constFirst()),
                 headerOf(Start) + recordOf(Start, "T", written));
    }

    void blockRecords_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QByteArray>("block");
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("empty block from the panel") << "RX:" << QByteArray() << QByteArray("RX:");
        QTest::newRow("empty block from a client")
            << "10.0.0.5: " << QByteArray() << QByteArray("10.0.0.5: ");
        QTest::newRow("client block")
            << "192.168.1.7: " << bytes({0x1B, 0x02, 0x41}) << QByteArray("192.168.1.7: 1B 02 41 ");
        QTest::newRow("bytes that a raw record would escape")
            << "RX:" << bytes({0, 59, 13, 255}) << QByteArray("RX:00 3B 0D FF ");
        QTest::newRow("long block ending off a multiple of eight")
            << "10.0.0.5: "
            << bytes({0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x3B, 0x0D, 0xFF, 0x7F, 0x80, 0x01, 0x10, 0xA5,
                      0x5A, 0xC3, 0x3C, 0x20, 0x7E, 0x99})
            << QByteArray("10.0.0.5: DE AD BE EF 00 3B 0D FF 7F 80 01 10 A5 5A C3 3C 20 7E 99 ");
    }

    // Both relay directions log their block's monitor line with an empty type.
    void blockRecords()
    {
        QFETCH(QString, prefix);
        QFETCH(QByteArray, block);
        QFETCH(QByteArray, data);
        LogFileHandle = OpenTrafficLog(Caption);

        LogTrafficBlock(LogFileHandle, prefix, block);

        QCOMPARE(logFile(logFileNames().constFirst()), headerOf(Start) + recordOf(Start, {}, data));
    }

    void everyByteValueIsLoggedAsItsMonitorLine()
    {
        QByteArray block;
        for (int value = 0; value < 256; ++value)
            block.append(static_cast<char>(value));
        QByteArray line;
        AppendMonitorLine("RX:", block, line);
        LogFileHandle = OpenTrafficLog(Caption);

        LogTrafficBlock(LogFileHandle, QStringLiteral("RX:"), block);

        QCOMPARE(logFile(logFileNames().constFirst()), headerOf(Start) + recordOf(Start, {}, line));
    }

    void noRecordWithoutFile()
    {
        int none = NoFileHandle;
        LogTrafficBlock(LogFileHandle, QStringLiteral("RX:"), "A");
        AppendTrafficLog(none, {}, "RX:41 ");

        QVERIFY(!QFileInfo::exists(logFolder()));
        QCOMPARE(LogFileHandle, NoFileHandle);
    }

    void rotation_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("rotates");
        QTest::newRow("at the limit") << qint64(LogFileSizeLimit) << false;
        QTest::newRow("one byte above") << qint64(LogFileSizeLimit + 1) << true;
    }

    void rotation()
    {
        QFETCH(qint64, size);
        QFETCH(bool, rotates);
        LogFileHandle = OpenTrafficLog(Caption);
        const int firstHandle = LogFileHandle;
        const QString firstName = logFileNames().constFirst();
        QCOMPARE(::ftruncate(LogFileHandle, size), 0);

        LogTrafficBlock(LogFileHandle, QStringLiteral("RX:"), "\x06");
        const QByteArray record = recordOf(Start, {}, "RX:06 ");

        if (!rotates) {
            QCOMPARE(LogFileHandle, firstHandle);
            QCOMPARE(logFileNames(), QStringList{firstName});
            QCOMPARE(QFileInfo(logFolder() + '/' + firstName).size(), size + record.size());
            return;
        }
        // Same second, so the new file may not take the full file's name.
        const QString secondName =
            QStringLiteral("Corvantis Rev. 1.0.1 Fecha 7_3_2024-Hora 9_5_3 (2).csv");
        QCOMPARE(logFileNames(), sorted({firstName, secondName}));
        QVERIFY(LogFileHandle != NoFileHandle);
        QVERIFY(!isFileOpen(logFolder() + '/' + firstName));
        QCOMPARE(QFileInfo(logFolder() + '/' + firstName).size(), size);
        QCOMPARE(logFile(secondName), headerOf(Start) + record);

        LogTrafficBlock(LogFileHandle, QStringLiteral("RX:"), "\x07");
        QCOMPARE(logFile(secondName), headerOf(Start) + record + recordOf(Start, {}, "RX:07 "));
    }

    void unreadableSizeStartsNewFile()
    {
        LogFileHandle = OpenTrafficLog(Caption);
        const QString firstName = logFileNames().constFirst();
        ::close(LogFileHandle);

        AppendTrafficLog(LogFileHandle, {}, "RX:");

        QVERIFY(LogFileHandle != NoFileHandle);
        const QString secondName =
            QStringLiteral("Corvantis Rev. 1.0.1 Fecha 7_3_2024-Hora 9_5_3 (2).csv");
        QCOMPARE(logFileNames(), sorted({firstName, secondName}));
        QCOMPARE(logFile(firstName), headerOf(Start));
        QCOMPARE(logFile(secondName), headerOf(Start) + recordOf(Start, {}, "RX:"));
    }

    void failedRotationStopsWriting()
    {
        LogFileHandle = OpenTrafficLog(Caption);
        const QString firstName = logFileNames().constFirst();
        QCOMPARE(::ftruncate(LogFileHandle, qint64(LogFileSizeLimit) + 1), 0);
        QVERIFY(QDir(m_dir.path()).rename(QStringLiteral("Log"), QStringLiteral("OldLog")));
        QFile blocker(logFolder());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        LogFailure failure;
        QVERIFY(!LogTrafficBlock(LogFileHandle, QStringLiteral("RX:"), "A", &failure));
        QVERIFY(LogTrafficBlock(LogFileHandle, QStringLiteral("RX:"), "B"));

        QCOMPARE(failure.file, logFolder() + QLatin1Char('/') + firstName);
        QCOMPARE(failure.reason, QString::fromLocal8Bit(std::strerror(ENOTDIR)));
        QCOMPARE(LogFileHandle, NoFileHandle);
        QCOMPARE(QFileInfo(m_dir.path() + "/OldLog/" + firstName).size(),
                 qint64(LogFileSizeLimit) + 1);
        QCOMPARE(QFileInfo(logFolder()).size(), 0);
        QDir(m_dir.path() + "/OldLog").removeRecursively();
    }

    void logButtonStartsAndStops()
    {
        TForm1 form;
        form.FormCreate();

        form.LogClick();

        QVERIFY(form.Log->isDown());
        QVERIFY(form.LogRecording);
        QCOMPARE(form.ProgressBar2->geometry().left(), 236);
        QCOMPARE(form.ProgressBar2->width(), 213);
        QCOMPARE(form.ProgressBar2->geometry().right(), 448);
        QVERIFY(!form.ImageLogOn->isHidden());
        QVERIFY(form.bridge().recording());
        const QString name = Caption + QLatin1String(" Fecha 7_3_2024-Hora 9_5_3.csv");
        QCOMPARE(logFileNames(), QStringList{name});
        QCOMPARE(logFile(name), headerOf(Start));
        QVERIFY(isFileOpen(logFolder() + '/' + name));

        form.LogClick();

        QVERIFY(!form.Log->isDown());
        QVERIFY(!form.LogRecording);
        QCOMPARE(form.ProgressBar2->geometry().left(), 198);
        QCOMPARE(form.ProgressBar2->width(), 251);
        QCOMPARE(form.ProgressBar2->geometry().right(), 448);
        QVERIFY(form.ImageLogOn->isHidden());
        QVERIFY(!form.bridge().recording());
        QVERIFY(!isFileOpen(logFolder() + '/' + name));
        QVERIFY(m_messages.isEmpty());
    }

    // Restarting within one second must not replace the file just recorded. The panel's blocks
    // come through a real bridge, whose relay writes each recording.
    void restartsInOneSecondKeepEveryFile()
    {
        QTcpServer panel;
        QVERIFY(panel.listen(QHostAddress::LocalHost));
        TForm1 form;
        form.FormCreate();
        QTcpSocket* link = openBridgeTo(form, panel);
        QVERIFY(link);

        for (int start = 0; start < 3; ++start) {
            form.LogClick();
            const QString recorded = "RX:" + QString::number(start + 1);
            link->write(QByteArray(start + 1, static_cast<char>(start)));
            QTRY_COMPARE(form.SB->panelText(5), recorded);
            form.LogClick();
        }

        const QString stem = Caption + QLatin1String(" Fecha 7_3_2024-Hora 9_5_3");
        QCOMPARE(logFileNames(), sorted({stem + ".csv", stem + " (2).csv", stem + " (3).csv"}));
        QCOMPARE(logFile(stem + ".csv"), headerOf(Start) + recordOf(Start, {}, "RX:00 "));
        QCOMPARE(logFile(stem + " (2).csv"), headerOf(Start) + recordOf(Start, {}, "RX:01 01 "));
        QCOMPARE(logFile(stem + " (3).csv"), headerOf(Start) + recordOf(Start, {}, "RX:02 02 02 "));
    }

    // A file named "Log" where the folder should be: even as root no log can be created. The
    // user is told which file and why, and recording is left off.
    void logThatCannotBeCreatedLeavesRecordingOff()
    {
        QFile blocker(logFolder());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QFile other(m_dir.path() + QLatin1String("/other"));
        QVERIFY(other.open(QIODevice::WriteOnly));
        TForm1 form;
        form.FormCreate();

        QTest::mouseClick(form.Log, Qt::LeftButton);

        QTRY_COMPARE(m_messages.size(), 1);
        const QString tried =
            QDir::toNativeSeparators(logFolder() + QLatin1Char('/') + Caption +
                                     QLatin1String(" Fecha 7_3_2024-Hora 9_5_3.csv"));
        QCOMPARE(m_messages.constFirst(),
                 DefaultLogFailureText.arg(tried, QString::fromLocal8Bit(std::strerror(ENOTDIR))));
        QVERIFY(!form.LogRecording);
        QVERIFY(!form.Log->isDown());
        QVERIFY(form.ImageLogOn->isHidden());
        QCOMPARE(form.ProgressBar2->geometry().left(), 198);
        QCOMPARE(form.ProgressBar2->width(), 251);
        QVERIFY(!form.bridge().recording());
        QCOMPARE(QFileInfo(logFolder()).size(), 0);
        QVERIFY(isFileOpen(other.fileName()));
    }

    // A write that fails midway (here at the file size limit, as on a full disk) leaves the
    // file ending with its last whole record, stops recording and says so, once. The panel's
    // blocks come through a real bridge, whose relay writes the log.
    void failedWriteEndsTheFileWithItsLastWholeRecord()
    {
        QTcpServer panel;
        QVERIFY(panel.listen(QHostAddress::LocalHost));
        TForm1 form;
        form.FormCreate();
        QTcpSocket* link = openBridgeTo(form, panel);
        QVERIFY(link);
        QTest::mouseClick(form.Log, Qt::LeftButton);
        QVERIFY(form.LogRecording);
        const QString name = logFileNames().constFirst();
        link->write(QByteArray(1, '\0'));
        const QByteArray whole = headerOf(Start) + recordOf(Start, {}, "RX:00 ");
        QTRY_COMPARE(logFile(name), whole);

        rlimit unlimited{};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &unlimited), 0);
        const rlimit cut{rlim_t(whole.size() + 5), unlimited.rlim_max};
        const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &cut), 0);
        QVERIFY(limitChildren(RLIMIT_FSIZE, cut) > 0);
        link->write(QByteArray(1, '\1'));
        QTRY_VERIFY(!form.LogRecording);
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &unlimited), 0);
        limitChildren(RLIMIT_FSIZE, unlimited);
        std::signal(SIGXFSZ, previousHandler);
        link->write(QByteArray(2, '\2'));
        QTRY_COMPARE(form.SB->panelText(5), QStringLiteral("RX:2"));

        QCOMPARE(logFile(name), whole);
        QVERIFY(!form.Log->isDown());
        QVERIFY(form.ImageLogOn->isHidden());
        QVERIFY(!form.bridge().recording());
        QVERIFY(!isFileOpen(logFolder() + '/' + name));
        QTRY_COMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages.constFirst(),
                 DefaultLogFailureText.arg(QDir::toNativeSeparators(logFolder() + '/' + name),
                                           QString::fromLocal8Bit(std::strerror(EFBIG))) +
                     ' ' + DefaultLostRecordsText.arg(1));
        QTest::qWait(50);
        QCOMPARE(m_messages.size(), 1);
    }

    void shutdownClosesTheLog()
    {
        TForm1 form;
        form.FormCreate();
        form.LogClick();
        QVERIFY(form.bridge().recording());
        QVERIFY(isFileOpen(logFolder() + '/' + logFileNames().constFirst()));

        form.FormDestroy();

        QVERIFY(!form.bridge().recording());
        QVERIFY(!isFileOpen(logFolder() + '/' + logFileNames().constFirst()));
    }
};

QTEST_MAIN(TestTrafficLog)
#include "tst_trafficlog.moc"
