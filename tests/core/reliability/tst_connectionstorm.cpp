// A storm of short connections against the bridge process (bridge_host) while the panel
// broadcasts to a few long-lived clients: 1000 connects within a second, each sending a
// 16-byte message and closing. The bridge must stay responsive (event-loop lag measured in
// the host by a 10 ms timer), relay every message whole, keep the long-lived clients' stream
// complete and in order, and give back every descriptor.

#include "support/BridgeProcess.h"
#include "support/PanelServer.h"
#include "support/PatternStream.h"
#include "support/RawClient.h"

#include <QSet>
#include <QTcpSocket>
#include <QtTest>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int stormSize = 1000;
constexpr auto stormLength = 1000ms;
constexpr int messageSize = 16;
constexpr int longLivedClients = 5;
constexpr qint64 lagBoundMs = 100;

QByteArray message(int index)
{
    return QByteArray("storm ") + QByteArray::number(index).rightJustified(4, '0') +
           QByteArray(messageSize - 10, '.');
}

struct StormResult {
    std::atomic<int> failedConnects{0};
    std::atomic<qint64> lengthMs{0};
};

// Runs on a thread of its own, so that blocking connects never hold up the test's loop.
void storm(quint16 port, StormResult& result)
{
    const auto start = Clock::now();
    for (int i = 0; i < stormSize; ++i) {
        std::this_thread::sleep_until(start + stormLength * i / stormSize);
        RawClient client(port, RawClient::Reading::none);
        if (!client.isConnected() || !client.send(message(i)))
            ++result.failedConnects;
    }
    result.lengthMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}
} // namespace

class ConnectionStormTest : public QObject {
    Q_OBJECT

private slots:
    void stormOfShortConnections();
};

void ConnectionStormTest::stormOfShortConnections()
{
    PanelServer panel;
    QVERIFY(panel.listen());
    BridgeProcess bridge;
    QVERIFY2(bridge.start(panel.port()), bridge.errorOutput().constData());
    QTRY_COMPARE(panel.acceptedCount(), 1);

    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    std::vector<std::unique_ptr<PatternReader>> readers;
    for (int i = 0; i < longLivedClients; ++i) {
        sockets.push_back(std::make_unique<QTcpSocket>());
        sockets.back()->connectToHost(QHostAddress::LocalHost, bridge.listenPort());
        readers.push_back(std::make_unique<PatternReader>(*sockets.back()));
    }
    QTRY_COMPARE(bridge.stats().clients, longLivedClients);
    const int restingDescriptors = bridge.descriptorCount();

    // 1.6 MB/s of broadcast, for as long as the storm lasts.
    qint64 broadcast = 0;
    QTimer pace;
    connect(&pace, &QTimer::timeout, [&] {
        panel.sendTo(0, pattern::chunk(broadcast, 16 * 1024));
        broadcast += 16 * 1024;
    });
    pace.start(10ms);
    bridge.stats();

    StormResult result;
    std::thread stormer(storm, bridge.listenPort(), std::ref(result));
    qint64 peakLagMs = 0;
    while (result.lengthMs == 0) {
        QTest::qWait(100);
        peakLagMs = qMax(peakLagMs, bridge.stats().lagMs);
    }
    stormer.join();
    pace.stop();
    const auto allReceived = [&] {
        for (const auto& reader : readers) {
            if (reader->verified() < broadcast)
                return false;
        }
        return panel.received(0).size() >= stormSize * messageSize;
    };
    // Closed connections may linger a little to deliver what was queued for them.
    QElapsedTimer settling;
    settling.start();
    while (settling.elapsed() < 10000 &&
           !(allReceived() && bridge.descriptorCount() == restingDescriptors))
        QTest::qWait(50);
    peakLagMs = qMax(peakLagMs, bridge.stats().lagMs);
    qInfo("%d connects in %lld ms (%d failed); event-loop lag at most %lld ms; %lld bytes "
          "broadcast, %lld relayed upstream; descriptors %d before and %d after %lld ms",
          stormSize, qint64(result.lengthMs), int(result.failedConnects), peakLagMs, broadcast,
          qint64(panel.received(0).size()), restingDescriptors, bridge.descriptorCount(),
          settling.elapsed());

    QCOMPARE(bridge.descriptorCount(), restingDescriptors);
    QCOMPARE(int(result.failedConnects), 0);
    QVERIFY(result.lengthMs < 2000);
    QVERIFY(peakLagMs < lagBoundMs);
    for (const auto& reader : readers) {
        QCOMPARE(reader->verified(), broadcast);
        QCOMPARE(reader->firstMismatch(), -1);
    }
    // Every message arrives whole, as a block of its own.
    const QByteArray upstream = panel.received(0);
    QCOMPARE(upstream.size(), stormSize * messageSize);
    QSet<QByteArray> messages;
    for (int at = 0; at < upstream.size(); at += messageSize)
        messages.insert(upstream.mid(at, messageSize));
    QCOMPARE(messages.size(), stormSize);
    for (int i = 0; i < stormSize; ++i)
        QVERIFY(messages.contains(message(i)));
    QCOMPARE(bridge.stats().clients, longLivedClients);
    QVERIFY(bridge.stats().connected);
    QVERIFY2(bridge.stop(), bridge.errorOutput().constData());
}

QTEST_MAIN(ConnectionStormTest)
#include "tst_connectionstorm.moc"
