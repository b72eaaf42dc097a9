// Local clients that end their sending side after a command, as `printf cmd | nc` does,
// against the bridge process (bridge_host) and a panel that answers 300 ms later. Each client
// must still get its answer, the panel must never see a client's end of stream (its one link
// is shared by every client), and each client must be let go within the linger time once
// answers stop coming.

#include "support/BridgeProcess.h"
#include "support/PanelServer.h"
#include "support/RawClient.h"

#include <QDir>
#include <QHostAddress>
#include <QtTest>
#include <memory>

namespace {
using namespace std::chrono_literals;

constexpr int rounds = 100;
constexpr auto answerDelay = 300ms;
// How long a client that ended its sending side is kept once no block comes for it.
constexpr qint64 lingerMs = 30000;
// Time for the bridge to notice, on its own timers, that the linger time has passed.
constexpr qint64 noticeMs = 500;

QByteArray command(int round)
{
    return "cmd " + QByteArray::number(round) + '\n';
}

QByteArray answer(int round)
{
    return "answer " + QByteArray::number(round) + '\n';
}
} // namespace

class HalfCloseTest : public QObject {
    Q_OBJECT

private slots:
    void answersReachClientsThatEndedSending();
    void slowAnswerReachesClientThatEndedSending();
};

void HalfCloseTest::answersReachClientsThatEndedSending()
{
    // The panel answers each command line, once, answerDelay after it arrived.
    PanelServer panel;
    QVERIFY(panel.listen());
    int commands = 0;
    QByteArray unanswered;
    connect(&panel, &PanelServer::bytesReceived, &panel, [&](int link, const QByteArray& bytes) {
        unanswered += bytes;
        for (qsizetype end; (end = unanswered.indexOf('\n')) >= 0; unanswered.remove(0, end + 1)) {
            ++commands;
            const QByteArray reply = "answer " + unanswered.mid(4, end - 3);
            QTimer::singleShot(answerDelay, &panel,
                               [&panel, link, reply] { panel.sendTo(link, reply); });
        }
    });
    BridgeProcess bridge;
    QVERIFY2(bridge.start(panel.port()), bridge.errorOutput().constData());
    QTRY_COMPARE(panel.acceptedCount(), 1);

    std::vector<std::unique_ptr<RawClient>> clients;
    int answered = 0;
    QElapsedTimer sinceStart;
    sinceStart.start();
    qint64 lastAnswerAtMs = 0;
    for (int round = 0; round < rounds; ++round) {
        clients.push_back(
            std::make_unique<RawClient>(bridge.listenPort(), RawClient::Reading::collect));
        RawClient& client = *clients.back();
        QVERIFY(client.isConnected());
        QVERIFY(client.send(command(round)));
        client.endSending();
        QElapsedTimer waited;
        waited.start();
        while (!client.received().contains(answer(round)) && waited.elapsed() < 1500)
            QTest::qWait(5);
        if (client.received().contains(answer(round))) {
            ++answered;
            lastAnswerAtMs = sinceStart.elapsed();
        }
    }
    // Every client still connected is let go once the answers have stopped.
    QElapsedTimer settling;
    settling.start();
    const auto allEnded = [&] {
        return std::all_of(clients.begin(), clients.end(),
                           [](const auto& client) { return client->peerEnded(); });
    };
    while (!allEnded() && settling.elapsed() < lingerMs + 10000)
        QTest::qWait(20);
    qint64 lastEndAtMs = 0;
    for (const auto& client : clients) {
        if (client->peerEnded()) {
            const qint64 connectedAtMs = sinceStart.elapsed() - client->sinceConnectMs();
            lastEndAtMs = qMax(lastEndAtMs, connectedAtMs + client->endedAfterMs());
        }
    }
    qInfo("%d of %d clients got their answer; the last one left %lld ms after the last answer; "
          "the panel got %d commands",
          answered, rounds, lastEndAtMs - lastAnswerAtMs, commands);

    QCOMPARE(answered, rounds);
    QVERIFY(allEnded());
    QVERIFY(lastEndAtMs - lastAnswerAtMs <= lingerMs + noticeMs);
    QCOMPARE(commands, rounds);
    QVERIFY(panel.isOpen(0));
    QTRY_COMPARE(bridge.stats().clients, 0);
    QVERIFY(bridge.stats().connected);
    QVERIFY2(bridge.stop(), bridge.errorOutput().constData());
}

// A panel on a radio link answers seconds later: the client that ended its sending side still
// gets the answer. One that then goes away with part of a long answer not taken has what it
// did not get reported, to the byte: the answer less what its own kernel took.
void HalfCloseTest::slowAnswerReachesClientThatEndedSending()
{
    const QByteArray longAnswer(1024 * 1024, 'a');
    PanelServer panel;
    QVERIFY(panel.listen());
    connect(&panel, &PanelServer::bytesReceived, &panel, [&](int link, const QByteArray& bytes) {
        if (bytes.contains("CMD1"))
            QTimer::singleShot(5000, &panel, [&panel, link] { panel.sendTo(link, "ANSWER-CMD1"); });
        if (bytes.contains("CMD2"))
            panel.sendTo(link, longAnswer);
    });
    BridgeProcess bridge({"--log"});
    QVERIFY2(bridge.start(panel.port()), bridge.errorOutput().constData());
    QTRY_COMPARE(panel.acceptedCount(), 1);

    RawClient waiting(bridge.listenPort(), RawClient::Reading::collect);
    QVERIFY(waiting.send("CMD1"));
    waiting.endSending();
    QTRY_VERIFY_WITH_TIMEOUT(waiting.received().contains("ANSWER-CMD1"), 20000);
    QVERIFY(!waiting.peerEnded());

    const quint32 leaverAddress = QHostAddress(QStringLiteral("127.0.2.2")).toIPv4Address();
    RawClient leaver(bridge.listenPort(), RawClient::Reading::none, 4096, leaverAddress);
    QVERIFY(leaver.send("CMD2"));
    leaver.endSending();
    // The answer reaches every receiver: once the one that reads has it all, the other's
    // share waits in its full window and the bridge.
    QTRY_VERIFY_WITH_TIMEOUT(waiting.received().contains(longAnswer), 20000);
    const qint64 takenByItsKernel = leaver.unread();
    QVERIFY(takenByItsKernel > 0 && takenByItsKernel < longAnswer.size());
    leaver.reset();
    QVERIFY2(bridge.stop(), bridge.errorOutput().constData());

    const QDir logs(bridge.folder() + "/Log");
    const QStringList files = logs.entryList({"*.csv"}, QDir::Files);
    QCOMPARE(files.size(), 1);
    QFile log(logs.filePath(files.first()));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray content = log.readAll();
    const QByteArray note = ";Undelivered;127.0.2.2 (" +
                            QByteArray::number(longAnswer.size() - takenByItsKernel) +
                            " bytes not delivered)";
    qInfo("the leaver's kernel took %lld bytes of the answer; %s", takenByItsKernel,
          content.mid(content.indexOf("Undelivered;127.0.2.2"), 60).constData());
    QVERIFY2(content.contains(note), content.right(400).constData());
}

QTEST_MAIN(HalfCloseTest)
#include "tst_halfclose.moc"
