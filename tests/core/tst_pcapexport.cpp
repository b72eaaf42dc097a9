// corvantis-pcap as Wireshark's command-line tools see its captures: both directions of the
// panel link reassemble byte for byte, no frame is malformed or carries a bad checksum, the
// records of one second are spread over it, clients are named in frame comments and the log
// in the capture's comment.

#include "platform/AppPaths.h"
#include "platform/Clock.h"
#include "support/Command.h"
#include "support/TestData.h"
#include "traffic/TrafficLog.h"

#include "app/SharedTables.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {
// The traffic log the test records into, as a recording holds it.
int LogFileHandle = NoFileHandle;
// A local time, since no zone is given. A record of second 1 is therefore logged at 09:05:04.
const QDateTime Start(QDate(2024, 3, 7), QTime(9, 5, 3));
// The most data expected in one frame: a block of 200000 bytes becomes three frames of 65495 and
// one of 3515.
constexpr qsizetype maxPayload = 65495;

// One block of the session: its distance from Start in seconds, the prefix it is logged with, and
// its data. The prefix "RX:" marks data from the panel; any other names the client that sent it.
struct Record {
    int second;
    QString prefix;
    QByteArray bytes;
};

// Steps by 31 modulo 256, so start 1 gives 1, 32, 63 and so on. As 31 is odd, 256 bytes in a row
// hold every value once, and a lost, doubled or moved stretch shows up in the comparison.
// Different starts keep blocks of equal size apart.
QByteArray pattern(int size, int start)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 31 + start) % 256);
    return bytes;
}

// Blocks longer than a frame, empty ones, every byte value, two clients, and a run of
// client blocks long enough that the panel has to acknowledge them on its own.
QList<Record> session()
{
    // The tests call this again to work out what they expect, so it must return the same records
    // each time. The expected times depend on how many records share a second: 4, 30, 2 and 1 for
    // the seconds 1 to 4.
    QList<Record> records{{1, "127.0.0.1: ", "\x1b\x02\x41"},
                          {1, "RX:", "\x06"},
                          {1, "10.0.0.5: ", pattern(200000, 1)},
                          {1, "RX:", {}}};
    // 150000 bytes in one direction with no panel block between them.
    for (int i = 0; i < 30; ++i)
        records.append({2, "127.0.0.1: ", pattern(5000, i)});
    records.append({3, "RX:", pattern(150000, 2)});
    records.append({3, "RX:", allByteValues()});
    records.append({4, "127.0.0.1: ", "\x03"});
    return records;
}

QString tshark()
{
    return QStandardPaths::findExecutable(QStringLiteral("tshark"));
}

// The bytes of both directions as "follow,tcp,raw" prints them: the second node's lines are
// indented by a tab.
void followedStreams(const QByteArray& output, QByteArray& toPanel, QByteArray& fromPanel)
{
    // Lines up to and including "Node 1:" are headings and are passed over; after them come lines
    // of hexadecimal digits until the closing ruler. Bytes are appended to the arguments, so the
    // caller passes empty arrays.
    bool inStream = false;
    for (const QByteArray& line : output.split('\n')) {
        if (line.startsWith("Node 1:")) {
            inStream = true;
            continue;
        }
        if (!inStream || line.startsWith("====") || line.isEmpty())
            continue;
        (line.startsWith('\t') ? fromPanel : toPanel) += QByteArray::fromHex(line.trimmed());
    }
}
} // namespace

// Records one traffic log in initTestCase, then has each test export it afresh and read the result
// through tshark. The tests share the log and the capture's path, but not a capture.
class PcapExportTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // The log that exportLog reads. badOptionsAndLogsWriteNothing points it at a broken file for
    // one export and then puts it back.
    QString m_log;

    QString capturePath() const { return m_dir.filePath("session.pcapng"); }

    CommandRun exportLog(const QStringList& options = {}) const
    {
        // A capture left by the previous test must not be mistaken for the result of an export
        // that failed.
        QFile::remove(capturePath());
        return runCommand(qEnvironmentVariable("CORVANTIS_DIST_DIR") + "/corvantis-pcap",
                          options + QStringList{"-o", capturePath(), m_log});
    }

    // Reads the capture that exportLog wrote, so the export has to come first in each test.
    CommandRun readCapture(const QStringList& arguments) const
    {
        return runCommand(tshark(), QStringList{"-r", capturePath()} + arguments);
    }

private slots:
    void initTestCase()
    {
        // A failure here keeps the other slots from running; unlike a skip, it makes the missing
        // tool show up as a failed test.
        if (tshark().isEmpty())
            QFAIL("tshark is missing: tools/install-deps.sh --tests installs it");
        // The log as the program writes it, one clock reading per record.
        AppPaths::SetExeNameForTesting(m_dir.filePath("corvantis"));
        // One moment for opening the log and one for each of the 37 records, taken in that order.
        // A second clock reading per record would shift all later times.
        QList<QDateTime> moments{Start};
        for (const Record& record : session())
            moments.append(Start.addSecs(record.second));
        qsizetype reading = 0;
        // Readings past the end repeat the last moment instead of running off the list. The lambda
        // refers to local variables, so it has to be removed again before this function returns.
        Clock::SetForTesting([&] { return moments.at(std::min(reading++, moments.size() - 1)); });
        LogFileHandle = OpenTrafficLog(QStringLiteral("Corvantis Rev. 1.0.1"));
        QVERIFY(LogFileHandle != NoFileHandle);
        for (const Record& record : session())
            QVERIFY(LogTrafficBlock(LogFileHandle, record.prefix, record.bytes));
        CloseLogFile(LogFileHandle);
        LogFileHandle = NoFileHandle;
        Clock::SetForTesting({});
        // The log's name is looked up instead of predicted; finding exactly one file also shows
        // that the session was not split.
        const QStringList logs = QDir(m_dir.filePath("Log")).entryList(QDir::Files);
        QCOMPARE(logs.size(), 1);
        m_log = m_dir.filePath("Log/" + logs.first());
    }

    void streamsReassembleExactly()
    {
        const CommandRun exported = exportLog();
        QVERIFY2(exported.exitCode == 0, exported.err.constData());

        // "-q" leaves out the packet list, so only the contents of stream 0 are printed.
        const CommandRun followed = readCapture({"-qz", "follow,tcp,raw,0"});
        QCOMPARE(followed.exitCode, 0);
        QByteArray toPanel;
        QByteArray fromPanel;
        followedStreams(followed.out, toPanel, fromPanel);
        QByteArray expectedToPanel;
        QByteArray expectedFromPanel;
        for (const Record& record : session())
            (record.prefix == "RX:" ? expectedFromPanel : expectedToPanel) += record.bytes;
        // The sizes are compared first because they make a short, telling message. The contents go
        // through QVERIFY, which does not try to print some 350000 bytes when they differ.
        QCOMPARE(toPanel.size(), expectedToPanel.size());
        QVERIFY(toPanel == expectedToPanel);
        QCOMPARE(fromPanel.size(), expectedFromPanel.size());
        QVERIFY(fromPanel == expectedFromPanel);
    }

    void noFrameIsMalformedOrBadlySummed()
    {
        QCOMPARE(exportLog().exitCode, 0);

        // Wireshark does not verify these checksums by default, so without the two options a wrong
        // sum would go unreported.
        const CommandRun expert = readCapture(
            {"-o", "tcp.check_checksum:TRUE", "-o", "ip.check_checksum:TRUE", "-qz", "expert"});

        QCOMPARE(expert.exitCode, 0);
        // Proves that the report covers a connection from its opening to its end; an empty report
        // would pass the search for faults below.
        QVERIFY2(expert.out.contains("Connection establish request (SYN)") &&
                     expert.out.contains("Connection finish (FIN)"),
                 expert.out.constData());
        // The search is case-sensitive, hence both spellings of "checksum".
        for (const char* fault : {"Errors", "Warnings", "Malformed", "checksum", "Checksum"})
            QVERIFY2(!expert.out.contains(fault), expert.out.constData());
    }

    // Frames of one connection in record order, each record's at its second plus its share of
    // that second, every frame toward the panel with its client's address.
    void framesCarryTimesAndClients()
    {
        QCOMPARE(exportLog().exitCode, 0);

        // The filter drops frames without data, such as those that open, acknowledge and close the
        // connection. An empty record therefore has no line here.
        const CommandRun fields =
            readCapture({"-Y", "tcp.len > 0", "-T", "fields", "-e", "tcp.stream", "-e",
                         "frame.time_epoch", "-e", "tcp.len", "-e", "frame.comment"});

        QCOMPARE(fields.exitCode, 0);
        // Indexed by Record::second, which runs from 1 to 4; a later second in session() needs a
        // longer list here and in index.
        QList<int> perSecond(5);
        for (const Record& record : session())
            ++perSecond[record.second];
        QList<int> index(5);
        QByteArrayList expected;
        for (const Record& record : session()) {
            // Spreads the records evenly: the four of second 1 fall at .000, .250, .500 and .750,
            // and the second of the thirty in second 2 at .033333333. Empty records take a share
            // as well. The product needs 64 bits, as 3 times 1000000000 no longer fits an int.
            const qint64 nanoseconds =
                qint64(index[record.second]++) * 1000000000 / perSecond.at(record.second);
            const QByteArray time = QByteArray::number(Start.toSecsSinceEpoch() + record.second) +
                                    '.' + QByteArray::number(nanoseconds).rightJustified(9, '0');
            const QByteArray comment = record.prefix == "RX:"
                                           ? QByteArray()
                                           : "client " + record.prefix.chopped(2).toUtf8();
            // Each frame of a long record repeats its time and comment. An empty record never
            // enters the loop.
            for (qsizetype at = 0; at < record.bytes.size(); at += maxPayload)
                expected << "0\t" + time + '\t' +
                                QByteArray::number(std::min(maxPayload, record.bytes.size() - at)) +
                                '\t' + comment;
        }
        // Trimming removes the final line break, but would also remove the tab before an empty
        // comment. The session ends with a client's record, whose comment is not empty, so the
        // last line stays whole.
        QCOMPARE(fields.out.trimmed().split('\n'), expected);

        const CommandRun info = runCommand(QStringLiteral("capinfos"), {"-k", capturePath()});
        QVERIFY2(
            info.out.contains("The panel link recorded in " + QFileInfo(m_log).fileName().toUtf8()),
            info.out.constData());
    }

    // Files given as a glob sorts them, by an older version: exported in the session's order,
    // said first; the block without its client's address and the time going back are warned
    // of with their place, and every frame keeps its order with a time that never goes back.
    void scatteredSessionExportsInItsOrder()
    {
        QTemporaryDir folder;
        const ScatteredSession session = writeScatteredSession(folder.path());
        const QString capture = folder.filePath("session.pcapng");

        const CommandRun exported =
            runCommand(qEnvironmentVariable("CORVANTIS_DIST_DIR") + "/corvantis-pcap",
                       QStringList{"-o", capture} + session.files);

        QVERIFY2(exported.exitCode == 0, exported.err.constData());
        // Sorting by name would give the reverse order: "1" comes before "9", and the blank of "
        // (2)" before the dot of ".csv".
        QVERIFY2(exported.out.contains("in the order of its clock: Corvantis Rev. 1.0.1 Fecha "
                                       "7_3_2024-Hora 23_30_9.csv, Corvantis Rev. 1.0.1 Fecha "
                                       "7_3_2024-Hora 23_30_9 (2).csv, Corvantis Rev. 1.0.1 Fecha "
                                       "7_3_2024-Hora 23_30_19.csv"),
                 exported.out.constData());
        // Both oddities are reported on the error output with their place, yet the export still
        // succeeds.
        for (const QString& place : {session.missingAddress, session.timeGoingBack})
            QVERIFY2(exported.err.contains(place.toUtf8() + ": "), exported.err.constData());
        // Calls tshark directly because readCapture reads the capture in m_dir, not the one in
        // this folder.
        const CommandRun followed =
            runCommand(tshark(), {"-r", capture, "-qz", "follow,tcp,raw,0"});
        QByteArray toPanel;
        QByteArray fromPanel;
        followedStreams(followed.out, toPanel, fromPanel);
        QCOMPARE(toPanel, session.clientBytes);
        QCOMPARE(fromPanel, session.panelBytes);
        const CommandRun fields =
            runCommand(tshark(), {"-r", capture, "-Y", "tcp.len > 0", "-T", "fields", "-e",
                                  "frame.time_epoch", "-e", "frame.comment"});
        QList<double> times;
        for (const QByteArray& line : fields.out.trimmed().split('\n'))
            times << line.split('\t').first().toDouble();
        QCOMPARE(times.size(), 8);
        // Equal times are allowed, only a step back fails. At this size a double resolves about a
        // quarter of a microsecond, so smaller steps are not seen.
        QVERIFY(std::is_sorted(times.cbegin(), times.cend()));
        QVERIFY2(fields.out.contains("client unknown"), fields.out.constData());
    }

    void panelEndpointFromOptions()
    {
        QCOMPARE(exportLog({"--panel-address", "10.1.2.3", "--panel-port", "2000"}).exitCode, 0);

        // The first frame runs from the client to the panel, so the panel's address and port
        // appear as its destination.
        const CommandRun fields = readCapture(
            {"-c", "1", "-T", "fields", "-e", "ip.src", "-e", "ip.dst", "-e", "tcp.dstport"});

        QCOMPARE(fields.out.trimmed(), QByteArray("198.51.100.1\t10.1.2.3\t2000"));
    }

    void badOptionsAndLogsWriteNothing_data()
    {
        // A row with an empty log exports the good one, so that its options alone are at fault.
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QByteArray>("log");
        QTest::addColumn<QByteArray>("error");
        QTest::newRow("address out of range")
            << QStringList{"--panel-address", "300.1.2.3"} << QByteArray()
            << QByteArray("the panel's address must be IPv4");
        QTest::newRow("port zero") << QStringList{"--panel-port", "0"} << QByteArray()
                                   << QByteArray("its port 1 to 65535");
        QTest::newRow("not a log") << QStringList() << QByteArray("Name;Age\r\nAnn;7\r\n")
                                   << QByteArray(" line 1: not the header of a traffic log");
        QTest::newRow("bad record")
            << QStringList()
            << QByteArray("Corvantis Fecha:07/03/2024 Hora Inicio:09:05:03\r\n"
                          "Fecha;Hora;Tipo;Datos\r\n07/03/2024;09:05:04;;RX:01 02 \r\n"
                          "07/03/2024;09:05:04;;RX:1 \r\n")
            << QByteArray(" line 4: column 25: expected a byte in hexadecimal");
    }

    // The error is named, and no capture is left behind, half written or not.
    void badOptionsAndLogsWriteNothing()
    {
        QFETCH(QStringList, options);
        QFETCH(QByteArray, log);
        QFETCH(QByteArray, error);
        const QString saved = m_log;
        if (!log.isEmpty()) {
            m_log = m_dir.filePath("bad.csv");
            // The file is closed at the end of this block, which puts its contents on disk before
            // the exporter reads them.
            QFile file(m_log);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(log) == log.size());
        }

        const CommandRun exported = exportLog(options);
        // Put back before the checks below, because a failing check returns at once and would
        // leave the broken log to the next row.
        m_log = saved;

        QCOMPARE(exported.exitCode, 2);
        QVERIFY2(exported.err.contains(error), exported.err.constData());
        QVERIFY(!QFile::exists(capturePath()));
        // The second star also catches a partial capture whose name carries a further ending.
        QCOMPARE(QDir(m_dir.path()).entryList({"*.pcapng*"}, QDir::Files), QStringList());
    }
};

QTEST_GUILESS_MAIN(PcapExportTest)
#include "tst_pcapexport.moc"
