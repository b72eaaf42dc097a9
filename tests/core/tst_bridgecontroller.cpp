// The bridge's rules without a window: what opens and closes it and what it ends in, the
// reopening with the local port held meanwhile, recording, the counters and the settings keys,
// with the controller's session on its relay thread as the programs run it.

#include "app/SharedTables.h"
#include "bridge/BridgeController.h"
#include "bridge/BridgeSettings.h"
#include "bridge/RelayStep.h"
#include "bridge/Reopening.h"
#include "platform/AppPaths.h"
#include "platform/IniFile.h"
#include "support/LocalClient.h"
#include "support/PanelServer.h"
#include "support/TestData.h"
#include "traffic/TrafficLog.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>

namespace {
// Runs a real controller between a scripted panel and loopback clients and checks what each party
// sees and which signals come. Tests build the panel first and then a Bridge, whose spies are
// attached before open() is called, so signals of an opening are not missed. The session works on
// a thread of its own, so results of an opening, a closing or relayed data are waited for with
// spies and QTRY macros, while stopRecording() and the settings functions are checked directly
// after they return. One temporary folder serves the whole class, so the tests that write files
// use names of their own in it.
constexpr int WaitMilliseconds = 10000;

// A controller towards a scripted panel on 127.0.0.1, listening on a port the system chose.
struct Bridge {
    // The bridge is only configured here, not opened, so a test can still set the reopening delay,
    // recording or another port before it calls open().
    explicit Bridge(quint16 panelPort)
    {
        // A definite port rather than 0: tests probe this number with portIsFree() after the
        // bridge has closed, and a probe of port 0 would succeed whatever the bridge holds.
        controller.setLocalPort(int(closedPort()));
        controller.setPanelAddress(QStringLiteral("127.0.0.1"));
        controller.setPanelHost(QStringLiteral("127.0.0.1"));
        controller.setPanelPort(panelPort);
    }

    quint16 localPort() const { return quint16(controller.session().localPort()); }

    // Declared before the spies because members are built in this order and destroyed in reverse:
    // each spy needs a finished controller to attach to and is gone before the controller is.
    BridgeController controller{BridgeSession::Threading::ownThread};
    QSignalSpy closed{&controller, &BridgeController::bridgeClosed};
    QSignalSpy linkUp{&controller, &BridgeController::panelLinkUp};
    QSignalSpy linkEnded{&controller, &BridgeController::panelLinkEnded};
    QSignalSpy failed{&controller, &BridgeController::bridgeFailed};
    QSignalSpy armed{&controller, &BridgeController::reopeningArmed};
};

// Tries to bind the port itself and reports whether that worked. The probe releases the port when
// it goes out of scope, so the answer holds for the moment of the call and a successful probe does
// not block a later listener.
bool portIsFree(quint16 port)
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, port);
}
} // namespace

class TestBridgeController : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before each test function and again before each data row. The listen
    // failure text is a global, so it is put back to its default here and no test depends on what
    // ran before it.
    void init()
    {
        QVERIFY(m_dir.isValid());
        AppPaths::SetExeNameForTesting(m_dir.path() + QStringLiteral("/corvantis"));
        ListenFailureText = DefaultListenFailureText;
    }

    void relaysBothWaysAndCountsWhatItRelayed()
    {
        // Declared before the bridge, so the bridge is destroyed first and the panel outlives it.
        PanelServer panel;
        QVERIFY(panel.listen());
        panel.setEcho(true);
        Bridge bridge(panel.port());
        QVERIFY(bridge.controller.open());
        QVERIFY(bridge.linkUp.wait(WaitMilliseconds));

        LocalClient client(bridge.localPort());
        QTRY_COMPARE(bridge.controller.status().clientCount, 1);
        client.socket.write(allByteValues());
        // The panel echoes, so getting all the values back unchanged shows that no byte, zero and
        // line ends included, is altered in either direction.
        QTRY_COMPARE(client.received, allByteValues());

        const BridgeStatus status = bridge.controller.status();
        QVERIFY(status.open);
        QVERIFY(status.panelLinkUp);
        QVERIFY(status.panelUpSince.isValid());
        QCOMPARE(status.listenEndpoint, QStringLiteral("127.0.0.1:%1").arg(bridge.localPort()));
        QCOMPARE(status.panelEndpoint, QStringLiteral("127.0.0.1:%1").arg(panel.port()));
        QCOMPARE(status.clientsInAll, 1u);
        // The upload and its echo count separately: 256 bytes sent by the client give 256 up, and
        // the same 256 coming back give 256 down.
        QCOMPARE(status.traffic.bytesUp, 256u);
        QCOMPARE(status.traffic.bytesDown, 256u);
    }

    // The panel's end and a socket's error close the bridge; the user's own close is no end of
    // the panel's, and neither reopens without ReopenSeconds.
    void whatClosesTheBridge_data()
    {
        QTest::addColumn<QString>("cause");
        QTest::addColumn<bool>("reportsFailure");
        // The second column is whether bridgeFailed is expected. Only the reset counts as a
        // failure; an orderly end from either side does not.
        QTest::newRow("the panel ends the link") << "panel" << false;
        QTest::newRow("the owner closes") << "owner" << false;
        QTest::newRow("the panel resets the link") << "reset" << true;
    }

    void whatClosesTheBridge()
    {
        QFETCH(QString, cause);
        QFETCH(bool, reportsFailure);
        PanelServer panel;
        QVERIFY(panel.listen());
        Bridge bridge(panel.port());
        QVERIFY(bridge.controller.open());
        QVERIFY(bridge.linkUp.wait(WaitMilliseconds));
        // The controller can report the link before the panel has handled its side of the
        // connection. Connection 0 must exist there before close(0) or reset(0) can act on it.
        QTRY_COMPARE(panel.openCount(), 1);

        if (cause == "panel")
            panel.close(0);
        else if (cause == "reset")
            panel.reset(0);
        else
            bridge.controller.close();

        QTRY_VERIFY(!bridge.controller.isOpen());
        // Checked as at least one, since this test asks only that the closing was announced, not
        // how many times.
        QVERIFY(bridge.closed.count() >= 1);
        QCOMPARE(bridge.failed.count() > 0, reportsFailure);
        QTRY_COMPARE(panel.openCount(), 0);
        QVERIFY(!bridge.controller.session().listening());
        // The listener must be gone as well as the state changed: without a reopening planned,
        // nothing may keep the port bound.
        QVERIFY(portIsFree(bridge.localPort()));
        // A reopening would be armed by a later event, so the loop runs a little longer before its
        // absence is checked.
        QTest::qWait(100);
        QCOMPARE(bridge.armed.count(), 0);
        QVERIFY(!bridge.controller.isOpen());
    }

    // An outage: the local port stays bound until the bridge opens again by itself, and a
    // client that comes meanwhile is closed unread.
    void panelEndIsReopenedWithThePortHeld()
    {
        PanelServer panel;
        QVERIFY(panel.listen());
        Bridge bridge(panel.port());
        // One second is the shortest whole delay that still leaves time to look at the closed
        // bridge and its held port before it opens again.
        bridge.controller.reopening().setReopenSeconds(1);
        QVERIFY(bridge.controller.open());
        QVERIFY(bridge.linkUp.wait(WaitMilliseconds));
        QTRY_COMPARE(panel.openCount(), 1);

        panel.close(0);
        QVERIFY(bridge.armed.wait(WaitMilliseconds));
        // The signal carries the delay in seconds, here the 1 set above.
        QCOMPARE(bridge.armed.constFirst().constFirst().toInt(), 1);
        QVERIFY(!bridge.controller.isOpen());
        QVERIFY(!portIsFree(bridge.localPort()));
        LocalClient early(bridge.localPort());
        early.socket.write("early");
        // The connection itself may succeed because the port is still bound; what counts is that
        // the bridge then ends it instead of keeping it for the next link.
        QTRY_VERIFY(!early.isConnected());

        // QSignalSpy::wait() returns on a new emission, so the link-up of the first opening cannot
        // satisfy it.
        QVERIFY(bridge.linkUp.wait(WaitMilliseconds));
        QVERIFY(bridge.controller.isOpen());
        QCOMPARE(bridge.controller.status().reopenings, 1u);
        QTRY_COMPARE(panel.openCount(), 1);
        // Connection 0 is the ended link and 1 the reopened one. Joining both shows that "early"
        // was neither sent on the old link nor kept and sent on the new one.
        QCOMPARE(panel.received(0) + panel.received(1), QByteArray());
    }

    // An opening the controller made itself is tried again until it reaches the panel; one the
    // owner made is not.
    void failedOpeningIsRetriedOnlyWhenTheProgramMadeIt_data()
    {
        QTest::addColumn<bool>("atStart");
        QTest::newRow("opened by the owner") << false;
        QTest::newRow("opened at start") << true;
    }

    void failedOpeningIsRetriedOnlyWhenTheProgramMadeIt()
    {
        QFETCH(bool, atStart);
        // Nobody listens on this port yet, so the first attempt fails; in the second row a panel
        // takes the same port later.
        const quint16 panelPort = closedPort();
        Bridge bridge(panelPort);
        bridge.controller.reopening().setReopenSeconds(1);
        if (atStart)
            bridge.controller.reopening().openAtStart();
        else
            QVERIFY(bridge.controller.open());

        // For the owner's opening, open() has already returned true: a panel that cannot be
        // reached is reported later, by this signal, and not by the return value.
        QVERIFY(bridge.failed.wait(WaitMilliseconds));
        QVERIFY(!bridge.controller.isOpen());
        if (!atStart) {
            // Longer than the one-second delay, so a retry that was wrongly planned would have
            // been armed by now.
            QTest::qWait(1500);
            QCOMPARE(bridge.armed.count(), 0);
            return;
        }
        QTRY_COMPARE(bridge.armed.count(), 1);
        PanelServer panel;
        // The panel appears only after the failure, on the port the bridge already aims at, so the
        // link can come up only through a retry.
        QVERIFY(panel.listen(QHostAddress::LocalHost, panelPort));
        QVERIFY(bridge.linkUp.wait(WaitMilliseconds));
        QVERIFY(bridge.controller.isOpen());
    }

    void listenFailureIsReportedAndCloses()
    {
        // Keeps its port bound for the whole test, which makes the bridge's own listen on that
        // number fail.
        QTcpServer taken;
        QVERIFY(taken.listen(QHostAddress::LocalHost));
        Bridge bridge(closedPort());
        bridge.controller.setLocalPort(taken.serverPort());
        QSignalSpy openingFailed(&bridge.controller, &BridgeController::openingFailed);

        // Unlike an unreachable panel, a local port that cannot be bound is known at once, so
        // open() itself returns false and the signals are checked without waiting.
        QVERIFY(!bridge.controller.open());

        QCOMPARE(openingFailed.count(), 1);
        const auto failure =
            openingFailed.constFirst().constFirst().value<BridgeController::OpenFailure>();
        QCOMPARE(failure.step, BridgeController::OpenFailure::Step::listen);
        QVERIFY2(failure.details.contains(QString::number(taken.serverPort())),
                 qPrintable(failure.details));
        QVERIFY(!bridge.controller.isOpen());
        // The closing is announced once even though the bridge never got as far as an open link.
        QCOMPARE(bridge.closed.count(), 1);
    }

    void recordingWritesEveryBlockAndClosesTheFile()
    {
        PanelServer panel;
        QVERIFY(panel.listen());
        panel.setEcho(true);
        Bridge bridge(panel.port());
        const QString folder = m_dir.path() + QStringLiteral("/records");
        bridge.controller.setLogFolder(folder);
        QVERIFY(bridge.controller.startRecording(QStringLiteral("Corvantis")));
        QVERIFY(bridge.controller.status().recording);
        QVERIFY(bridge.controller.open());
        QVERIFY(bridge.linkUp.wait(WaitMilliseconds));
        LocalClient client(bridge.localPort());
        client.socket.write("ping");
        QTRY_COMPARE(client.received, QByteArray("ping"));
        // Counted while recording, so that the 0 after stopRecording() means a file was closed and
        // not that none was ever open.
        QCOMPARE(descriptorsOpenIn(folder), 1);

        bridge.controller.stopRecording();

        // Checked without waiting: stopRecording() must have written and closed the file by the
        // time it returns, although the session runs on another thread.
        QCOMPARE(descriptorsOpenIn(folder), 0);
        QVERIFY(!bridge.controller.recording());
        const QStringList logs = QDir(folder).entryList({QStringLiteral("*.csv")});
        QCOMPARE(logs.size(), 1);
        QFile log(folder + QLatin1Char('/') + logs.constFirst());
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray text = log.readAll();
        // "ping" is 70 69 6E 67 in hexadecimal. The client's block is recorded under its address
        // and the panel's echo, which must be the last record, under RX.
        QVERIFY(text.contains(";;127.0.0.1: 70 69 6E 67 \r\n"));
        QVERIFY(text.endsWith(";;RX:70 69 6E 67 \r\n"));
    }

    // A record waits as text three times the size of its block: a recording keeps a client's
    // blocks to a quarter of the size they may have otherwise.
    void recordedBlocksAreKeptSmall()
    {
        PanelServer panel;
        QVERIFY(panel.listen());
        Bridge bridge(panel.port());
        const QString folder = m_dir.path() + QStringLiteral("/bulk");
        bridge.controller.setLogFolder(folder);
        QVERIFY(bridge.controller.startRecording(QStringLiteral("Corvantis")));
        QVERIFY(bridge.controller.open());
        QVERIFY(bridge.linkUp.wait(WaitMilliseconds));
        constexpr qint64 upload = 16 * 1024 * 1024;
        LocalClient client(bridge.localPort());
        client.socket.write(QByteArray(upload, 'u'));
        // All of the upload must have passed the relay before recording stops, or the total
        // counted below would fall short.
        QTRY_COMPARE_WITH_TIMEOUT(panel.received(0).size(), upload, WaitMilliseconds);
        bridge.controller.stopRecording();

        const QStringList logs = QDir(folder).entryList({QStringLiteral("*.csv")});
        QCOMPARE(logs.size(), 1);
        QFile log(folder + QLatin1Char('/') + logs.constFirst());
        QVERIFY(log.open(QIODevice::ReadOnly));
        qsizetype longest = 0;
        qint64 recorded = 0;
        while (!log.atEnd()) {
            const QByteArray line = log.readLine();
            longest = std::max(longest, line.size());
            // The upload is all 'u', 0x75, and each byte is written as "75 ", so counting that
            // text counts recorded bytes. The sum over the lines must be the full 16777216, which
            // shows that splitting into small blocks loses nothing.
            recorded += line.count("75 ");
        }
        QCOMPARE(recorded, upload);
        // A byte takes three characters, so a block of 1000 bytes makes 3000 characters of data;
        // the 64 leave room for the rest of the line.
        QVERIFY2(longest <= 3 * RelayStep::largestRecordedBlock + 64,
                 qPrintable(QString::number(longest)));
    }

    void settingsKeysAreReadAndWrittenBack_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("written");
        // With no file the defaults are written, but optional keys such as ReopenSeconds or Record
        // are not added.
        QTest::newRow("nothing stored")
            << QByteArray()
            << QStringList{"[Form1]", "ServerPortTCP.Text=10001", "RemotePort.Text=10001",
                           "[Bridge]", "ListenAddress=127.0.0.1"};
        // RemotePort.Text=abc is no number and still comes back as it was: the text is kept, not a
        // converted value.
        QTest::newRow("every key") << QByteArray("[Form1]\nServerPortTCP.Text=2001\n"
                                                 "RemotePort.Text=abc\n[Bridge]\n"
                                                 "ListenAddress=0.0.0.0\nReopenSeconds=7\n"
                                                 "OpenAtStart=1\nRemoteAddress=10.0.0.9\n"
                                                 "Record=1\nLogFolder=/srv/logs\n")
                                   << QStringList{"[Form1]",
                                                  "ServerPortTCP.Text=2001",
                                                  "RemotePort.Text=abc",
                                                  "[Bridge]",
                                                  "ListenAddress=0.0.0.0",
                                                  "ReopenSeconds=7",
                                                  "OpenAtStart=1",
                                                  "RemoteAddress=10.0.0.9",
                                                  "Record=1",
                                                  "LogFolder=/srv/logs"};
        // A stored 0 is kept, unlike an absent key. The order shows that existing sections and
        // keys stay in place and missing ones are added after them.
        QTest::newRow("reopening turned off stays written")
            << QByteArray("[Bridge]\nReopenSeconds=0\n")
            << QStringList{"[Bridge]", "ReopenSeconds=0",          "ListenAddress=127.0.0.1",
                           "[Form1]",  "ServerPortTCP.Text=10001", "RemotePort.Text=10001"};
    }

    void settingsKeysAreReadAndWrittenBack()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, written);
        const QString path = m_dir.path() + QStringLiteral("/settings.INI");
        // The folder is shared by the rows, so the file of the row before has to go; the first row
        // then really starts without one.
        QFile::remove(path);
        if (!file.isEmpty()) {
            QFile out(path);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(file);
        }
        TIniFile ini(path);

        const BridgeSettings settings = ReadBridgeSettings(ini, DefaultBridgeSettings());
        WriteBridgeSettings(ini, settings);

        QFile in(path);
        QVERIFY(in.open(QIODevice::ReadOnly));
        // Blank lines and the kind of line end are ignored, but the order of sections and keys is
        // compared.
        QCOMPARE(QString::fromUtf8(in.readAll())
                     .split(QRegularExpression(QStringLiteral("\r?\n")), Qt::SkipEmptyParts),
                 written);
    }

private:
    // Lives as long as the test object, so files written by one test are still there for the next.
    QTemporaryDir m_dir;
};

QTEST_GUILESS_MAIN(TestBridgeController)
#include "tst_bridgecontroller.moc"
