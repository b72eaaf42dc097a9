// Load for the soak run (bench/soak.sh): it plays the panel and a crowd of local clients
// around a bridge_host started with --reopen.
//
//   soak_driver --relay R --seconds S [--clients 20] [--reset-every 300]
//
// Prints "panel P" once its panel listens on 127.0.0.1:P, then runs S seconds: the panel
// sends a numbered 64-byte block every 50 ms and echoes what it receives; each client
// connects, sends a 32-byte message every 200 ms for 1 to 10 s, disconnects and comes
// back; every reset-every seconds the panel resets its connection, which closes the bridge
// until the host reopens it. Ends with one line of totals.

#include "support/PanelServer.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

QString option(const QStringList& arguments, const QString& name, const QString& fallback)
{
    const qsizetype index = arguments.indexOf(name);
    return index >= 0 && index + 1 < arguments.size() ? arguments.at(index + 1) : fallback;
}

struct Totals {
    qint64 sessions = 0;
    qint64 failedConnects = 0;
    qint64 bytesToClients = 0;
    qint64 bytesToPanel = 0;
    int panelResets = 0;
};

// One local client coming and going for the whole run.
class ChurningClient : public QObject {
public:
    ChurningClient(quint16 relay, Totals& totals)
        : m_relay(relay)
        , m_totals(totals)
    {
        connect(&m_socket, &QTcpSocket::connected, this, [this] {
            m_retry.stop();
            ++m_totals.sessions;
            m_talk.start(200);
            m_stay.start(int(QRandomGenerator::global()->bounded(1000, 10000)));
        });
        connect(&m_socket, &QTcpSocket::readyRead, this,
                [this] { m_totals.bytesToClients += m_socket.readAll().size(); });
        connect(&m_socket, &QTcpSocket::errorOccurred, this, [this] {
            if (m_socket.state() != QAbstractSocket::ConnectedState && !m_talk.isActive())
                ++m_totals.failedConnects;
        });
        connect(&m_socket, &QTcpSocket::disconnected, this, [this] { comeBackLater(); });
        connect(&m_talk, &QTimer::timeout, this,
                [this] { m_socket.write(QByteArray(32, char('A' + m_sent++ % 26))); });
        m_stay.setSingleShot(true);
        connect(&m_stay, &QTimer::timeout, this, [this] { m_socket.disconnectFromHost(); });
        m_retry.setSingleShot(true);
        connect(&m_retry, &QTimer::timeout, this, [this] { start(); });
    }

    void start()
    {
        m_socket.abort();
        m_socket.connectToHost(QStringLiteral("127.0.0.1"), m_relay);
        // A connect the bridge never answers (closed, or its backlog full) is tried again.
        m_retry.start(2000);
    }

private:
    void comeBackLater()
    {
        m_talk.stop();
        m_stay.stop();
        m_retry.start(100);
    }

    quint16 m_relay;
    Totals& m_totals;
    QTimer m_talk;
    QTimer m_stay;
    QTimer m_retry;
    int m_sent = 0;
    // Last, so that it goes first: closing it raises signals whose handlers use the timers.
    QTcpSocket m_socket;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    const auto relay = quint16(option(arguments, "--relay", "0").toUInt());
    const int seconds = option(arguments, "--seconds", "1200").toInt();
    const int clientCount = option(arguments, "--clients", "20").toInt();
    const int resetEvery = option(arguments, "--reset-every", "300").toInt();
    if (relay == 0 || seconds <= 0 || clientCount <= 0 || resetEvery <= 0) {
        std::fprintf(stderr, "usage: soak_driver --relay R --seconds S [--clients N] "
                             "[--reset-every S]\n");
        return 2;
    }

    Totals totals;
    PanelServer panel;
    panel.setRecording(false);
    panel.setEcho(true);
    if (!panel.listen()) {
        std::fprintf(stderr, "panel cannot listen: %s\n", qPrintable(panel.errorString()));
        return 1;
    }
    QObject::connect(&panel, &PanelServer::bytesReceived,
                     [&](int, const QByteArray& bytes) { totals.bytesToPanel += bytes.size(); });
    std::printf("panel %d\n", panel.port());
    std::fflush(stdout);

    quint32 blockNumber = 0;
    QTimer broadcast;
    QObject::connect(&broadcast, &QTimer::timeout, [&] {
        QByteArray block(64, '\0');
        ++blockNumber;
        std::memcpy(block.data(), &blockNumber, sizeof blockNumber);
        panel.send(block);
    });
    broadcast.start(50);

    QTimer resets;
    QObject::connect(&resets, &QTimer::timeout, [&] {
        for (int connection = 0; connection < panel.acceptedCount(); ++connection) {
            if (panel.isOpen(connection)) {
                panel.reset(connection);
                ++totals.panelResets;
            }
        }
    });
    resets.start(resetEvery * 1000);

    std::vector<std::unique_ptr<ChurningClient>> clients;
    for (int i = 0; i < clientCount; ++i) {
        clients.push_back(std::make_unique<ChurningClient>(relay, totals));
        clients.back()->start();
    }

    QTimer::singleShot(seconds * 1000, &application, &QCoreApplication::quit);
    application.exec();
    std::printf("totals sessions=%lld failedConnects=%lld bytesToClients=%lld bytesToPanel=%lld "
                "panelConnections=%d panelResets=%d\n",
                totals.sessions, totals.failedConnects, totals.bytesToClients, totals.bytesToPanel,
                panel.acceptedCount(), totals.panelResets);
    return 0;
}
