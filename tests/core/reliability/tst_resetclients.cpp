// Clients that send and reset at once, as a program that crashes right after sending does,
// each from an address of its own: the bridge process (bridge_host) recording its traffic
// log names every client in its records, by the address its connection came from, and the
// log then exports as a capture.

#include "support/BridgeProcess.h"
#include "support/Command.h"
#include "support/PanelServer.h"
#include "support/RawClient.h"
#include "traffic/TrafficLogReader.h"

#include <QDir>
#include <QHostAddress>
#include <QSet>
#include <QtTest>

namespace {
constexpr int clientCount = 200;
constexpr int blockSize = 20000;

QByteArray clientBytes(int index)
{
    return "C" + QByteArray::number(index).rightJustified(4, '0') + QByteArray(blockSize, 'x');
}

// 127.0.1.1, 127.0.1.2, ...: never the bridge's own address.
quint32 clientAddress(int index)
{
    return QHostAddress(QStringLiteral("127.0.1.0")).toIPv4Address() + quint32(index) + 1;
}
} // namespace

class ResetClientsTest : public QObject {
    Q_OBJECT

private slots:
    void recordsNameClientsThatResetAtOnce();
};

void ResetClientsTest::recordsNameClientsThatResetAtOnce()
{
    PanelServer panel;
    QVERIFY(panel.listen());
    BridgeProcess bridge({"--log"});
    QVERIFY2(bridge.start(panel.port()), bridge.errorOutput().constData());
    QTRY_COMPARE(panel.acceptedCount(), 1);

    for (int i = 0; i < clientCount; ++i) {
        RawClient client(bridge.listenPort(), RawClient::Reading::none, 0, clientAddress(i));
        QVERIFY(client.isConnected());
        QVERIFY(client.send(clientBytes(i)));
        client.reset();
    }
    QTRY_COMPARE_WITH_TIMEOUT(panel.received(0).size(), qsizetype(clientCount) * (blockSize + 5),
                              60000);
    QVERIFY2(bridge.stop(), bridge.errorOutput().constData());

    const QDir logs(bridge.folder() + "/Log");
    const QStringList files = logs.entryList({"*.csv"}, QDir::Files);
    QCOMPARE(files.size(), 1);
    const QString log = logs.filePath(files.first());
    TrafficLogReader reader({log});
    TrafficLogReader::Piece piece;
    QSet<QByteArray> expected;
    for (int i = 0; i < clientCount; ++i)
        expected.insert(QHostAddress(clientAddress(i)).toString().toLatin1());
    QSet<QByteArray> named;
    int unnamed = 0;
    while (reader.next(piece)) {
        if (piece.direction != TrafficLogReader::Direction::FromClient || piece.offset > 0)
            continue;
        if (piece.client.isEmpty())
            ++unnamed;
        else
            named.insert(piece.client.toByteArray());
    }
    QCOMPARE(reader.error(), QString());
    qInfo("%d of the client records name no client", unnamed);
    QCOMPARE(unnamed, 0);
    QCOMPARE(named, expected);

    const CommandRun exported =
        runCommand(qEnvironmentVariable("CORVANTIS_DIST_DIR") + "/corvantis-pcap",
                   {"-o", bridge.folder() + "/session.pcapng", log});
    QVERIFY2(exported.exitCode == 0 && exported.err.isEmpty(), exported.err.constData());
}

QTEST_GUILESS_MAIN(ResetClientsTest)
#include "tst_resetclients.moc"
