// Faults of the panel link seen from the real window: a reset in the middle of a stream, and
// a link that goes silent (every packet dropped) while idle, while bytes are in flight and
// while connecting. Each must end with the bridge closed and the error text shown.
//
// The silent links need a network the test can break: the test moves itself into a network
// namespace of its own and puts the panel into a second one behind a veth pair, where an
// nftables rule drops everything. Both vanish with the test. Connect time-out and keep-alive
// are shortened here (1 s; 1 s idle + 2 probes 1 s apart) from the product's 10 s and
// 30 s + 3 x 10 s.

#include "platform/Sockets.h"
#include "platform/Timer.h"
#include "support/Command.h"
#include "support/FormFixture.h"
#include "support/LocalClient.h"
#include "support/PanelServer.h"
#include "support/TestData.h"
#include "window/platform/StatusBar.h"

#include <QComboBox>
#include <QLineEdit>
#include <QProcess>
#include <QtTest>
#include <sched.h>
#include <unistd.h>

namespace {
using namespace std::chrono_literals;

const QString panelAddress = QStringLiteral("10.77.0.2");
constexpr quint16 panelPort = 10001;
// Silence noticed after 1 + 2 * 1 s with the shortened keep-alive; the rest is slack for a
// loaded machine.
constexpr int silentLinkLimitMs = 15000;

// Runs a command; returns its error output, empty when it succeeded.
QString run(const QStringList& command, const QByteArray& input = {})
{
    const CommandRun run =
        runCommand(command.first(), command.mid(1), {.input = input, .timeoutMs = 10000});
    if (run.exitCode != 0)
        return command.join(' ') + QStringLiteral(": ") +
               QString::fromLocal8Bit(run.err).trimmed() +
               QStringLiteral(" (exit %1)").arg(run.exitCode);
    return {};
}
} // namespace

class RemoteFaultsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void panelResetMidStreamClosesWithErrorText();
    void silentLinkClosesWithErrorText_data();
    void silentLinkClosesWithErrorText();
    void silentConnectTimesOutWithErrorText();

private:
    TForm1& openBridgeTo(const QString& address, quint16 port);
    void requireNamespaces();
    void startPanelInNamespace();
    void dropAllPanelTraffic();
    void expectClosedWithErrorText(TForm1& form);

    std::unique_ptr<FormFixture> m_fixture;
    QString m_panelNamespace;
    QString m_namespaceProblem;
    QProcess m_panel;
};

// Done once, before any case: a process can enter a namespace but never leave it.
void RemoteFaultsTest::initTestCase()
{
    if (::unshare(CLONE_NEWNET) != 0) {
        m_namespaceProblem = QStringLiteral("cannot create a network namespace: %1 (needs root "
                                            "or CAP_SYS_ADMIN)")
                                 .arg(QString::fromLocal8Bit(strerror(errno)));
        return;
    }
    const QString suffix = QString::number(::getpid());
    const QString ourEnd = "cvr" + suffix + "a";
    const QString panelEnd = "cvr" + suffix + "b";
    m_panelNamespace = "corvantis-panel-" + suffix;
    const QStringList netns = {"ip", "netns", "exec", m_panelNamespace};
    for (const QStringList& command : QList<QStringList>{
             {"ip", "link", "set", "lo", "up"},
             {"ip", "netns", "add", m_panelNamespace},
             {"ip", "link", "add", ourEnd, "type", "veth", "peer", "name", panelEnd, "netns",
              m_panelNamespace},
             {"ip", "address", "add", "10.77.0.1/30", "dev", ourEnd},
             {"ip", "link", "set", ourEnd, "up"},
             netns + QStringList{"ip", "address", "add", panelAddress + "/30", "dev", panelEnd},
             netns + QStringList{"ip", "link", "set", panelEnd, "up"},
             netns + QStringList{"ip", "link", "set", "lo", "up"},
             netns + QStringList{"nft", "list", "tables"}}) {
        m_namespaceProblem = run(command);
        if (!m_namespaceProblem.isEmpty())
            return;
    }
}

void RemoteFaultsTest::cleanupTestCase()
{
    if (!m_panelNamespace.isEmpty())
        run({"ip", "netns", "delete", m_panelNamespace});
}

void RemoteFaultsTest::init()
{
    m_fixture = std::make_unique<FormFixture>();
    m_fixture->writeMarkedLanguageFile(0);
    m_fixture->writeFile("corvantis.INI",
                         "[Form1]\nServerPortTCP.Text=" + QByteArray::number(closedPort()) + "\n");
}

void RemoteFaultsTest::cleanup()
{
    m_fixture.reset();
    if (m_panel.state() != QProcess::NotRunning) {
        m_panel.kill();
        m_panel.waitForFinished();
    }
    if (!m_panelNamespace.isEmpty())
        run({"ip", "netns", "exec", m_panelNamespace, "nft", "delete", "table", "inet",
             "corvantisdrop"});
}

TForm1& RemoteFaultsTest::openBridgeTo(const QString& address, quint16 port)
{
    TForm1& form = m_fixture->create();
    form.session().setConnectTimeout(1s);
    form.session().setKeepAlive({1s, 1s, 2});
    form.EDTCPDir->setEditText(address);
    form.RemotePort->setText(QString::number(port));
    form.Conecta->click();
    return form;
}

void RemoteFaultsTest::requireNamespaces()
{
    if (!m_namespaceProblem.isEmpty())
        QSKIP(qPrintable("No network namespace for the panel: " + m_namespaceProblem));
}

// The panel sends a small block every 100 ms to whoever connects.
void RemoteFaultsTest::startPanelInNamespace()
{
    const QString panelSim = qEnvironmentVariable("CORVANTIS_PANEL_SIM");
    QVERIFY2(!panelSim.isEmpty(), "CORVANTIS_PANEL_SIM names no panel simulator");
    m_panel.start("ip", {"netns", "exec", m_panelNamespace, panelSim, "--listen", panelAddress,
                         "--port", QString::number(panelPort), "--every", "100", "--block", "32"});
    QVERIFY(m_panel.waitForReadyRead(10000));
    QVERIFY2(m_panel.readLine().startsWith("Listening"), "the panel did not start");
}

void RemoteFaultsTest::dropAllPanelTraffic()
{
    const QByteArray rules = "table inet corvantisdrop {\n"
                             "  chain in { type filter hook input priority 0; policy drop; }\n"
                             "  chain out { type filter hook output priority 0; policy drop; }\n"
                             "}\n";
    const QString problem = run({"ip", "netns", "exec", m_panelNamespace, "nft", "-f", "-"}, rules);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

void RemoteFaultsTest::expectClosedWithErrorText(TForm1& form)
{
    QCOMPARE(form.SB->panelText(RemoteStatePanel), QStringLiteral("R3"));
    QVERIFY(!form.session().listening());
    QVERIFY(!form.session().panelLinkUp());
    QCOMPARE(form.SB->panelText(RemoteAddressPanel), QString());
    QCOMPARE(form.TTCPClient->Interval(), 2000);
    QVERIFY(form.TTCPClient->Enabled());
    form.TTCPClient->fire();
    QCOMPARE(form.SB->panelText(RemoteStatePanel), QStringLiteral("R1"));
    QVERIFY(!form.bridge().isOpen());
    QVERIFY(m_fixture->errors.isEmpty());
}

void RemoteFaultsTest::panelResetMidStreamClosesWithErrorText()
{
    PanelServer panel;
    QVERIFY(panel.listen());
    TForm1& form = openBridgeTo(QStringLiteral("127.0.0.1"), panel.port());
    QTRY_VERIFY(panelLinkShown(form));
    LocalClient client(quint16(form.session().listenPort()));
    QTRY_COMPARE(form.session().clientCount(), 1);
    panel.sendEvery(1ms, QByteArray(64 * 1024, 'p'));
    QTRY_VERIFY(client.received.size() > 1024 * 1024);

    panel.reset(0);
    QTRY_VERIFY(!form.bridge().isOpen());
    expectClosedWithErrorText(form);
    QTRY_VERIFY(!client.isConnected());
}

void RemoteFaultsTest::silentLinkClosesWithErrorText_data()
{
    QTest::addColumn<bool>("bytesInFlight");
    QTest::newRow("idle") << false;
    // Unacknowledged bytes stop keep-alive probes: only a bound on retransmission helps.
    QTest::newRow("bytes in flight") << true;
}

void RemoteFaultsTest::silentLinkClosesWithErrorText()
{
    QFETCH(bool, bytesInFlight);
    requireNamespaces();
    startPanelInNamespace();
    TForm1& form = openBridgeTo(panelAddress, panelPort);
    QTRY_VERIFY(panelLinkShown(form));
    LocalClient client(quint16(form.session().listenPort()));
    QTRY_VERIFY(!client.received.isEmpty());

    dropAllPanelTraffic();
    QElapsedTimer silence;
    silence.start();
    if (bytesInFlight)
        client.socket.write(QByteArray(4096, 'c'));
    QTRY_VERIFY_WITH_TIMEOUT(!form.bridge().isOpen(), silentLinkLimitMs);
    qInfo("silent link noticed after %lld ms", silence.elapsed());
    expectClosedWithErrorText(form);
}

void RemoteFaultsTest::silentConnectTimesOutWithErrorText()
{
    requireNamespaces();
    startPanelInNamespace();
    dropAllPanelTraffic();
    TForm1& form = openBridgeTo(panelAddress, panelPort);
    QCOMPARE(form.SB->panelText(RemoteAddressPanel), panelAddress);
    QTest::qWait(500);
    QVERIFY(form.bridge().isOpen());
    QTRY_VERIFY_WITH_TIMEOUT(!form.bridge().isOpen(), 5000);
    expectClosedWithErrorText(form);
}

QTEST_MAIN(RemoteFaultsTest)
#include "tst_remotefaults.moc"
