// The bridge under load from slow and stuck peers, run as a process of its own (bridge_host)
// with the product's flow limits: 1 MiB high-water mark, 16 MiB hard cap, 5 s stall time.
// Memory is the host process's resident set, read from /proc; queued bytes are what its
// send queues held, sampled every 10 ms by the host.

#include "support/BridgeProcess.h"
#include "support/PatternStream.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>
#include <linux/sockios.h>
#include <memory>
#include <sys/ioctl.h>

namespace {
using namespace std::chrono_literals;

constexpr qint64 MiB = 1024 * 1024;
constexpr qint64 highWater = 1 * MiB;
// One read hands the relay at most this much, so a queue passes the mark by less.
constexpr qint64 largestBlock = 256 * 1024;
// What the host may grow by over its resident set at rest: its queues, its read buffer, the
// monitor pane's bounded text and the allocator's slack. AddressSanitizer keeps freed memory
// in quarantine, so there only the queues are bounded.
constexpr qint64 residentGrowthBoundKiB = 16 * 1024;
#ifdef __SANITIZE_ADDRESS__
constexpr bool residentSetIsMeaningful = false;
#else
constexpr bool residentSetIsMeaningful = true;
#endif

// The panel end of the bridge's one connection.
class Panel {
public:
    Panel() { m_server.listen(QHostAddress::LocalHost, 0); }
    quint16 port() const { return m_server.serverPort(); }
    QTcpSocket* connection()
    {
        if (!m_socket && (m_server.hasPendingConnections() || m_server.waitForNewConnection(5000)))
            m_socket.reset(m_server.nextPendingConnection());
        return m_socket.get();
    }

private:
    QTcpServer m_server;
    std::unique_ptr<QTcpSocket> m_socket;
};

struct Client {
    explicit Client(quint16 port) { socket.connectToHost(QHostAddress::LocalHost, port); }
    QTcpSocket socket;
    PatternReader reader{socket};
};

// Samples the host while a transfer runs.
struct Watch {
    qint64 peakQueued = 0;
    qint64 peakLagMs = 0;
    void sample(BridgeProcess& bridge)
    {
        const BridgeProcess::Stats stats = bridge.stats();
        peakQueued = qMax(peakQueued, stats.peakQueued);
        peakLagMs = qMax(peakLagMs, stats.lagMs);
    }
};

// Bytes the client has written that are still in its own socket: in Qt's buffer, or in the
// kernel's send queue without an acknowledgement from the bridge.
qint64 heldByClient(QTcpSocket& client)
{
    int unacknowledged = 0;
    ::ioctl(int(client.socketDescriptor()), SIOCOUTQ, &unacknowledged);
    return client.bytesToWrite() + unacknowledged;
}

bool runUntil(const std::function<bool()>& done, BridgeProcess& bridge, Watch& watch,
              std::chrono::milliseconds limit)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done()) {
        if (elapsed.elapsed() > limit.count() || !bridge.isRunning())
            return false;
        QTest::qWait(100);
        watch.sample(bridge);
    }
    return true;
}
} // namespace

class FlowLoadTest : public QObject {
    Q_OBJECT

private slots:
    void slowAndStuckClients();
    void slowPanel();
};

// 48 MiB from the panel; A reads freely, B at 4 MiB/s (so the whole stream takes about
// 12 s, as the panel link is paced by its slowest reader), C never reads and must be
// dropped once it has stalled for 5 s.
void FlowLoadTest::slowAndStuckClients()
{
    constexpr qint64 total = 48 * MiB;
    Panel panel;
    BridgeProcess bridge;
    QVERIFY2(bridge.start(panel.port()), bridge.errorOutput().constData());
    QTcpSocket* panelSide = panel.connection();
    QVERIFY(panelSide);
    Client fast(bridge.listenPort());
    Client slow(bridge.listenPort());
    Client stuck(bridge.listenPort());
    slow.reader.setRate(40 * 1024, 10ms);
    stuck.reader.stopReading();
    QTRY_COMPARE(bridge.stats().clients, 3);
    const qint64 restingKiB = bridge.residentKiB();

    Watch watch;
    QElapsedTimer elapsed;
    elapsed.start();
    PatternWriter writer(*panelSide, total, 1 * MiB);
    const bool finished =
        runUntil([&] { return fast.reader.verified() == total && slow.reader.verified() == total; },
                 bridge, watch, 40s);
    const qint64 peakKiB = bridge.peakResidentKiB();
    qInfo("A %lld, B %lld, C %lld bytes in %lld ms; C %s; queued at most %lld bytes; resident "
          "%lld KiB at rest, %lld KiB at peak; event-loop lag at most %lld ms",
          fast.reader.verified(), slow.reader.verified(), stuck.reader.verified(),
          elapsed.elapsed(), bridge.stats().clients == 2 ? "dropped" : "still connected",
          watch.peakQueued, restingKiB, peakKiB, watch.peakLagMs);

    // C cannot tell it was dropped while it does not read: the bridge's count says it.
    QVERIFY2(finished, bridge.errorOutput().constData());
    QCOMPARE(fast.reader.firstMismatch(), -1);
    QCOMPARE(slow.reader.firstMismatch(), -1);
    QCOMPARE(bridge.stats().clients, 2);
    QVERIFY(bridge.errorOutput().contains("Dropping local client"));
    QVERIFY(watch.peakQueued <= 3 * (highWater + largestBlock));
    QVERIFY(!residentSetIsMeaningful || peakKiB - restingKiB <= residentGrowthBoundKiB);
    QVERIFY2(bridge.stop(), bridge.errorOutput().constData());
}

// 32 MiB from one client to a panel that reads 4 MiB/s with a small receive buffer: the
// bridge stops reading the client while its queue to the panel is above the mark, so the
// backlog stays in the kernel's socket buffers and in the client's own socket. (The kernel's
// loopback buffers on both sides of the bridge grow to about 15 MiB together, enough to
// swallow a smaller transfer whole when the bridge is slow to start, as under sanitizers.)
void FlowLoadTest::slowPanel()
{
    constexpr qint64 total = 32 * MiB;
    Panel panel;
    BridgeProcess bridge;
    QVERIFY2(bridge.start(panel.port()), bridge.errorOutput().constData());
    QTcpSocket* panelSide = panel.connection();
    QVERIFY(panelSide);
    panelSide->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 64 * 1024);
    PatternReader panelReader(*panelSide);
    panelReader.setRate(40 * 1024, 10ms);
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, bridge.listenPort());
    QVERIFY(client.waitForConnected(5000));
    QTRY_COMPARE(bridge.stats().clients, 1);
    const qint64 restingKiB = bridge.residentKiB();

    Watch watch;
    PatternWriter writer(client, total, total);
    qint64 clientBacklogAtQuarter = -1;
    const bool finished = runUntil(
        [&] {
            if (clientBacklogAtQuarter < 0 && panelReader.verified() >= total / 4)
                clientBacklogAtQuarter = heldByClient(client);
            return panelReader.verified() == total;
        },
        bridge, watch, 30s);
    const qint64 peakKiB = bridge.peakResidentKiB();
    qInfo("panel got %lld bytes; client still held %lld when the panel had a quarter; bridge "
          "queued at most %lld bytes; resident %lld KiB at rest, %lld KiB at peak",
          panelReader.verified(), clientBacklogAtQuarter, watch.peakQueued, restingKiB, peakKiB);

    QVERIFY2(finished, bridge.errorOutput().constData());
    QCOMPARE(panelReader.firstMismatch(), -1);
    QVERIFY(watch.peakQueued <= highWater + largestBlock);
    QVERIFY(clientBacklogAtQuarter >= 1 * MiB);
    QVERIFY(!residentSetIsMeaningful || peakKiB - restingKiB <= residentGrowthBoundKiB);
    QVERIFY2(bridge.stop(), bridge.errorOutput().constData());
}

QTEST_MAIN(FlowLoadTest)
#include "tst_flowload.moc"
