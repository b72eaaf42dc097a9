// The bridge process (bridge_host, recording the traffic log) with a low limit on open
// descriptors and more local clients than it may hold: it must neither crash nor spin while
// it cannot accept, keep relaying and logging for the clients it has, and accept again
// within a second once descriptors are free. A low soft limit under a higher hard one holds
// nobody back.

#include "support/BridgeProcess.h"
#include "support/LocalClient.h"
#include "support/PanelServer.h"

#include <QDir>
#include <QTcpSocket>
#include <QtTest>
#include <algorithm>
#include <memory>
#include <vector>

namespace {
using namespace std::chrono_literals;

constexpr int descriptorLimit = 40;
constexpr int clientCount = 60;
constexpr int clientsToFree = 10;
// Processor time the exhausted bridge may use in the quiet window, relaying and logging
// a small block every 50 ms: a tenth of one processor.
constexpr auto quietWindow = 3000ms;
constexpr auto processorBound = 300ms;
constexpr qint64 resumeBoundMs = 1000;

qint64 logBytes(const QString& folder)
{
    qint64 total = 0;
    for (const QFileInfo& file : QDir(folder + "/Log").entryInfoList(QDir::Files))
        total += file.size();
    return total;
}
} // namespace

class DescriptorLimitTest : public QObject {
    Q_OBJECT

private slots:
    void moreClientsThanDescriptors();
    void softLimitIsRaisedToTheHardOne();
};

void DescriptorLimitTest::moreClientsThanDescriptors()
{
    PanelServer panel;
    QVERIFY(panel.listen());
    BridgeProcess bridge({"--log"});
    bridge.setDescriptorLimit(descriptorLimit);
    QVERIFY2(bridge.start(panel.port()), bridge.errorOutput().constData());
    QTRY_COMPARE(panel.acceptedCount(), 1);
    panel.sendEvery(50ms, "panel block");

    // A client comes and goes before the shortage. Without it, the first departure would
    // happen with no descriptor to spare, where the undefined-behaviour sanitizer's check of
    // a call's dynamic type, which needs one the first time it meets a type, reports a false
    // "invalid vptr".
    const int restingDescriptors = bridge.descriptorCount();
    {
        LocalClient early(bridge.listenPort());
        QTRY_VERIFY(!early.received.isEmpty());
    }
    QTRY_COMPARE(bridge.stats().clients, 0);
    // A client that ended still receives for a while after its disconnect showed.
    QTRY_COMPARE_WITH_TIMEOUT(bridge.descriptorCount(), restingDescriptors, 10000);

    std::vector<std::unique_ptr<LocalClient>> clients;
    for (int i = 0; i < clientCount; ++i)
        clients.push_back(std::make_unique<LocalClient>(bridge.listenPort()));
    QTRY_VERIFY(bridge.descriptorCount() >= descriptorLimit - 1);
    QTest::qWait(500);
    const int held = bridge.stats().clients;
    QVERIFY(held > 0 && held < clientCount);

    const auto processorBefore = bridge.processorTime();
    const qint64 logBefore = logBytes(bridge.folder());
    QTest::qWait(quietWindow.count());
    const auto processorUsed = bridge.processorTime() - processorBefore;
    const qint64 logged = logBytes(bridge.folder()) - logBefore;
    const BridgeProcess::Stats exhausted = bridge.stats();

    // Free descriptors: clients that have had bytes are certainly accepted. A client waiting
    // to be accepted has had none; the bridge has accepted again once as many clients as
    // before get the panel's blocks.
    int freed = 0;
    for (auto& client : clients) {
        if (freed < clientsToFree && !client->received.isEmpty()) {
            client->socket.abort();
            client.reset();
            ++freed;
        }
    }
    const auto served = [&] {
        return std::count_if(clients.begin(), clients.end(), [](const auto& client) {
            return client && !client->received.isEmpty();
        });
    };
    QElapsedTimer resumed;
    resumed.start();
    while (served() < held && resumed.elapsed() < 5000)
        QTest::qWait(10);
    const qint64 resumeMs = resumed.elapsed();
    const int warnings = int(bridge.errorOutput().count("Accepting paused"));
    qInfo("%d of %d clients held under a limit of %d descriptors; %lld ms of processor time in "
          "%lld ms while exhausted; %lld log bytes written meanwhile; event-loop lag %lld ms; "
          "accepting again %lld ms after %d clients left; %d warnings",
          held, clientCount, descriptorLimit, qint64(processorUsed.count()),
          qint64(quietWindow.count()), logged, exhausted.lagMs, resumeMs, freed, warnings);

    QVERIFY2(bridge.isRunning(), bridge.errorOutput().constData());
    QVERIFY(exhausted.connected);
    QCOMPARE(exhausted.clients, held);
    QVERIFY(processorUsed <= processorBound);
    QVERIFY(logged > 0);
    QCOMPARE(freed, clientsToFree);
    QVERIFY(resumeMs <= resumeBoundMs);
    QCOMPARE(bridge.stats().clients, held);
    // One warning per time the descriptors ran out, not one per retry.
    QVERIFY(warnings <= 2);

    // Shutdown writes the settings, which needs a descriptor too: the clients' descriptors must
    // be back, which for an ended client takes the linger after its disconnect showed.
    clients.clear();
    QTRY_COMPARE(bridge.stats().clients, 0);
    QTRY_COMPARE_WITH_TIMEOUT(bridge.descriptorCount(), restingDescriptors, 10000);
    QVERIFY2(bridge.stop(), bridge.errorOutput().constData());
}

void DescriptorLimitTest::softLimitIsRaisedToTheHardOne()
{
    constexpr int hardLimit = 4 * clientCount;
    PanelServer panel;
    QVERIFY(panel.listen());
    BridgeProcess bridge({"--log"});
    bridge.setDescriptorLimit(descriptorLimit, hardLimit);
    QVERIFY2(bridge.start(panel.port()), bridge.errorOutput().constData());
    QTRY_COMPARE(panel.acceptedCount(), 1);
    QCOMPARE(bridge.descriptorLimit(), hardLimit);
    panel.sendEvery(50ms, "panel block");

    std::vector<std::unique_ptr<LocalClient>> clients;
    for (int i = 0; i < clientCount; ++i)
        clients.push_back(std::make_unique<LocalClient>(bridge.listenPort()));
    QTRY_VERIFY_WITH_TIMEOUT(
        std::all_of(clients.begin(), clients.end(),
                    [](const auto& client) { return !client->received.isEmpty(); }),
        10000);
    QCOMPARE(bridge.stats().clients, clientCount);
    QCOMPARE(int(bridge.errorOutput().count("Accepting paused")), 0);
    clients.clear();
    QVERIFY2(bridge.stop(), bridge.errorOutput().constData());
}

QTEST_MAIN(DescriptorLimitTest)
#include "tst_descriptorlimit.moc"
