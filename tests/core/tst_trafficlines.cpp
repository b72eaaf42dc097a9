// The traffic monitor's line buffer without a widget: line formats, the budget of waiting
// lines, takes of bounded size, the news that lines wait, clearing, and filling from another
// thread while lines are taken.

#include "support/TestData.h"
#include "traffic/MonitorLine.h"
#include "traffic/TrafficLines.h"

#include <QScopeGuard>
#include <QTest>
#include <QThread>
#include <atomic>
#include <memory>

namespace {
// A block that tells its number in its first four bytes; the bytes after them differ from
// block to block, so that a line made of two blocks' bytes shows.
QByteArray numberedBlock(int number, qsizetype size)
{
    QByteArray block(std::max<qsizetype>(size, 4), Qt::Uninitialized);
    for (qsizetype index = 0; index < block.size(); ++index)
        block[index] =
            static_cast<char>(index < 4 ? number >> (24 - 8 * index) : number * 31 + index);
    return block;
}

QString numberedLine(const QString& prefix, int number, qsizetype size)
{
    const QByteArray block = numberedBlock(number, size);
    QString line = prefix + printfHex(block.first(std::min(size, TrafficLines::MaxBytesShown)));
    if (block.size() > TrafficLines::MaxBytesShown)
        line +=
            QStringLiteral("\u2026 (+%1 bytes)").arg(block.size() - TrafficLines::MaxBytesShown);
    return line;
}

QStringList takenLines(const TrafficLines::TakenLines& taken)
{
    if (taken.lineCount == 0)
        return {};
    return QString::fromUtf8(taken.text).split(QLatin1Char('\n'));
}

// What the relay thread of the threaded test adds: blocks of assorted sizes, now and then one
// that the monitor shortens, from the panel and from a client.
QString threadPrefix(int number)
{
    return number % 3 == 0 ? QStringLiteral("10.0.0.5: ") : QStringLiteral("RX:");
}

qsizetype threadBlockSize(int number)
{
    return number % 97 == 0 ? TrafficLines::MaxBytesShown + 500 : 4 + number % 29;
}

QString threadLine(int number)
{
    return numberedLine(threadPrefix(number), number, threadBlockSize(number));
}

// The number a line tells, read back from its first four bytes.
int lineNumber(const QString& line)
{
    const qsizetype start = line.indexOf(QLatin1Char(':')) + 1;
    const QString digits = line.mid(start).trimmed().left(4 * 3).remove(QLatin1Char(' '));
    return digits.toInt(nullptr, 16);
}
} // namespace

class TestTrafficLines : public QObject {
    Q_OBJECT

private slots:
    void lineFormats_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QByteArray>("block");
        QTest::addColumn<QString>("line");
        QTest::newRow("one zero byte from the panel") << "RX:" << bytes({0}) << "RX:00 ";
        QTest::newRow("empty block from the panel") << "RX:" << QByteArray() << "RX:";
        QTest::newRow("empty block from a client") << "10.0.0.5: " << QByteArray() << "10.0.0.5: ";
        QTest::newRow("client block")
            << "192.168.1.7: " << bytes({0x1B, 0x02, 0x41}) << "192.168.1.7: 1B 02 41 ";
        QTest::newRow("high bytes are not negative")
            << "RX:" << bytes({0xFF, 0x80, 0x7F}) << "RX:FF 80 7F ";
        QByteArray all;
        for (int value = 0; value < 256; ++value)
            all.append(static_cast<char>(value));
        QTest::newRow("every byte value") << "RX:" << all << QStringLiteral("RX:") + printfHex(all);
        // Neighbours differ in both digits, and the length leaves a remainder after every
        // step size the formatting takes, so a digit put in its neighbour's place shows.
        QByteArray assorted;
        for (int index = 0; index < 32 * 3 + 16 + 8 + 5; ++index)
            assorted.append(static_cast<char>(index * 167 + 13));
        QTest::newRow("assorted bytes")
            << "10.0.0.5: " << assorted << QStringLiteral("10.0.0.5: ") + printfHex(assorted);
    }

    void lineFormats()
    {
        QFETCH(QString, prefix);
        QFETCH(QByteArray, block);
        QFETCH(QString, line);

        // The pane and the log append each line to a buffer that already holds earlier ones.
        const QString earlier = QStringLiteral("an earlier line that the buffer holds\n");
        QByteArray formatted = earlier.toLatin1();
        AppendMonitorLine(prefix.toLatin1(), block, formatted);
        QCOMPARE(QString::fromLatin1(formatted), earlier + line);

        TrafficLines lines;
        lines.addBlock(prefix, block);
        QCOMPARE(lines.waitingLines().lines, QStringList{line});
        QCOMPARE(takenLines(lines.takeLines(TrafficLines::MaxChars)), QStringList{line});
        QCOMPARE(lines.waitingLines().lines, QStringList());
    }

    void undeliveredLineSpeaksTheLanguageSet_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("peer");
        QTest::addColumn<QString>("line");
        QTest::newRow("English, as at start") << QString() << "127.0.0.3"
                                              << "127.0.0.3 (2438771 bytes not delivered)";
        QTest::newRow("Greek") << QString::fromUtf8("%1 (%2 byte δεν παραδόθηκαν)") << "127.0.0.3"
                               << QString::fromUtf8("127.0.0.3 (2438771 byte δεν παραδόθηκαν)");
        QTest::newRow("bytes first")
            << QString::fromUtf8("%1 (не доставлено байт: %2)") << "127.0.0.3"
            << QString::fromUtf8("127.0.0.3 (не доставлено байт: 2438771)");
        QTest::newRow("no peer address") << "%1 (%2 Bytes nicht zugestellt)"
                                         << ""
                                         << "(2438771 Bytes nicht zugestellt)";
        QTest::newRow("a text without the count keeps the English one")
            << "%1 (Bytes nicht zugestellt)"
            << "127.0.0.3"
            << "127.0.0.3 (2438771 bytes not delivered)";
    }

    // Lines around it keep their order and their bytes.
    void undeliveredLineSpeaksTheLanguageSet()
    {
        QFETCH(QString, text);
        QFETCH(QString, peer);
        QFETCH(QString, line);
        TrafficLines lines;
        if (!text.isNull())
            lines.setUndeliveredText(text);

        lines.addBlock(QStringLiteral("RX:"), bytes({1}));
        lines.addUndelivered(peer, 2438771);
        lines.addBlock(QStringLiteral("RX:"), bytes({2}));

        const QStringList expected{"RX:01 ", line, "RX:02 "};
        QCOMPARE(lines.waitingLines().lines, expected);
        QCOMPARE(takenLines(lines.takeLines(TrafficLines::MaxChars)), expected);
    }

    // Whatever the size of the takes, they hand over the most recent lines within the budget,
    // in order, each take within its size unless one line alone exceeds it.
    void takesHandOverTheMostRecentLinesWithinTheBudget_data()
    {
        QTest::addColumn<qsizetype>("blockSize");
        QTest::addColumn<int>("blockCount");
        QTest::addColumn<qsizetype>("maxChars");
        const auto keptOf = [](qsizetype blockSize) {
            const qsizetype lineChars =
                numberedLine(QStringLiteral("RX:"), 0, blockSize).size() + 1;
            return static_cast<int>(
                std::min<qsizetype>(TrafficLines::MaxLines, TrafficLines::MaxChars / lineChars));
        };
        const qsizetype shortBlock = 4;
        const qsizetype longBlock = TrafficLines::MaxBytesShown + 1;
        QTest::newRow("short lines within the budget")
            << shortBlock << keptOf(shortBlock) << qsizetype(32 * 1024);
        QTest::newRow("more short lines than the budget")
            << shortBlock << 3 * keptOf(shortBlock) + 17 << qsizetype(32 * 1024);
        QTest::newRow("more long lines than the budget")
            << longBlock << 3 * keptOf(longBlock) + 17 << qsizetype(32 * 1024);
        QTest::newRow("takes shorter than a line")
            << longBlock << keptOf(longBlock) + 1 << qsizetype(1);
    }

    void takesHandOverTheMostRecentLinesWithinTheBudget()
    {
        QFETCH(qsizetype, blockSize);
        QFETCH(int, blockCount);
        QFETCH(qsizetype, maxChars);
        TrafficLines lines;
        QStringList expected;
        for (int number = 0; number < blockCount; ++number) {
            lines.addBlock(QStringLiteral("RX:"), numberedBlock(number, blockSize));
            expected.append(numberedLine(QStringLiteral("RX:"), number, blockSize));
        }
        while (expected.size() > TrafficLines::MaxLines ||
               budgetChars(expected) > TrafficLines::MaxChars)
            expected.removeFirst();
        const bool dropped = expected.size() < blockCount;

        const TrafficLines::WaitingLines waiting = lines.waitingLines();
        QCOMPARE(waiting.lines, expected);
        QCOMPARE(waiting.droppedUnseen, dropped);

        QStringList all;
        for (int takeNumber = 0; lines.hasWaitingLines(); ++takeNumber) {
            const TrafficLines::TakenLines taken = lines.takeLines(maxChars);
            const QStringList some = takenLines(taken);
            QCOMPARE(taken.lineCount, some.size());
            QCOMPARE(taken.droppedUnseen, dropped && takeNumber == 0);
            QCOMPARE(taken.waitingLines, expected.size() - all.size());
            QCOMPARE(taken.waitingChars, budgetChars(expected.mid(all.size())));
            QVERIFY(some.size() == 1 || budgetChars(some) <= maxChars);
            all += some;
        }
        QCOMPARE(all, expected);
        QCOMPARE(lines.takeLines(maxChars).lineCount, 0);
    }

    void linesWaitingIsToldWhenLinesStartWaiting()
    {
        TrafficLines lines;
        int told = 0;
        lines.setLinesWaiting([&told] { ++told; });
        const auto add = [&lines] {
            lines.addBlock(QStringLiteral("RX:"), bytes({1}));
        };

        add();
        QCOMPARE(told, 1);
        add();
        QCOMPARE(told, 1);
        lines.takeLines(1);
        add();
        QCOMPARE(told, 1);
        lines.takeLines(TrafficLines::MaxChars);
        add();
        QCOMPARE(told, 2);
        lines.clear();
        add();
        QCOMPARE(told, 3);

        lines.setLinesWaiting({});
        lines.clear();
        add();
        QCOMPARE(told, 3);
    }

    void clearForgetsWaitingAndDroppedLines()
    {
        TrafficLines lines;
        for (int number = 0; number <= TrafficLines::MaxLines; ++number)
            lines.addBlock(QStringLiteral("RX:"), numberedBlock(number, 4));
        QVERIFY(lines.waitingLines().droppedUnseen);

        lines.clear();

        QVERIFY(!lines.hasWaitingLines());
        QCOMPARE(lines.waitingLines().lines, QStringList());
        lines.addBlock(QStringLiteral("RX:"), bytes({3}));
        const TrafficLines::TakenLines taken = lines.takeLines(TrafficLines::MaxChars);
        QVERIFY(!taken.droppedUnseen);
        QCOMPARE(takenLines(taken), QStringList{QStringLiteral("RX:03 ")});
    }

    // The relay's thread adds while this one takes: every line arrives whole and in order, a
    // line goes missing only where a take says that lines were dropped, and lines are dropped
    // only while the budget is full.
    void linesAddedOnAnotherThreadArriveWholeAndInOrder()
    {
        constexpr int blockCount = 100000;
        TrafficLines lines;
        std::atomic<int> added = 0;
        std::atomic<int> told = 0;
        std::atomic<bool> toldOnThisThread = false;
        QThread* const testThread = QThread::currentThread();
        lines.setLinesWaiting([&] {
            ++told;
            if (QThread::currentThread() == testThread)
                toldOnThisThread = true;
        });
        const std::unique_ptr<QThread> relay(QThread::create([&] {
            for (int number = 0; number < blockCount; ++number) {
                lines.addBlock(threadPrefix(number),
                               numberedBlock(number, threadBlockSize(number)));
                added.store(number + 1, std::memory_order_release);
                // Short pauses, as between reads, let the takes catch up now and then.
                if (number % 64 == 63)
                    QThread::usleep(50);
            }
        }));
        // A failed check leaves early: the relay must not outlive the lines it adds to.
        const auto waitForRelay = qScopeGuard([&relay] { relay->wait(); });
        const qsizetype longestLine = threadLine(0).size() + 1;

        relay->start();
        // A late first take, so that lines are certainly dropped while the relay goes on.
        while (added.load(std::memory_order_acquire) <= TrafficLines::MaxLines)
            QThread::yieldCurrentThread();
        // Small takes leave lines waiting, whole ones let the relay find none waiting.
        const qsizetype takeSizes[] = {4096, TrafficLines::MaxChars};
        int takeCount = 0;
        int next = 0;
        bool sawDrop = false;
        while (true) {
            // Read before the take: once the relay is done, a take that finds nothing is the
            // last.
            const bool relayDone = relay->isFinished();
            const TrafficLines::TakenLines taken = lines.takeLines(takeSizes[takeCount++ % 2]);
            if (taken.droppedUnseen) {
                sawDrop = true;
                QVERIFY(taken.waitingLines == TrafficLines::MaxLines ||
                        taken.waitingChars > TrafficLines::MaxChars - longestLine);
            }
            const QStringList some = takenLines(taken);
            for (qsizetype index = 0; index < some.size(); ++index) {
                const int number = lineNumber(some[index]);
                QCOMPARE(some[index], threadLine(number));
                if (number != next)
                    QVERIFY2(
                        number > next && index == 0 && taken.droppedUnseen,
                        qPrintable(QStringLiteral("line %1 after %2").arg(number).arg(next - 1)));
                next = number + 1;
            }
            if (relayDone && taken.lineCount == 0)
                break;
        }

        QCOMPARE(next, blockCount);
        QVERIFY(sawDrop);
        QVERIFY(told > 0);
        QVERIFY(!toldOnThisThread);
    }
};

QTEST_GUILESS_MAIN(TestTrafficLines)
#include "tst_trafficlines.moc"
