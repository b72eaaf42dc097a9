// A display server that stops answering (a hung compositor, a stalled remote X link) holds up
// whatever draws on it. The relay must not wait for it: with the window shown, the traffic
// pane open and the X server stopped, a client's bytes still reach the panel and the panel's
// answer still reaches the client. Run against the real window in a process of its own
// (bridge_host) on an X server of the test's own.

#include "support/BridgeProcess.h"
#include "support/PatternStream.h"
#include "support/TestDisplay.h"

#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>
#include <csignal>
#include <memory>

namespace {
constexpr qint64 upload = 4 * 1024 * 1024;
constexpr qint64 answer = 256 * 1024;
} // namespace

class DisplayStallTest : public QObject {
    Q_OBJECT
private slots:
    void relayGoesOnWhileTheDisplayServerIsStopped();
};

void DisplayStallTest::relayGoesOnWhileTheDisplayServerIsStopped()
{
    const QString missing = TestDisplay::missingTools({"Xvfb", "openbox"});
    if (!missing.isEmpty())
        QSKIP(qPrintable(missing));
    TestDisplay display;
    QString failure;
    QVERIFY2(display.start(QSize(1024, 768), &failure), qPrintable(failure));
    QVERIFY2(display.startWindowManager(&failure), qPrintable(failure));
    qputenv("DISPLAY", display.name().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");

    QTcpServer panelServer;
    QVERIFY(panelServer.listen(QHostAddress::LocalHost, 0));
    BridgeProcess bridge({"--window", "pane"});
    QVERIFY2(bridge.start(panelServer.serverPort()), bridge.errorOutput().constData());
    QVERIFY(panelServer.hasPendingConnections() || panelServer.waitForNewConnection(5000));
    std::unique_ptr<QTcpSocket> panel(panelServer.nextPendingConnection());
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, bridge.listenPort());
    QVERIFY(client.waitForConnected(5000));
    QTRY_COMPARE(bridge.stats().clients, 1);

    QVERIFY(::kill(pid_t(display.serverProcessId()), SIGSTOP) == 0);
    const auto resume = qScopeGuard([&] { ::kill(pid_t(display.serverProcessId()), SIGCONT); });
    // Traffic the window shows keeps it drawing, so that it is held up by the stopped server
    // before the bytes that must pass come.
    client.write("first");
    QByteArray first;
    QTRY_COMPARE(first += panel->readAll(), QByteArray("first"));
    QTest::qWait(500);

    PatternReader panelCheck(*panel);
    PatternWriter clientWrites(client, upload, 256 * 1024);
    QTRY_COMPARE_WITH_TIMEOUT(panelCheck.verified(), upload, 30000);
    QCOMPARE(panelCheck.firstMismatch(), -1);

    PatternReader clientCheck(client);
    panel->write(pattern::chunk(0, answer));
    QTRY_COMPARE_WITH_TIMEOUT(clientCheck.verified(), answer, 30000);
    QCOMPARE(clientCheck.firstMismatch(), -1);
}

QTEST_MAIN(DisplayStallTest)
#include "tst_displaystall.moc"
