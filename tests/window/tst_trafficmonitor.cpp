// The traffic monitor pane: order, the budget of lines and text, shortened long blocks,
// clearing, drawing only while visible, lines from the relay's thread, and the two monitor
// buttons.

#include "app/SharedTables.h"
#include "platform/AppPaths.h"
#include "platform/Clock.h"
#include "support/FormFixture.h"
#include "support/TestData.h"
#include "support/TimerEvents.h"
#include "traffic/TrafficLines.h"
#include "traffic/TrafficLog.h"
#include "window/app/Bridge.h"
#include "window/platform/WindowFrame.h"
#include "window/traffic/TrafficMonitor.h"

#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScopeGuard>
#include <QScrollBar>
#include <QStyleHints>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QThread>
#include <atomic>
#include <memory>

namespace {
// The traffic log the test records into, as a recording holds it.
int LogFileHandle = NoFileHandle;
QByteArray numberedBlock(int number, qsizetype size)
{
    QByteArray block(std::max<qsizetype>(size, 4), '\x5A');
    for (int shift = 0; shift < 4; ++shift)
        block[shift] = static_cast<char>(number >> (24 - 8 * shift));
    return block;
}

QString numberedLine(int number, qsizetype size)
{
    return QStringLiteral("RX:") + printfHex(numberedBlock(number, size));
}

QStringList shownLines(const TrafficMonitor& monitor)
{
    if (monitor.document()->isEmpty())
        return {};
    return monitor.toPlainText().split(QLatin1Char('\n'));
}

// Draws until nothing waits, as the timer would over several ticks. After every draw the
// pane must show the oldest of the lines it holds, with nothing before them: the waiting
// lines continue what is shown.
bool drawAll(TrafficMonitor& monitor)
{
    const int drawsForBudget =
        static_cast<int>(TrafficMonitor::MaxChars / TrafficMonitor::MaxCharsPerDraw) +
        TrafficMonitor::MaxLines;
    for (int draw = 0; draw < drawsForBudget; ++draw) {
        monitor.drawPendingLines();
        const QStringList held = monitor.lines();
        const QStringList shown = shownLines(monitor);
        if (shown.size() > held.size() || shown != held.first(shown.size()))
            return false;
        if (shown == held)
            return true;
    }
    return false;
}

} // namespace

class TestTrafficMonitor : public QObject {
    Q_OBJECT

private slots:
    void linesKeepTheirOrder()
    {
        TrafficMonitor monitor;
        QStringList expected;
        for (int number = 0; number < 300; ++number) {
            const bool fromClient = number % 3 == 0;
            const QString prefix =
                fromClient ? QStringLiteral("10.0.0.5: ") : QStringLiteral("RX:");
            const QByteArray block = numberedBlock(number, number % 7);
            monitor.addBlock(prefix, block);
            expected.append(prefix + printfHex(block));
            if (number % 50 == 0)
                monitor.drawPendingLines();
        }
        QCOMPARE(monitor.lines(), expected);

        QVERIFY(drawAll(monitor));

        QCOMPARE(shownLines(monitor), expected);
    }

    void budgetKeepsTheMostRecentLines_data()
    {
        QTest::addColumn<qsizetype>("blockSize");
        QTest::addColumn<int>("drawEvery");
        QTest::newRow("short lines, drawn as they come") << qsizetype(4) << 100;
        QTest::newRow("short lines, drawn at the end") << qsizetype(4) << 0;
        QTest::newRow("short lines, more waiting than the budget")
            << qsizetype(4) << TrafficMonitor::MaxLines + 2000;
        QTest::newRow("long lines, drawn as they come") << TrafficMonitor::MaxBytesShown << 50;
        QTest::newRow("long lines, drawn at the end") << TrafficMonitor::MaxBytesShown << 0;
    }

    void budgetKeepsTheMostRecentLines()
    {
        QFETCH(qsizetype, blockSize);
        QFETCH(int, drawEvery);
        const qsizetype lineChars = numberedLine(0, blockSize).size() + 1;
        const int kept = static_cast<int>(
            std::min<qsizetype>(TrafficMonitor::MaxLines, TrafficMonitor::MaxChars / lineChars));
        const int blockCount = 3 * kept + 17;
        TrafficMonitor monitor;

        for (int number = 0; number < blockCount; ++number) {
            monitor.addBlock(QStringLiteral("RX:"), numberedBlock(number, blockSize));
            if (drawEvery > 0 && number % drawEvery == 0)
                monitor.drawPendingLines();
        }
        QStringList expected;
        for (int number = blockCount - kept; number < blockCount; ++number)
            expected.append(numberedLine(number, blockSize));
        QCOMPARE(monitor.lines(), expected);

        QVERIFY(drawAll(monitor));

        QCOMPARE(shownLines(monitor), expected);
        QVERIFY(monitor.document()->blockCount() <= TrafficMonitor::MaxLines);
        QVERIFY(budgetChars(shownLines(monitor)) <= TrafficMonitor::MaxChars);
    }

    // A shown line older than a waiting line that the budget pushed out goes too, though it
    // would fit: the pane shows only an unbroken run of the most recent lines.
    void droppedWaitingLineTakesOlderShownLines()
    {
        TrafficMonitor monitor;
        monitor.addBlock(QStringLiteral("RX:"), bytes({1}));
        monitor.drawPendingLines();
        const qsizetype longChars = numberedLine(0, TrafficMonitor::MaxBytesShown).size() + 1;
        const int fitting = static_cast<int>(TrafficMonitor::MaxChars / longChars);
        QVERIFY(fitting < TrafficMonitor::MaxLines);

        QStringList expected;
        for (int number = 0; number <= fitting; ++number) {
            monitor.addBlock(QStringLiteral("RX:"),
                             numberedBlock(number, TrafficMonitor::MaxBytesShown));
            if (number > 0)
                expected.append(numberedLine(number, TrafficMonitor::MaxBytesShown));
        }

        QCOMPARE(monitor.lines(), expected);
        QVERIFY(drawAll(monitor));
        QCOMPARE(shownLines(monitor), expected);
    }

    void longBlocksAreShortenedInThePaneOnly_data()
    {
        QTest::addColumn<qsizetype>("blockSize");
        QTest::addColumn<QString>("note");
        QTest::newRow("as long as the pane shows") << TrafficMonitor::MaxBytesShown << QString();
        QTest::newRow("one byte longer")
            << TrafficMonitor::MaxBytesShown + 1 << QStringLiteral("\u2026 (+1 bytes)");
        QTest::newRow("a large read")
            << qsizetype(100000)
            << QStringLiteral("\u2026 (+%1 bytes)").arg(100000 - TrafficMonitor::MaxBytesShown);
    }

    void longBlocksAreShortenedInThePaneOnly()
    {
        QFETCH(qsizetype, blockSize);
        QFETCH(QString, note);
        QTemporaryDir dir;
        AppPaths::SetExeNameForTesting(dir.path() + QLatin1String("/corvantis"));
        const QDateTime moment(QDate(2024, 3, 7), QTime(9, 5, 3));
        Clock::SetForTesting([moment] { return moment; });
        LogFileHandle = OpenTrafficLog(QStringLiteral("Corvantis"));
        QByteArray block(blockSize, Qt::Uninitialized);
        for (qsizetype index = 0; index < blockSize; ++index)
            block[index] = static_cast<char>(index * 7);
        TrafficMonitor monitor;

        monitor.addBlock(QStringLiteral("RX:"), block);
        LogTrafficBlock(LogFileHandle, QStringLiteral("RX:"), block);
        monitor.drawPendingLines();

        const QString shown =
            QStringLiteral("RX:") + printfHex(block.first(TrafficMonitor::MaxBytesShown)) + note;
        QCOMPARE(monitor.lines(), QStringList{shown});
        QCOMPARE(shownLines(monitor), QStringList{shown});
        QFile log(
            QDir(dir.path() + QLatin1String("/Log")).entryInfoList(QDir::Files)[0].filePath());
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray wholeLine = QStringLiteral("RX:").toLatin1() + printfHex(block).toLatin1();
        QVERIFY(log.readAll().endsWith(";;" + wholeLine + "\r\n"));

        CloseLogFile(LogFileHandle);
        LogFileHandle = NoFileHandle;
        Clock::SetForTesting({});
    }

    void clearEmptiesShownAndWaitingLines()
    {
        TrafficMonitor monitor;
        monitor.addBlock(QStringLiteral("RX:"), bytes({1}));
        monitor.drawPendingLines();
        monitor.addBlock(QStringLiteral("RX:"), bytes({2}));

        monitor.Clear();

        QCOMPARE(monitor.lines(), QStringList());
        monitor.drawPendingLines();
        QVERIFY(monitor.document()->isEmpty());
        monitor.addBlock(QStringLiteral("RX:"), bytes({3}));
        monitor.drawPendingLines();
        QCOMPARE(shownLines(monitor), QStringList{QStringLiteral("RX:03 ")});
    }

    // Drawing is left for when the pane can be seen; the lines wait meanwhile.
    void drawsOnlyWhileVisible()
    {
        TrafficMonitor monitor;
        monitor.addBlock(QStringLiteral("RX:"), bytes({0xAB}));
        QTest::qWait(3 * TrafficMonitor::DrawIntervalMs);
        QVERIFY(monitor.document()->isEmpty());
        QCOMPARE(monitor.lines(), QStringList{QStringLiteral("RX:AB ")});

        monitor.show();

        QTRY_COMPARE(shownLines(monitor), QStringList{QStringLiteral("RX:AB ")});
        monitor.addBlock(QStringLiteral("10.0.0.5: "), bytes({0xCD}));
        QTRY_COMPARE(shownLines(monitor),
                     (QStringList{QStringLiteral("RX:AB "), QStringLiteral("10.0.0.5: CD ")}));
    }

    // The relay adds from its own thread: the pane draws what it adds, on the pane's thread,
    // and then waits with no timer until more comes.
    void drawsLinesAddedOnAnotherThread()
    {
        // A blinking caret would tick too.
        QStyleHints* hints = QGuiApplication::styleHints();
        const int flashTime = hints->cursorFlashTime();
        const auto restoreFlashTime = qScopeGuard([=] { hints->setCursorFlashTime(flashTime); });
        hints->setCursorFlashTime(0);
        TrafficMonitor monitor;
        monitor.show();
        QStringList expected;
        for (int number = 0; number < 300; ++number)
            expected.append(numberedLine(number, number % 11));
        const std::shared_ptr<TrafficLines> lines = monitor.lineBuffer();
        const std::unique_ptr<QThread> relay(QThread::create([lines] {
            for (int number = 0; number < 300; ++number)
                lines->addBlock(QStringLiteral("RX:"), numberedBlock(number, number % 11));
        }));

        relay->start();
        QVERIFY(relay->wait(10000));

        QTRY_COMPARE(shownLines(monitor), expected);
        const TimerEventCounter timers;
        QTest::qWait(3 * TrafficMonitor::DrawIntervalMs);
        QCOMPARE(timers.count(), 0);
    }

    // The relay keeps the buffer and goes on adding after the pane is gone.
    void paneMayGoWhileTheRelayAdds()
    {
        auto monitor = std::make_unique<TrafficMonitor>();
        monitor->show();
        const std::shared_ptr<TrafficLines> lines = monitor->lineBuffer();
        std::atomic<bool> stop = false;
        std::atomic<int> added = 0;
        const std::unique_ptr<QThread> relay(QThread::create([&] {
            while (!stop) {
                lines->addBlock(QStringLiteral("RX:"), bytes({7}));
                ++added;
            }
        }));
        const auto stopRelay = qScopeGuard([&] {
            stop = true;
            relay->wait();
        });
        relay->start();
        // Taking everything again and again makes the relay tell the pane, time after time,
        // that lines wait, also while the pane goes.
        const auto takeWhileAdding = [&](int blocks) {
            for (const int until = added + blocks; added < until;)
                lines->takeLines(TrafficLines::MaxChars);
        };

        takeWhileAdding(10000);
        QCoreApplication::processEvents();
        monitor.reset();
        takeWhileAdding(10000);
        QCoreApplication::processEvents();
        // The block after the one that may have been under way at the last take starts after
        // it: once that one is in, a line waits, however late a loaded machine ran the relay.
        const int addedAfterTaking = added;
        while (added < addedAfterTaking + 2)
            QThread::yieldCurrentThread();
        stop = true;
        relay->wait();

        QVERIFY(lines->hasWaitingLines());
        QCOMPARE(lines->waitingLines().lines.constLast(), QStringLiteral("RX:07 "));
    }

    // Lines that take several draws reach the shown pane whole and in order, and the user can
    // page through them with the mouse and copy the oldest one with the keys.
    void userScrollsToAndCopiesTheOldestLine()
    {
        TrafficMonitor monitor;
        monitor.resize(521, 227);
        monitor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&monitor));
        monitor.setFocus();
        QStringList expected;
        const qsizetype blockSize = 8;
        const int count = static_cast<int>(3 * TrafficMonitor::MaxCharsPerDraw /
                                           (numberedLine(0, blockSize).size() + 1));
        for (int number = 0; number < count; ++number) {
            monitor.addBlock(QStringLiteral("RX:"), numberedBlock(number, blockSize));
            expected.append(numberedLine(number, blockSize));
        }
        QTRY_COMPARE_WITH_TIMEOUT(shownLines(monitor), expected, 10000);
        QScrollBar* scrollBar = monitor.verticalScrollBar();

        QTest::keyClick(&monitor, Qt::Key_Home, Qt::ControlModifier);
        QCOMPARE(scrollBar->value(), 0);
        const QRect groove = scrollBar->rect();
        QTest::mouseClick(scrollBar, Qt::LeftButton, {},
                          QPoint(groove.center().x(), groove.bottom() - 20));
        QTRY_COMPARE(scrollBar->value(), scrollBar->pageStep());
        QTest::keyClick(&monitor, Qt::Key_Home, Qt::ControlModifier);
        QTest::keyClick(&monitor, Qt::Key_End, Qt::ShiftModifier);
        QTest::keyClick(&monitor, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), expected.first());
        QTest::keyClick(&monitor, Qt::Key_End, Qt::ControlModifier);
        QCOMPARE(monitor.textCursor().block().text(), expected.last());
        QVERIFY(monitor.viewport()->rect().contains(monitor.cursorRect()));
    }

    void monitorButtonShowsAndHidesThePane()
    {
        QTemporaryDir dir;
        AppPaths::SetExeNameForTesting(dir.path() + QLatin1String("/corvantis"));
        TForm1 form;
        form.FormCreate();
        form.TrafficMemo->addBlock(QStringLiteral("RX:"), bytes({0x42}));
        struct State {
            int windowHeight;
            int paneHeight;
            bool shown;
            QString caption;
            int image;
        };
        const State states[] = {{500, 227, true, QStringLiteral("Hide Log"), 9},
                                {293, 20, false, QStringLiteral("Show Log"), 8},
                                {500, 227, true, QStringLiteral("Hide Log"), 9}};

        for (const State& state : states) {
            form.VentanaLogClick();
            QCOMPARE(form.findChild<WindowFrame*>()->outerHeight(), state.windowHeight);
            QCOMPARE(form.TrafficMemo->geometry(), QRect(8, 218, 521, state.paneHeight));
            QCOMPARE(form.TrafficMemo->isHidden(), !state.shown);
            QCOMPARE(form.MonitorShown, state.shown);
            QCOMPARE(form.VentanaLog->text(), state.caption);
            QCOMPARE(form.VentanaLog->ImageIndex(), state.image);
            QCOMPARE(form.TrafficMemo->lines(), QStringList{QStringLiteral("RX:42 ")});
        }
    }

    // The panel's blocks come through a real bridge, whose relay fills the pane and the log.
    void clearButtonEmptiesOnlyThePane()
    {
        QTemporaryDir dir;
        AppPaths::SetExeNameForTesting(dir.path() + QLatin1String("/corvantis"));
        QTcpServer panel;
        QVERIFY(panel.listen(QHostAddress::LocalHost));
        TForm1 form;
        form.FormCreate();
        QTcpSocket* link = openBridgeTo(form, panel);
        QVERIFY(link);
        form.LogClick();
        const QString logPath =
            QDir(dir.path() + QLatin1String("/Log")).entryInfoList(QDir::Files)[0].filePath();
        const qint64 headerSize = QFileInfo(logPath).size();
        link->write(bytes({1, 2}));
        QTRY_COMPARE(form.TrafficMemo->lines(), QStringList{QStringLiteral("RX:01 02 ")});
        QTRY_VERIFY(QFileInfo(logPath).size() > headerSize);
        form.TrafficMemo->drawPendingLines();
        const qint64 logSize = QFileInfo(logPath).size();

        form.ClearLogClick();

        QCOMPARE(form.TrafficMemo->lines(), QStringList());
        QVERIFY(form.TrafficMemo->document()->isEmpty());
        QCOMPARE(QFileInfo(logPath).size(), logSize);
        QVERIFY(form.LogRecording);
        link->write(bytes({3}));
        QTRY_VERIFY(QFileInfo(logPath).size() > logSize);
    }
};

QTEST_MAIN(TestTrafficMonitor)
#include "tst_trafficmonitor.moc"
