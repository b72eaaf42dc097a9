// The panel sends its last bytes and closes at once, as a web server that closes after each
// answer does, while a local client reads them slowly: the bridge closes at once, as it must,
// but the client still gets every byte the panel sent before its end, for as long as it keeps
// reading, and then the end of its stream. A client that takes nothing is let go after the
// stall time, and the bytes it did not get are counted in the traffic log. Run against the
// real window in a process of its own (bridge_host), recording its log.

#include "support/BridgeProcess.h"
#include "support/PanelServer.h"
#include "support/PatternStream.h"
#include "support/RawClient.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QtTest>

namespace {
using namespace std::chrono_literals;

constexpr qint64 MiB = 1024 * 1024;
constexpr qint64 total = 30 * MiB;
// 20 KiB every 10 ms: 2 MB/s, so the panel's 30 MiB take the reader about 15 s, three times
// the stall time.
constexpr qint64 readerBytesPerTick = 20 * 1024;
constexpr auto readerTick = 10ms;

// The undelivered counts the log's notes give for peer.
QList<qint64> undeliveredInLog(const QString& folder, const QString& peer)
{
    QList<qint64> counts;
    const QRegularExpression note(";Undelivered;" + QRegularExpression::escape(peer) +
                                  R"( \((\d+) bytes not delivered\)\r$)");
    const QDir logs(folder + "/Log");
    for (const QString& name : logs.entryList({"*.csv"}, QDir::Files)) {
        QFile file(logs.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        while (!file.atEnd()) {
            const QRegularExpressionMatch match = note.match(QString::fromLatin1(file.readLine()));
            if (match.hasMatch())
                counts.append(match.captured(1).toLongLong());
        }
    }
    return counts;
}
} // namespace

class LastBytesTest : public QObject {
    Q_OBJECT
private slots:
    void readersGetThePanelsLastBytesAfterItClosed();
};

void LastBytesTest::readersGetThePanelsLastBytesAfterItClosed()
{
    PanelServer panel;
    QVERIFY(panel.listen());
    BridgeProcess bridge({"--log"});
    QVERIFY2(bridge.start(panel.port()), bridge.errorOutput().constData());
    QTRY_COMPARE(panel.acceptedCount(), 1);

    QTcpSocket reader;
    reader.connectToHost(QHostAddress::LocalHost, bridge.listenPort());
    QVERIFY(reader.waitForConnected(5000));
    PatternReader readerCheck(reader);
    readerCheck.setRate(readerBytesPerTick, readerTick);
    bool readerEnded = false;
    connect(&reader, &QTcpSocket::disconnected, [&] { readerEnded = true; });
    RawClient stuck(bridge.listenPort(), RawClient::Reading::none, 4 * 1024);
    QVERIFY(stuck.isConnected());
    QTRY_COMPARE(bridge.stats().clients, 2);

    panel.sendTo(0, pattern::chunk(0, total));
    panel.close(0);
    QTRY_VERIFY_WITH_TIMEOUT(!bridge.stats().open, 45000);
    // The bridge closed with most of the reader's bytes still to come.
    QVERIFY(readerCheck.verified() < total);

    QTRY_VERIFY_WITH_TIMEOUT(readerEnded, 60000);
    // What Qt holds for the reader is still taken at its rate after the end.
    QTRY_COMPARE(readerCheck.verified(), total);
    QCOMPARE(readerCheck.firstMismatch(), -1);

    QTRY_VERIFY_WITH_TIMEOUT(stuck.endedByBridge(), 20000);
    QList<qint64> counts;
    QTRY_VERIFY_WITH_TIMEOUT(!(counts = undeliveredInLog(bridge.folder(), "127.0.0.1")).isEmpty(),
                             5000);
    qInfo("the stuck client did not get %lld of %lld bytes", counts.first(), total);
    QCOMPARE(counts.size(), 1);
    QVERIFY(counts.first() > 0 && counts.first() <= total);
    QVERIFY2(bridge.stop(), bridge.errorOutput().constData());
}

QTEST_MAIN(LastBytesTest)
#include "tst_lastbytes.moc"
