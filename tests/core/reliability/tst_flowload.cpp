// The bridge under load from slow and stuck peers, run as a process of its own (bridge_host)
// with the product's flow limits: the panel link's queue pauses the local clients above
// 128 KiB, or above what the panel takes in 25 ms if that is less, but never below 16 KiB; each
// local client may have 16 MiB queued, all of them together 64 MiB; a client none of whose bytes
// drained for 5 s is dropped. Memory is the host process's resident set, read from /proc; queued
// bytes are what its send queues held, sampled every 10 ms by the host. A client's rate is what its
// reader verified against the pattern.

#include "platform/Sockets.h"
#include "support/BridgeProcess.h"
#include "support/PatternStream.h"
#include "support/RawClient.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>
#include <atomic>
#include <linux/sockios.h>
#include <memory>
#include <sys/ioctl.h>
#include <thread>
#include <vector>

namespace {
using namespace std::chrono_literals;

constexpr qint64 KiB = 1024;
constexpr qint64 MiB = 1024 * KiB;
constexpr qint64 highWater = 128 * KiB;
constexpr qint64 quantum = 16 * KiB;
constexpr qint64 clientCap = 16 * MiB;
constexpr qint64 globalBudget = 64 * MiB;
constexpr auto stallTime = 5s;
// How much later than the stall time a stuck client may go: the bridge looks at its clients'
// progress on a timer.
constexpr auto stallNotice = 1s;
// A slow reader: 16 KiB every 0.1 s, 160 KiB/s. It reads that slowly for well past the stall
// time (the point where a reader was once taken for stuck), then freely, so that the test
// does not last the minutes a whole burst would take at that rate.
constexpr qint64 slowBytesPerTick = 16 * KiB;
constexpr auto slowTick = 100ms;
constexpr auto slowPhase = 12s;
constexpr qint64 schedulingNoiseMs = 100;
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
    // Notes the moment the reader has verified total bytes, as they arrive.
    void timeCompletion(qint64 total, const QElapsedTimer& clock)
    {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this, total, &clock] {
            if (completedAtMs < 0 && reader.verified() == total)
                completedAtMs = clock.elapsed();
        });
    }
    QTcpSocket socket;
    PatternReader reader{socket};
    qint64 completedAtMs = -1;
};

// A client that never reads, with a receive buffer so small that the bridge's bytes back up
// at once.
std::unique_ptr<RawClient> stuckClient(quint16 port)
{
    return std::make_unique<RawClient>(port, RawClient::Reading::none, 4 * 1024);
}

// Samples the host while a transfer runs.
struct Watch {
    qint64 peakQueued = 0;
    qint64 peakLagMs = 0;
    BridgeProcess::Stats sample(BridgeProcess& bridge)
    {
        const BridgeProcess::Stats stats = bridge.stats();
        peakQueued = qMax(peakQueued, stats.peakQueued);
        peakLagMs = qMax(peakLagMs, stats.lagMs);
        return stats;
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

// Milliseconds one freely reading client needs for a burst of total bytes from the panel,
// with no other client: the yardstick for the others.
qint64 aloneMs(qint64 total)
{
    Panel panel;
    BridgeProcess bridge;
    if (!bridge.start(panel.port()) || !panel.connection())
        return -1;
    Client alone(bridge.listenPort());
    if (!QTest::qWaitFor([&] { return bridge.stats().clients == 1; }, 5000))
        return -1;
    QElapsedTimer elapsed;
    alone.timeCompletion(total, elapsed);
    elapsed.start();
    PatternWriter writer(*panel.connection(), total, total);
    Watch watch;
    if (!runUntil([&] { return alone.reader.verified() == total; }, bridge, watch, 30s))
        return -1;
    return alone.completedAtMs;
}

// Connects, sends a few bytes and closes, count times over length, from a thread of its own
// so that a blocking connect never holds up the test's event loop.
struct ShortClients {
    std::atomic<int> failed{0};
    std::atomic<bool> done{false};

    void run(quint16 port, int count, std::chrono::milliseconds length)
    {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < count; ++i) {
            std::this_thread::sleep_until(start + length * i / count);
            RawClient client(port, RawClient::Reading::none);
            if (!client.isConnected() || !client.send("ten bytes."))
                ++failed;
        }
        done = true;
    }
};
} // namespace

class FlowLoadTest : public QObject {
    Q_OBJECT

private slots:
    void slowReaderKeepsEveryByte_data();
    void slowReaderKeepsEveryByte();
    void readerAtItsCapHoldsThePanelBack();
    void stuckClientsArrivingOneByOneAreEachDropped();
    void manyClientsThatNeverReadStayWithinTheBudget();
    void closedClientsGiveBackTheirDescriptorsWhileThePanelDoesNotRead();
    void slowPanel();
};

void FlowLoadTest::slowReaderKeepsEveryByte_data()
{
    QTest::addColumn<bool>("withStuckClient");
    QTest::newRow("A free, B slow") << false;
    QTest::newRow("A free, B slow, C never reads") << true;
}

// 16 MiB from the panel at once. A reads freely and must not be held up by B, which reads
// at 160 KiB/s: B's share waits in its own queue, below its cap. B is draining all the time,
// however rarely the kernel calls its connection writable, and must not be dropped. C never
// reads and must be dropped once nothing of its data drained for the stall time.
void FlowLoadTest::slowReaderKeepsEveryByte()
{
    QFETCH(bool, withStuckClient);
    constexpr qint64 total = 16 * MiB;
    const qint64 yardstickMs = aloneMs(total);
    QVERIFY(yardstickMs > 0);

    Panel panel;
    BridgeProcess bridge;
    QVERIFY2(bridge.start(panel.port()), bridge.errorOutput().constData());
    QTcpSocket* panelSide = panel.connection();
    QVERIFY(panelSide);
    Client fast(bridge.listenPort());
    Client slow(bridge.listenPort());
    slow.reader.setRate(slowBytesPerTick, slowTick);
    const std::unique_ptr<RawClient> stuck =
        withStuckClient ? stuckClient(bridge.listenPort()) : nullptr;
    const int clients = withStuckClient ? 3 : 2;
    QTRY_COMPARE(bridge.stats().clients, clients);

    Watch watch;
    QElapsedTimer elapsed;
    fast.timeCompletion(total, elapsed);
    elapsed.start();
    PatternWriter writer(*panelSide, total, total);
    qint64 stuckDroppedMs = -1;
    int fewestClients = clients;
    const bool finished = runUntil(
        [&] {
            if (stuck && stuckDroppedMs < 0 && stuck->endedByBridge())
                stuckDroppedMs = elapsed.elapsed();
            fewestClients = qMin(fewestClients, bridge.stats().clients);
            if (elapsed.elapsed() >= qint64(std::chrono::milliseconds(slowPhase).count()))
                slow.reader.readFreely();
            return fast.completedAtMs >= 0 && slow.reader.verified() == total &&
                   (!stuck || stuckDroppedMs >= 0);
        },
        bridge, watch, 60s);
    qInfo("A alone %lld ms, A beside B%s %lld ms; B %lld bytes in %lld ms; C dropped after %lld "
          "ms; queued at most %lld bytes",
          yardstickMs, withStuckClient ? " and C" : "", fast.completedAtMs, slow.reader.verified(),
          elapsed.elapsed(), stuckDroppedMs, watch.peakQueued);

    QVERIFY2(finished, bridge.errorOutput().constData());
    QCOMPARE(fast.reader.firstMismatch(), -1);
    QCOMPARE(slow.reader.firstMismatch(), -1);
    // Within 1.5 times its time alone; the whole burst takes a tenth of a second or two on
    // loopback, where the scheduling of a shared machine alone can add 0.1 s.
    QVERIFY(fast.completedAtMs * 2 <= yardstickMs * 3 + 2 * schedulingNoiseMs);
    // Only C ever left.
    QCOMPARE(fewestClients, 2);
    QCOMPARE(int(bridge.errorOutput().count("Dropping local client")), withStuckClient ? 1 : 0);
    if (stuck) {
        QVERIFY(stuckDroppedMs >= qint64(std::chrono::milliseconds(stallTime).count()));
        QVERIFY(stuckDroppedMs <=
                qint64(std::chrono::milliseconds(stallTime + stallNotice).count()));
    }
    QVERIFY(watch.peakQueued <= (withStuckClient ? 2 : 1) * (clientCap + largestBlock));
    QVERIFY2(bridge.stop(), bridge.errorOutput().constData());
}

// 48 MiB from the panel at once, three times B's cap: once B's queue is at its cap, the
// bridge stops reading the panel rather than drop B, which drains slowly but steadily. A is
// held back with the panel; nobody is dropped and both get every byte.
void FlowLoadTest::readerAtItsCapHoldsThePanelBack()
{
    constexpr qint64 total = 48 * MiB;
    Panel panel;
    BridgeProcess bridge;
    QVERIFY2(bridge.start(panel.port()), bridge.errorOutput().constData());
    QTcpSocket* panelSide = panel.connection();
    QVERIFY(panelSide);
    Client fast(bridge.listenPort());
    Client slow(bridge.listenPort());
    slow.reader.setRate(slowBytesPerTick, slowTick);
    QTRY_COMPARE(bridge.stats().clients, 2);
    const qint64 restingKiB = bridge.residentKiB();

    Watch watch;
    QElapsedTimer elapsed;
    elapsed.start();
    PatternWriter writer(*panelSide, total, total);
    qint64 fastAtEndOfSlowPhase = -1;
    int fewestClients = 2;
    const bool finished = runUntil(
        [&] {
            fewestClients = qMin(fewestClients, bridge.stats().clients);
            if (fastAtEndOfSlowPhase < 0 &&
                elapsed.elapsed() >= qint64(std::chrono::milliseconds(slowPhase).count())) {
                fastAtEndOfSlowPhase = fast.reader.verified();
                slow.reader.readFreely();
            }
            return fast.reader.verified() == total && slow.reader.verified() == total;
        },
        bridge, watch, 60s);
    const qint64 peakKiB = bridge.peakResidentKiB();
    qInfo("A had %lld bytes when B stopped reading slowly; A and B %lld and %lld bytes in %lld "
          "ms; queued at most %lld bytes; resident %lld KiB at rest, %lld KiB at peak",
          fastAtEndOfSlowPhase, fast.reader.verified(), slow.reader.verified(), elapsed.elapsed(),
          watch.peakQueued, restingKiB, peakKiB);

    QVERIFY2(finished, bridge.errorOutput().constData());
    QCOMPARE(fast.reader.firstMismatch(), -1);
    QCOMPARE(slow.reader.firstMismatch(), -1);
    QCOMPARE(fewestClients, 2);
    QVERIFY(!bridge.errorOutput().contains("Dropping local client"));
    // The panel was held back: A did not get the whole burst while B read slowly, and B's
    // queue reached its cap without passing it. Had the cap not held the panel back, B alone
    // would have queued nearly the whole burst, three times its cap. How much waits for A
    // besides depends only on how soon this test's own thread reads A, which on a loaded
    // machine can be megabytes late, so each queue is bounded by its cap and no tighter.
    QVERIFY(fastAtEndOfSlowPhase < total);
    QVERIFY(watch.peakQueued >= clientCap);
    QVERIFY(watch.peakQueued <= 2 * (clientCap + largestBlock));
    QVERIFY(!residentSetIsMeaningful ||
            peakKiB - restingKiB <= (clientCap / KiB) + residentGrowthBoundKiB);
    QVERIFY2(bridge.stop(), bridge.errorOutput().constData());
}

// The panel streams 400 KiB/s to A, which reads freely; every 2 s for 75 s a new client
// connects that never reads. Each must be dropped within the stall time of its arrival, and
// A must keep at least 90 % of the rate it has alone.
void FlowLoadTest::stuckClientsArrivingOneByOneAreEachDropped()
{
    constexpr qint64 paceBytes = 4 * KiB;
    constexpr auto paceTick = 10ms;
    constexpr auto aloneWindow = 5s;
    constexpr auto arrivalEvery = 2s;
    constexpr auto arrivalWindow = 75s;
    Panel panel;
    BridgeProcess bridge;
    QVERIFY2(bridge.start(panel.port()), bridge.errorOutput().constData());
    QTcpSocket* panelSide = panel.connection();
    QVERIFY(panelSide);
    Client healthy(bridge.listenPort());
    QTRY_COMPARE(bridge.stats().clients, 1);

    qint64 streamed = 0;
    QTimer pace;
    pace.setTimerType(Qt::PreciseTimer);
    connect(&pace, &QTimer::timeout, [&] {
        panelSide->write(pattern::chunk(streamed, paceBytes));
        streamed += paceBytes;
    });
    pace.start(paceTick);
    QTest::qWait(1000);
    const qint64 aloneStart = healthy.reader.verified();
    QTest::qWait(int(std::chrono::milliseconds(aloneWindow).count()));
    const double aloneRate = double(healthy.reader.verified() - aloneStart) /
                             double(std::chrono::milliseconds(aloneWindow).count());

    struct Arrival {
        std::unique_ptr<RawClient> client;
        qint64 droppedAfterMs = -1;
    };
    std::vector<Arrival> arrivals;
    Watch watch;
    QElapsedTimer elapsed;
    elapsed.start();
    const qint64 crowdStart = healthy.reader.verified();
    qint64 crowdRateBytes = -1;
    const auto windowMs = qint64(std::chrono::milliseconds(arrivalWindow).count());
    const auto everyMs = qint64(std::chrono::milliseconds(arrivalEvery).count());
    while (elapsed.elapsed() < windowMs + 10000) {
        if (elapsed.elapsed() < windowMs && qint64(arrivals.size()) * everyMs <= elapsed.elapsed())
            arrivals.push_back({stuckClient(bridge.listenPort())});
        if (crowdRateBytes < 0 && elapsed.elapsed() >= windowMs)
            crowdRateBytes = healthy.reader.verified() - crowdStart;
        for (Arrival& arrival : arrivals) {
            if (arrival.droppedAfterMs < 0 && arrival.client->endedByBridge())
                arrival.droppedAfterMs = arrival.client->sinceConnectMs();
        }
        if (crowdRateBytes >= 0 &&
            std::all_of(arrivals.begin(), arrivals.end(),
                        [](const Arrival& a) { return a.droppedAfterMs >= 0; }))
            break;
        QTest::qWait(50);
        watch.sample(bridge);
    }
    pace.stop();
    const double crowdRate = double(crowdRateBytes) / double(windowMs);
    qint64 latestDropMs = 0;
    int dropped = 0;
    for (const Arrival& arrival : arrivals) {
        if (arrival.droppedAfterMs >= 0) {
            ++dropped;
            latestDropMs = qMax(latestDropMs, arrival.droppedAfterMs);
        }
    }
    qInfo("A alone %.0f B/ms, among stuck clients %.0f B/ms; %d of %zu stuck clients dropped, "
          "the latest %lld ms after it came; event-loop lag at most %lld ms",
          aloneRate, crowdRate, dropped, arrivals.size(), latestDropMs, watch.peakLagMs);

    QCOMPARE(healthy.reader.firstMismatch(), -1);
    QCOMPARE(dropped, int(arrivals.size()));
    QVERIFY(latestDropMs <= qint64(std::chrono::milliseconds(stallTime + stallNotice).count()));
    QVERIFY(crowdRate >= 0.9 * aloneRate);
    QCOMPARE(bridge.stats().clients, 1);
    QVERIFY2(bridge.stop(), bridge.errorOutput().constData());
}

// 400 clients that never read while the panel sends as fast as the bridge takes it: the
// bridge's memory grows by no more than the global budget, comes back once the clients are
// dropped, and its event loop stays responsive throughout.
void FlowLoadTest::manyClientsThatNeverReadStayWithinTheBudget()
{
    constexpr int clientCount = 400;
    constexpr qint64 returnBoundKiB = 16 * 1024;
    Panel panel;
    BridgeProcess bridge;
    QVERIFY2(bridge.start(panel.port()), bridge.errorOutput().constData());
    QTcpSocket* panelSide = panel.connection();
    QVERIFY(panelSide);
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < clientCount; ++i)
        clients.push_back(stuckClient(bridge.listenPort()));
    QTRY_COMPARE(bridge.stats().clients, clientCount);
    QTest::qWait(500);
    const qint64 restingKiB = bridge.residentKiB();

    Watch watch;
    bridge.stats();
    auto writer = std::make_unique<PatternWriter>(*panelSide, 1024 * MiB, 4 * MiB);
    const auto allDropped = [&] {
        return std::all_of(clients.begin(), clients.end(),
                           [](const auto& client) { return client->endedByBridge(); });
    };
    const bool dropped =
        runUntil(allDropped, bridge, watch,
                 std::chrono::duration_cast<std::chrono::milliseconds>(stallTime + 10s));
    writer.reset();
    const qint64 peakKiB = bridge.peakResidentKiB();
    QTRY_COMPARE(watch.sample(bridge).clients, 0);
    QTest::qWait(1000);
    watch.sample(bridge);
    const qint64 afterKiB = bridge.residentKiB();
    qInfo("%d clients; resident %lld KiB at rest, %lld KiB at peak, %lld KiB after they were "
          "dropped; queued at most %lld bytes; event-loop lag at most %lld ms",
          clientCount, restingKiB, peakKiB, afterKiB, watch.peakQueued, watch.peakLagMs);

    QVERIFY2(dropped, bridge.errorOutput().constData());
    QVERIFY(watch.peakLagMs < 100);
    QVERIFY(!residentSetIsMeaningful || peakKiB - restingKiB <= globalBudget / KiB);
    QVERIFY(!residentSetIsMeaningful || afterKiB - restingKiB <= returnBoundKiB);
    QVERIFY2(bridge.stop(), bridge.errorOutput().constData());
}

// The panel accepts but never reads, and its link's queue is past the mark (at least the
// quantum), so the bridge has stopped reading its local clients. 1100 clients then connect,
// send ten bytes and close: each must give its descriptor back within seconds of the time a
// client that ended its sending side stays a receiver (2 s here: at the default half minute
// they would rightly hold more than the process's 1024 descriptors), its bytes taken into the
// panel link's queue, accepting must never pause at the limit, and the settings must still be
// written at exit.
void FlowLoadTest::closedClientsGiveBackTheirDescriptorsWhileThePanelDoesNotRead()
{
    constexpr int clientCount = 1100;
    constexpr auto arrivalLength = 5500ms;
    constexpr auto receiverTime = 2000ms;
    const FlowLimits limits;
    Panel panel;
    BridgeProcess bridge({"--flow", QStringLiteral("%1,%2,%3,%4")
                                        .arg(limits.highWater)
                                        .arg(limits.queueCap)
                                        .arg(limits.stallTime.count())
                                        .arg(receiverTime.count())});
    bridge.setDescriptorLimit(1024);
    QVERIFY2(bridge.start(panel.port()), bridge.errorOutput().constData());
    QTcpSocket* panelSide = panel.connection();
    QVERIFY(panelSide);
    panelSide->setReadBufferSize(1024);

    QTcpSocket filler;
    filler.connectToHost(QHostAddress::LocalHost, bridge.listenPort());
    QVERIFY(filler.waitForConnected(5000));
    filler.write(QByteArray(8 * MiB, 'f'));
    QTRY_VERIFY(bridge.stats().queued > quantum);
    QTest::qWait(500);
    const qint64 queuedBefore = bridge.stats().queued;
    const int restingDescriptors = bridge.descriptorCount();

    ShortClients shortClients;
    std::thread arrivals(&ShortClients::run, &shortClients, bridge.listenPort(), clientCount,
                         arrivalLength);
    int mostDescriptors = restingDescriptors;
    while (!shortClients.done) {
        QTest::qWait(100);
        mostDescriptors = qMax(mostDescriptors, bridge.descriptorCount());
    }
    arrivals.join();
    QElapsedTimer settling;
    settling.start();
    const qint64 receiverMs =
        qint64(std::chrono::milliseconds(FlowLimits{}.halfCloseLinger).count());
    while (bridge.descriptorCount() > restingDescriptors && settling.elapsed() < receiverMs + 10000)
        QTest::qWait(50);
    const qint64 settledMs = settling.elapsed();
    const qint64 queuedAfter = bridge.stats().queued;
    qInfo("%d clients (%d failed); descriptors %d at rest, at most %d, %d again %lld ms after "
          "the last client; %lld bytes queued for the panel before, %lld after",
          clientCount, int(shortClients.failed), restingDescriptors, mostDescriptors,
          bridge.descriptorCount(), settledMs, queuedBefore, queuedAfter);

    QCOMPARE(int(shortClients.failed), 0);
    QCOMPARE(bridge.descriptorCount(), restingDescriptors);
    QVERIFY(settledMs <= 5000);
    QVERIFY(!bridge.errorOutput().contains("Accepting paused"));
    QVERIFY(queuedAfter >= queuedBefore + clientCount * 10);
    QCOMPARE(bridge.stats().clients, 1);
    QVERIFY2(bridge.stop(), bridge.errorOutput().constData());
    QVERIFY(QFile::exists(bridge.folder() + "/corvantis.INI"));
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
