// Reading recorded sessions back from CSV traffic logs: logs written in the locales of every
// language, blocks of any length in bounded pieces, notes skipped, rotated sessions, the
// records that share one second, and a clear error for a file that is not such a log.

#include "platform/AppPaths.h"
#include "platform/Clock.h"
#include "support/TestData.h"
#include "traffic/MonitorLine.h"
#include "traffic/TrafficLog.h"
#include "traffic/TrafficLogReader.h"

#include "app/SharedTables.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

namespace {
// The traffic log the test records into, as a recording holds it.
int LogFileHandle = NoFileHandle;
using Direction = TrafficLogReader::Direction;

// One block as the reader gives it back, its pieces joined.
struct Block {
    Direction direction;
    QByteArray client;
    QByteArray bytes;
    qint64 line;
    qint64 seconds;

    // QCOMPARE compares whole lists of blocks through this, so a member added to Block takes part
    // in the comparison at once.
    bool operator==(const Block&) const = default;
};

// Two lines, both with CRLF, and a start one second before the 09:05:04 that the earliest records
// below carry.
const QByteArray Header = "Corvantis Rev. 1.0.1 Fecha:07/03/2024 Hora Inicio:09:05:03\r\n"
                          "Fecha;Hora;Tipo;Datos\r\n";

// The date is fixed, so a row that needs another one writes its line by hand. With an
// eight-character time and an empty type, the data starts at column 22: 11 characters of date, 9
// of time and one semicolon come before it. The columns in the expected errors count from there.
QByteArray record(const QByteArray& time, const QByteArray& type, const QByteArray& data)
{
    return "07/03/2024;" + time + ';' + type + ';' + data + "\r\n";
}

// toHex puts the space only between bytes, so the one after the last byte is added here: "AB"
// after "RX:" gives "RX:41 42 ". An empty block gets the prefix alone, without a stray space.
QByteArray hexLine(const QByteArray& prefix, const QByteArray& bytes)
{
    return prefix + (bytes.isEmpty() ? QByteArray() : bytes.toHex(' ').toUpper() + ' ');
}

// As 7 and 256 have no common factor, all 256 values occur before the sequence repeats. Bytes lost
// or put in another place therefore show, unless they are off by a multiple of 256.
QByteArray countingBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(i * 7 % 256);
    return bytes;
}

// Built as local time, like the moments the clock gives in the writer's test. The expected seconds
// thus follow the time zone of the machine instead of being fixed numbers.
qint64 secondsAt(int hour, int minute, int second, int day = 7)
{
    return QDateTime(QDate(2024, 3, day), QTime(hour, minute, second)).toSecsSinceEpoch();
}

// Reads every block, checking that the pieces of each follow one another and stay within
// the piece size; the error, if any, goes to error.
QList<Block> readAll(TrafficLogReader& reader, QString* error = nullptr,
                     qsizetype pieceBytes = TrafficLogReader::DefaultPieceBytes)
{
    QList<Block> blocks;
    // True between the first and the last piece of a block, so it tells whether the next piece has
    // to start a new block.
    bool open = false;
    TrafficLogReader::Piece piece;
    while (reader.next(piece)) {
        // The check macros leave the enclosing function with a bare return, which a function that
        // returns a list does not allow; hence the lambda. A failed check leaves only the lambda:
        // the test is marked as failed and the loop reads on.
        [&] {
            QVERIFY(piece.bytes.size() <= pieceBytes);
            if (!open) {
                QCOMPARE(piece.offset, 0);
                // Line and stamp are taken at the first piece, while the reader stands on this
                // block. An empty block must also come as one piece, with no bytes and marked as
                // last, or it would be missing from the list.
                blocks.append({piece.direction,
                               piece.client.toByteArray(),
                               {},
                               reader.line(),
                               reader.stampSeconds()});
            }
            // The offset has to equal what has been joined so far. A block of 10 bytes in pieces
            // of 7 comes with offsets 0 and 7; a gap or a repeated piece fails here.
            QCOMPARE(piece.offset, blocks.last().bytes.size());
            QCOMPARE(reader.line(), blocks.last().line);
            // Copied out of the piece, since the next call of next() fills the same Piece again.
            blocks.last().bytes += piece.bytes.toByteArray();
            open = !piece.last;
        }();
    }
    // A caller that passes no error expects none, so an error then fails the test here. One that
    // passes a string has to check it itself.
    if (error)
        *error = reader.error();
    else
        [&] {
            QCOMPARE(reader.error(), QString());
        }();
    return blocks;
}
} // namespace

// Lets a list of blocks be a column of test data. The macro has to stand at global scope, outside
// the namespace above.
Q_DECLARE_METATYPE(Block)

class TestTrafficLogReader : public QObject {
    Q_OBJECT

private:
    // One folder for the whole run, shared by all tests and their rows, and removed with its
    // content at the end. Names used again must be overwritten or cleared first.
    QTemporaryDir m_dir;

    QString writeLog(const QString& name, const QByteArray& content) const
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        // Truncating lets each row reuse a name without remains of a longer file. The file is
        // closed when the function returns, so the content is on disk before a reader opens it.
        // qFatal ends the run because QVERIFY cannot be used in a function that returns a value.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(content) != content.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

private slots:
    // QtTest calls this after each row, also after a failed one, so neither the locale nor the
    // clock of one row reaches the next.
    void cleanup()
    {
        QLocale::setDefault(QLocale::c());
        // The clock set by the writer's test refers to local variables of that test, so it must
        // not be left in place once the function has returned.
        Clock::SetForTesting({});
    }

    void logsOfEveryLanguageParse_data()
    {
        QTest::addColumn<QString>("locale");
        for (const char* locale :
             {"es_ES", "en_GB", "en_US", "de_DE", "fr_FR", "it_IT", "pt_PT", "pt_BR", "nl_NL",
              "pl_PL", "cs_CZ", "hu_HU", "ro_RO", "ru_RU", "el_GR", "sv_SE", "C"})
            QTest::newRow(locale) << QString::fromLatin1(locale);
    }

    // The writer under the locale a user of each language would have, read back elsewhere:
    // 7 March reads as March (not 3 July), and the afternoon as the afternoon.
    void logsOfEveryLanguageParse()
    {
        QFETCH(QString, locale);
        // The folder outlives the row, and the check further down expects exactly one file in it.
        QDir(m_dir.filePath("Log")).removeRecursively();
        // The log goes to a folder "Log" beside the program, so a program name inside the
        // temporary folder keeps the recording there.
        AppPaths::SetExeNameForTesting(m_dir.filePath("corvantis"));
        // One moment for the header and one for each block. The second and third are almost twelve
        // hours apart, which a lost afternoon would hide, and the last lies past midnight, so the
        // date within the file changes too.
        QList<QDateTime> moments{QDateTime(QDate(2024, 3, 7), QTime(9, 5, 3)),
                                 QDateTime(QDate(2024, 3, 7), QTime(9, 5, 4)),
                                 QDateTime(QDate(2024, 3, 7), QTime(21, 5, 3)),
                                 QDateTime(QDate(2024, 3, 8), QTime(0, 0, 1))};
        qsizetype reading = 0;
        // Each reading moves on by one moment and the last one repeats. The expected stamps hold
        // only if opening takes one reading and each block one: a reading more at the start would
        // give the first block 21:05:03 in place of 09:05:04.
        Clock::SetForTesting([&] { return moments.at(std::min(reading++, moments.size() - 1)); });
        QLocale::setDefault(QLocale(locale));

        LogFileHandle = OpenTrafficLog(QStringLiteral("Corvantis Rev. 1.0.1"));
        QVERIFY(LogFileHandle != NoFileHandle);
        QVERIFY(LogTrafficBlock(LogFileHandle, QStringLiteral("127.0.0.1: "),
                                QByteArray("\x1b\x02\x41")));
        // Given by count, because a literal "\0" would make an empty array.
        QVERIFY(LogTrafficBlock(LogFileHandle, QStringLiteral("RX:"), QByteArray(1, '\0')));
        QVERIFY(LogTrafficBlock(LogFileHandle, QStringLiteral("10.0.0.5: "), QByteArray("\xff")));
        // Closed before it is read, so that the reader finds the complete recording.
        CloseLogFile(LogFileHandle);
        LogFileHandle = NoFileHandle;
        // From here on the locale is no longer the writer's, so the reader has to work out the
        // date format from the file itself.
        QLocale::setDefault(QLocale::c());

        const QStringList files = QDir(m_dir.filePath("Log")).entryList(QDir::Files);
        QCOMPARE(files.size(), 1);
        TrafficLogReader reader({m_dir.filePath("Log/" + files.first())});
        const QList<Block> blocks = readAll(reader);
        QCOMPARE(reader.startSeconds(), moments.at(0).toSecsSinceEpoch());
        const QList<Block> expected{
            {Direction::FromClient, "127.0.0.1", "\x1b\x02\x41", 3,
             moments.at(1).toSecsSinceEpoch()},
            {Direction::FromPanel, {}, QByteArray(1, '\0'), 4, moments.at(2).toSecsSinceEpoch()},
            {Direction::FromClient, "10.0.0.5", "\xff", 5, moments.at(3).toSecsSinceEpoch()}};
        QCOMPARE(blocks, expected);
    }

    void blocksComeBackWhole_data()
    {
        QTest::addColumn<int>("pieceBytes");
        QTest::addColumn<int>("bufferBytes");
        QTest::newRow("default") << int(TrafficLogReader::DefaultPieceBytes) << 1024 * 1024;
        QTest::newRow("small buffer") << int(TrafficLogReader::DefaultPieceBytes) << 100;
        // The block of 70000 bytes comes in 10000 pieces here.
        QTest::newRow("small pieces") << 7 << 4096;
        QTest::newRow("byte by byte") << 1 << 101;
    }

    // Blocks longer than a piece, empty blocks, every byte value, notes between blocks, a
    // last line without its line end and a last byte without its space: whatever the piece
    // and buffer sizes, the same blocks come back.
    void blocksComeBackWhole()
    {
        QFETCH(int, pieceBytes);
        QFETCH(int, bufferBytes);
        QByteArray everyValue;
        for (int value = 0; value < 256; ++value)
            everyValue.append(char(value));
        const QByteArray longBlock = countingBytes(70000);
        const QByteArray content =
            Header + record("09:05:04", {}, hexLine("RX:", {})) +
            record("09:05:04", {}, hexLine("127.0.0.1: ", {})) +
            record("09:05:04", UndeliveredRecordType, UndeliveredNote("127.0.0.1", 12)) +
            record("09:05:05", {}, hexLine("192.168.1.7: ", everyValue)) +
            record("09:05:06", {}, hexLine("RX:", longBlock)) + "\r\n" +
            record("09:05:07", {}, "127.0.0.1: 0a 0B ff") + "07/03/2024;09:05:08;;RX:41 42 ";
        TrafficLogReader reader({writeLog("whole.csv", content)}, pieceBytes, bufferBytes);

        const QList<Block> blocks = readAll(reader, nullptr, pieceBytes);

        const qint64 second = secondsAt(9, 5, 4);
        const QList<Block> expected{
            {Direction::FromPanel, {}, {}, 3, second},
            {Direction::FromClient, "127.0.0.1", {}, 4, second},
            {Direction::FromClient, "192.168.1.7", everyValue, 6, second + 1},
            {Direction::FromPanel, {}, longBlock, 7, second + 2},
            {Direction::FromClient, "127.0.0.1", "\x0a\x0b\xff", 9, second + 3},
            {Direction::FromPanel, {}, "AB", 10, second + 4}};
        QCOMPARE(blocks, expected);
    }

    // A session whose recording went on in a second file: read in order, records numbered in
    // their own file, and one second's records counted across the files and past notes.
    void rotatedSessionReadsInOrder()
    {
        const QString first = writeLog("first.csv", Header + record("09:05:04", {}, "RX:01 ") +
                                                        record("09:05:05", {}, "127.0.0.1: 02 ") +
                                                        record("09:05:05", UndeliveredRecordType,
                                                               UndeliveredNote("127.0.0.1", 3)) +
                                                        record("09:05:05", {}, "RX:03 "));
        const QString second = writeLog("second.csv", Header + record("09:05:05", {}, "RX:04 ") +
                                                          record("09:05:06", {}, "127.0.0.1: 05 "));
        TrafficLogReader reader({first, second});
        TrafficLogReader::Piece piece;
        QList<qint64> sharing;
        QStringList places;
        while (reader.next(piece)) {
            // Asked while the reader stands on the block. Each block here has one byte and so one
            // piece, which makes this one entry per block.
            sharing << reader.blocksSharingStamp();
            places << QStringLiteral("%1:%2:%3")
                          .arg(QFileInfo(reader.file()).baseName())
                          .arg(reader.record())
                          .arg(int(uchar(piece.bytes.at(0))));
        }
        QCOMPARE(reader.error(), QString());
        // The note is record 3 of the first file although it gives no block, so the numbers go
        // from 2 to 4. They start again at 1 in the second file.
        QCOMPARE(places,
                 QStringList({"first:1:1", "first:2:2", "first:4:3", "second:1:4", "second:2:5"}));
        // The count covers the block itself and those still to come with its stamp. At 09:05:05
        // there are 02, 03 and 04, the last in the second file, so they give 3, 2 and 1.
        QCOMPARE(sharing, QList<qint64>({1, 3, 2, 1, 1}));
    }

    void malformedFilesGiveTheirError_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("line");
        QTest::addColumn<QString>("why");
        QTest::addColumn<int>("blocksBefore");

        QTest::newRow("empty file") << QByteArray() << 1 << "the file is empty" << 0;
        // The length is given because the bytes contain zeros, at the first of which a plain
        // literal would end.
        QTest::newRow("binary without line end")
            << QByteArray("PK\x03\x04\x00\x00\x08", 7) << 1 << "no line end within" << 0;
        QTest::newRow("another program's CSV")
            << QByteArray("Name;Age\r\nAnn;7\r\n") << 1 << "not the header of a traffic log" << 0;
        QTest::newRow("date in no known format")
            << QByteArray("Corvantis Fecha:yesterday Hora Inicio:noon\r\n") << 1
            << "the date \"yesterday\" and time \"noon\" are in no known format" << 0;
        QTest::newRow("no column names")
            << QByteArray(Header).replace("Tipo", "Type") << 2
            << "expected the column names \"Fecha;Hora;Tipo;Datos\", found \"Fecha;Ho\"" << 0;
        QTest::newRow("too few fields") << Header + "07/03/2024;09:05:04;RX:01 \r\n"
                                        << 3 << "not a record \"date;time;type;data\"" << 0;
        QTest::newRow("data of no direction")
            << Header + record("09:05:04", {}, "TX 01 ") << 3
            << "column 22: the data is neither a panel's block" << 0;
        // "RX:01 " fills columns 22 to 27, so the faulty byte stands at column 28. The good byte
        // before it is not handed over: no block is expected.
        QTest::newRow("not hexadecimal")
            << Header + record("09:05:04", {}, "RX:01 0G 02 ") << 3
            << "column 28: expected a byte in hexadecimal and a space, found \"0G 02 \"" << 0;
        // The address with its colon and space takes 11 characters, which puts the first digit at
        // column 33.
        QTest::newRow("bytes without spaces")
            << Header + record("09:05:04", {}, "127.0.0.1: 0102") << 3
            << "column 33: expected a byte in hexadecimal and a space, found \"0102\"" << 0;
        QTest::newRow("escaped control byte")
            << Header + record("09:05:04", {}, "RX:01 |0D|") << 3 << "found \"|0D|\"" << 0;
        // The third record breaks off after one digit. Both blocks before it are still delivered,
        // and its own complete byte 03 is not.
        QTest::newRow("after good records")
            << Header + record("09:05:04", {}, "RX:01 ") + record("09:05:04", {}, "RX:02 ") +
                   record("09:05:05", {}, "RX:03 4")
            << 5 << "column 28: expected a byte in hexadecimal and a space, found \"4\"" << 2;
    }

    // Each with its line and reason, after the blocks before it.
    void malformedFilesGiveTheirError()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, line);
        QFETCH(QString, why);
        QFETCH(int, blocksBefore);
        const QString path = writeLog("malformed.csv", content);
        TrafficLogReader reader({path});

        QString error;
        const QList<Block> blocks = readAll(reader, &error);

        QCOMPARE(blocks.size(), blocksBefore);
        const QString place = QStringLiteral("%1 line %2: ").arg(path).arg(line);
        QVERIFY2(error.startsWith(place) && error.contains(why), qPrintable(error));
    }

    void readableFaultsAreWarnedOf_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<QList<Block>>("expected");
        const qint64 second = secondsAt(9, 5, 4);
        // The bytes 43 and 30 are the text "C0", and the client stays empty.
        QTest::newRow("client without address")
            << Header + record("09:05:04", {}, ": 43 30 ") + record("09:05:04", {}, "RX:01 ")
            << "line 3: a client's block without the client's address: kept as an unknown "
               "client's"
            << QList<Block>{{Direction::FromClient, {}, "C0", 3, second},
                            {Direction::FromPanel, {}, "\x01", 4, second}};
        QTest::newRow("date that cannot be read")
            << Header + record("09:05:04", {}, "RX:01 ") + "32/13/2024;09:05:05;;RX:02 \r\n"
            << "line 4: the date and time \"32/13/2024 09:05:05\" are not written as in the "
               "file's header: taken as those of the record before"
            << QList<Block>{{Direction::FromPanel, {}, "\x01", 3, second},
                            {Direction::FromPanel, {}, "\x02", 4, second}};
        // The second block keeps its own earlier stamp, so the seconds returned may decrease from
        // one block to the next.
        QTest::newRow("time going back")
            << Header + record("09:05:09", {}, "RX:01 ") + record("09:05:04", {}, "RX:02 ")
            << "line 4: the time goes back 5 s, to \"07/03/2024 09:05:04\": the records are kept "
               "in their order"
            << QList<Block>{{Direction::FromPanel, {}, "\x01", 3, second + 5},
                            {Direction::FromPanel, {}, "\x02", 4, second}};
    }

    // Read on, each warned of once with its line.
    void readableFaultsAreWarnedOf()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, warning);
        QFETCH(QList<Block>, expected);
        const QString path = writeLog("warned.csv", content);
        TrafficLogReader reader({path});
        QStringList warnings;
        reader.setWarningHandler([&](const QString& text) { warnings << text; });

        QCOMPARE(readAll(reader), expected);
        // The whole list is compared, so a second warning or a repeated one fails as well.
        QCOMPARE(warnings, QStringList{path + ' ' + warning});
    }

    // Named as they sort (19 before 9, " (2)" before its first copy), the files are put in the
    // order of the session's clock.
    void sessionFilesAreOrderedByTheirClock()
    {
        const ScatteredSession session = writeScatteredSession(m_dir.path());
        const SessionOrder order = OrderSession(session.files);

        QCOMPARE(order.error, QString());
        QStringList names;
        // Only the part after " Fecha " is kept, as date, time and copy number are what tells the
        // files apart here.
        for (const QString& file : order.files)
            names << QFileInfo(file).fileName().section(" Fecha ", 1);
        QCOMPARE(names, QStringList({"7_3_2024-Hora 23_30_9.csv", "7_3_2024-Hora 23_30_9 (2).csv",
                                     "7_3_2024-Hora 23_30_19.csv"}));
    }

    void filesOfNoOneSessionAreRefused_data()
    {
        QTest::addColumn<QByteArray>("second");
        QTest::addColumn<QString>("why");
        QTest::newRow("another caption") << QByteArray(Header).replace("Rev. 1.0.1", "Rev. 2.0") +
                                                record("09:05:09", {}, "RX:02 ")
                                         << "are not one session: their captions differ";
        // Both the header's 09:05:03 and the record's 09:05:04 lie before 09:05:08, the last
        // record of the first file.
        QTest::newRow("overlapping") << Header + record("09:05:04", {}, "RX:02 ")
                                     << "are not one session: second.csv starts before the last "
                                        "record of first.csv";
        // An empty content stands for no second file: the test then passes the first path twice.
        QTest::newRow("given twice") << QByteArray() << "first.csv is given twice";
    }

    void filesOfNoOneSessionAreRefused()
    {
        QFETCH(QByteArray, second);
        QFETCH(QString, why);
        const QString first = writeLog("first.csv", Header + record("09:05:08", {}, "RX:01 "));
        const QString other = second.isEmpty() ? first : writeLog("second.csv", second);

        const SessionOrder order = OrderSession({first, other});

        QVERIFY2(order.error.contains(why), qPrintable(order.error));
    }

    void nodesThatAreNoFileAreRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("pipe without a writer") << "fifo";
        QTest::newRow("link to a device") << "device";
        QTest::newRow("folder") << "folder";
    }

    // A pipe would block the reading until someone writes, a device need never end.
    void nodesThatAreNoFileAreRefused()
    {
        QFETCH(QString, kind);
        // The kind is part of the name because the folder is shared by the rows, and none of the
        // three calls below can create a node where one exists.
        const QString path = m_dir.filePath("node-" + kind);
        const QByteArray name = QFile::encodeName(path);
        if (kind == "fifo")
            QCOMPARE(::mkfifo(name.constData(), 0600), 0);
        else if (kind == "device")
            QVERIFY(QFile::link("/dev/zero", path));
        else
            QVERIFY(QDir().mkdir(path));
        TrafficLogReader reader({path});

        QString error;
        QCOMPARE(readAll(reader, &error).size(), 0);
        // Compared in full: the refusal names the path without a line, as nothing has been read.
        QCOMPARE(error, path + ": not a regular file");
    }

    void missingSecondFileIsNamed()
    {
        const QString first = writeLog("only.csv", Header + record("09:05:04", {}, "RX:01 "));
        const QString missing = m_dir.filePath("missing.csv");
        TrafficLogReader reader({first, missing});

        QString error;
        // The first file's block is delivered before the second file is found missing.
        QCOMPARE(readAll(reader, &error).size(), 1);
        // Only the start is compared, since the reason that follows may differ between systems.
        QVERIFY2(error.startsWith(missing + ": cannot be read: "), qPrintable(error));
    }
};

QTEST_GUILESS_MAIN(TestTrafficLogReader)
#include "tst_trafficlogreader.moc"
