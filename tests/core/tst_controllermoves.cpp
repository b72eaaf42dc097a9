// The controller's calls for a bridge whose settings change while it runs, and what the session
// offers a service manager's service: moving one side while the other keeps its connections,
// telling the panel's own end of the link from other ends, a heartbeat from the relay thread,
// and lingering connections ended at once at a stop.

#include "bridge/BridgeController.h"
#include "support/LocalClient.h"
#include "support/PanelServer.h"
#include "support/TestData.h"

#include <QSignalSpy>
#include <QThread>
#include <QtTest>
#include <atomic>

using namespace std::chrono_literals;

namespace {
// A controller with its relay on a thread of its own, as the programs run it, open towards a
// scripted panel on a port the system chose.
struct OpenBridge {
    // The panel is declared before the bridge and so destroyed after it: the bridge never loses
    // its panel while the fixture is taken down.
    PanelServer panel;
    BridgeController bridge{BridgeSession::Threading::ownThread};

    // The panel listens first because its port goes into the bridge. True is returned only once
    // both ends agree that the link is up, so a test can use it at once.
    bool open()
    {
        if (!panel.listen())
            return false;
        // Port 0 lets the system choose a free port. localPort() reads the chosen one back from
        // the session.
        bridge.setLocalPort(0);
        bridge.setPanelAddress(QStringLiteral("127.0.0.1"));
        bridge.setPanelPort(panel.port());
        return bridge.open() && QTest::qWaitFor([&] {
                   return bridge.status().panelLinkUp && panel.acceptedCount() == 1;
               });
    }
    quint16 localPort() const { return quint16(bridge.session().listenPort()); }
};
} // namespace

class TestControllerMoves : public QObject {
    Q_OBJECT
private slots:
    void movedPanelLinkKeepsTheClients();
    void movedListenerKeepsThePanelLink();
    void linkEndTellsThePanelsOwn_data();
    void linkEndTellsThePanelsOwn();
    void heartbeatComesFromTheRelayThread();
    void lingeringEndsAtOnceWithWhatWasNotDelivered();
};

void TestControllerMoves::movedPanelLinkKeepsTheClients()
{
    OpenBridge open;
    QVERIFY(open.open());
    PanelServer next;
    // The new panel has to listen before the link is moved to its port, or the connection would be
    // refused.
    QVERIFY(next.listen());
    LocalClient client(open.localPort());
    // The client must be counted before the move, otherwise it could be accepted afterwards and
    // prove nothing about kept connections.
    QTRY_COMPARE(open.bridge.status().clientCount, 1);
    // Both spies start after the bridge is open, so they count only what the move itself raises.
    QSignalSpy closed(&open.bridge, &BridgeController::bridgeClosed);
    QSignalSpy ended(&open.bridge, &BridgeController::panelLinkEnded);

    open.bridge.movePanelLink(QStringLiteral("127.0.0.1"), next.port());
    QTRY_COMPARE(next.acceptedCount(), 1);
    QTRY_VERIFY(!open.panel.isOpen(0));
    QVERIFY(open.bridge.isOpen());
    QVERIFY(client.isConnected());
    // Bytes in both directions through the client that was there before the move show that it is
    // now joined to the new link.
    client.socket.write("to the next panel");
    QTRY_COMPARE(next.received(0), QByteArray("to the next panel"));
    next.send("from it");
    QTRY_COMPARE(client.received, QByteArray("from it"));
    // Replacing the link is neither an end of the bridge nor an end of the link to those who
    // listen for these signals.
    QCOMPARE(closed.count(), 0);
    QCOMPARE(ended.count(), 0);
    QCOMPARE(open.bridge.status().panelEndpoint, QStringLiteral("127.0.0.1:%1").arg(next.port()));
}

void TestControllerMoves::movedListenerKeepsThePanelLink()
{
    OpenBridge open;
    QVERIFY(open.open());
    const quint16 before = open.localPort();
    const quint16 after = closedPort();
    open.bridge.moveListener(after, QStringLiteral("127.0.0.1"));
    // Compared without waiting: the listener has to be on its new port by the time moveListener
    // returns.
    QCOMPARE(open.localPort(), after);
    LocalClient client(after);
    QTRY_COMPARE(open.bridge.status().clientCount, 1);
    client.socket.write("same panel");
    QTRY_COMPARE(open.panel.received(0), QByteArray("same panel"));
    // Still one accepted connection: the panel link was kept and not closed and opened again.
    QCOMPARE(open.panel.acceptedCount(), 1);
    LocalClient late(before);
    QSignalSpy refused(&late.socket, &QTcpSocket::errorOccurred);
    // The old port has to refuse, so the wait fails if the former listener still accepts clients
    // there.
    QVERIFY(refused.wait());
    QCOMPARE(late.socket.error(), QAbstractSocket::ConnectionRefusedError);
}

void TestControllerMoves::linkEndTellsThePanelsOwn_data()
{
    QTest::addColumn<QString>("end");
    QTest::addColumn<bool>("byPanel");
    QTest::newRow("panel closes") << QStringLiteral("close") << true;
    // A reset is not counted as the panel's own close, although it comes from the panel's side.
    QTest::newRow("panel resets") << QStringLiteral("reset") << false;
    QTest::newRow("bridge closed") << QStringLiteral("bridge") << false;
}

void TestControllerMoves::linkEndTellsThePanelsOwn()
{
    QFETCH(QString, end);
    QFETCH(bool, byPanel);
    OpenBridge open;
    QVERIFY(open.open());
    QSignalSpy ended(&open.bridge, &BridgeController::panelLinkEnded);
    QSignalSpy failed(&open.bridge, &BridgeController::bridgeFailed);
    if (end == QLatin1String("close"))
        open.panel.close(0);
    else if (end == QLatin1String("reset"))
        open.panel.reset(0);
    else
        open.bridge.close();
    QTRY_COMPARE(ended.count(), 1);
    QCOMPARE(ended.at(0).at(0).toBool(), byPanel);
    // Of the three ends only the reset is also reported as a failure. An orderly close, from
    // either side, raises panelLinkEnded alone.
    QTRY_COMPARE(failed.count(), end == QLatin1String("reset") ? 1 : 0);
    QVERIFY(!open.bridge.isOpen());
}

void TestControllerMoves::heartbeatComesFromTheRelayThread()
{
    // The bridge is never opened here: the heartbeat belongs to the relay thread and needs neither
    // listener nor panel.
    BridgeController bridge{BridgeSession::Threading::ownThread};
    // Both values are written on the relay thread and read on this one, hence the atomics.
    std::atomic<int> beats = 0;
    std::atomic<bool> onMainThread = false;
    QThread* const main = QThread::currentThread();
    bridge.session().startHeartbeat(20ms, [&] {
        // Once true the flag stays true, so a single beat on the main thread is enough to fail the
        // test.
        onMainThread = onMainThread || QThread::currentThread() == main;
        ++beats;
    });
    QTRY_VERIFY(beats >= 3);
    QVERIFY(!onMainThread);
}

void TestControllerMoves::lingeringEndsAtOnceWithWhatWasNotDelivered()
{
    OpenBridge open;
    QVERIFY(open.open());
    LocalClient stuck(open.localPort());
    QTRY_COMPARE(open.bridge.status().clientCount, 1);
    // A client that stops reading lets the socket buffers fill up, after which the bytes pile up
    // in the bridge.
    stuck.setReading(false);
    QSignalSpy undelivered(&open.bridge, &BridgeController::undeliveredBytes);
    open.panel.send(QByteArray(8 * 1024 * 1024, 'x'));
    // Of the 8 MiB sent, more than 1 MiB has to be waiting in the bridge before it is closed, so
    // that there is something left undelivered.
    QTRY_VERIFY(open.bridge.session().queuedBytes() > 1024 * 1024);
    open.bridge.close();
    // Closing the bridge leaves the client's connection open for the bytes still queued, and
    // nothing is reported as lost yet.
    QVERIFY(open.bridge.session().lingeringConnections() >= 1);
    QCOMPARE(undelivered.count(), 0);

    // Gives up the waiting connections at once. The count and the report are checked without
    // waiting, so both must be settled when the call returns.
    open.bridge.session().endLingering();
    QCOMPARE(open.bridge.session().lingeringConnections(), 0);
    QCOMPARE(undelivered.count(), 1);
    QCOMPARE(undelivered.at(0).at(0).toString(), QStringLiteral("127.0.0.1"));
    // The report carries the client's address and the number of bytes it did not get.
    QVERIFY(undelivered.at(0).at(1).toLongLong() > 1024 * 1024);
}

QTEST_GUILESS_MAIN(TestControllerMoves)
#include "tst_controllermoves.moc"
