// Local clients that end their sending side after a command, as `printf cmd | nc` does,
// against the bridge process (bridge_host) and a panel that answers 300 ms later. Each client
// must still get its answer, the panel must never see a client's end of stream (its one link
// is shared by every client), and each client must be let go within the linger time once
// answers stop coming.

#include "support/BridgeProcess.h"
#include "support/RawClient.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>
#include <memory>

namespace {
using namespace std::chrono_literals;

constexpr int rounds = 100;
constexpr auto answerDelay = 300ms;
// How long a client that ended its sending side is kept once no block comes for it.
constexpr qint64 lingerMs = 2000;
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

// Answers each command line, once, answerDelay after it arrived.
class AnsweringPanel : public QObject {
public:
    AnsweringPanel() { m_server.listen(QHostAddress::LocalHost, 0); }
    quint16 port() const { return m_server.serverPort(); }
    bool accept()
    {
        if (!m_server.hasPendingConnections() && !m_server.waitForNewConnection(5000))
            return false;
        m_link.reset(m_server.nextPendingConnection());
        connect(m_link.get(), &QTcpSocket::readyRead, this, &AnsweringPanel::readCommands);
        return true;
    }
    bool linkOpen() const { return m_link && m_link->state() == QAbstractSocket::ConnectedState; }
    int commands() const { return m_commands; }

private:
    void readCommands()
    {
        while (m_link->canReadLine()) {
            const QByteArray line = m_link->readLine();
            ++m_commands;
            const QByteArray reply = "answer " + line.mid(4);
            QTimer::singleShot(answerDelay, this, [this, reply] { m_link->write(reply); });
        }
    }

    QTcpServer m_server;
    std::unique_ptr<QTcpSocket> m_link;
    int m_commands = 0;
};
} // namespace

class HalfCloseTest : public QObject {
    Q_OBJECT

private slots:
    void answersReachClientsThatEndedSending();
};

void HalfCloseTest::answersReachClientsThatEndedSending()
{
    AnsweringPanel panel;
    BridgeProcess bridge;
    QVERIFY2(bridge.start(panel.port()), bridge.errorOutput().constData());
    QVERIFY(panel.accept());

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
    while (!allEnded() && settling.elapsed() < 10000)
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
          answered, rounds, lastEndAtMs - lastAnswerAtMs, panel.commands());

    QCOMPARE(answered, rounds);
    QVERIFY(allEnded());
    QVERIFY(lastEndAtMs - lastAnswerAtMs <= lingerMs + noticeMs);
    QCOMPARE(panel.commands(), rounds);
    QVERIFY(panel.linkOpen());
    QTRY_COMPARE(bridge.stats().clients, 0);
    QVERIFY(bridge.stats().connected);
    QVERIFY2(bridge.stop(), bridge.errorOutput().constData());
}

QTEST_MAIN(HalfCloseTest)
#include "tst_halfclose.moc"
