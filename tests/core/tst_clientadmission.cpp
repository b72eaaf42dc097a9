// Who may connect to the bridge, without a window: the reading of AllowedClients and MaxClients,
// the reports of refused clients, and the controller's bridge with clients from distinct
// loopback addresses on real sockets.

#include "app/SharedTables.h"
#include "bridge/BridgeController.h"
#include "bridge/BridgeSettings.h"
#include "bridge/ClientAdmission.h"
#include "platform/AppPaths.h"
#include "platform/IniFile.h"
#include "support/PanelServer.h"
#include "support/RawClient.h"
#include "support/TestData.h"
#include "traffic/TrafficLines.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <vector>

namespace {
// Checks admission at two levels: first the parsing functions, ClientRules and RefusalReports
// alone, with addresses and times handed in, then a whole bridge with sockets bound to different
// 127.0.0.x addresses. In the second part Bridge joins an echoing panel, a controller and spies,
// and its open() must succeed before port() or client() is used. Acceptance of a later client
// serves as the sign that earlier reports have arrived, which lets the tests compare exact counts.
// The last test ties both levels together by taking its settings from a file, refusing a client
// because of them and writing them back.
constexpr int WaitMilliseconds = 10000;

// 127.0.0.last, in host order.
constexpr quint32 loopback(int last)
{
    return 0x7F000000u | quint32(last);
}

// Gives the same address as loopback() in the form the controller's signals use, so the two must
// be kept in step.
QString loopbackText(int last)
{
    return QStringLiteral("127.0.0.%1").arg(last);
}

// A controller towards an echoing panel on 127.0.0.1, its pane lines kept, listening on a port
// the system chose.
struct Bridge {
    // Leaves the bridge closed, so that a test can set its rules and recording before open().
    Bridge()
    {
        panel.setEcho(true);
        // A QVERIFY here would only return from the constructor and let the test run on with a
        // panel that does not listen, so the program is ended instead.
        if (!panel.listen())
            qFatal("The panel cannot listen");
        controller.setLocalPort(0);
        controller.setPanelAddress(QStringLiteral("127.0.0.1"));
        controller.setPanelHost(QStringLiteral("127.0.0.1"));
        controller.setPanelPort(panel.port());
    }

    // True only when the listener started and the panel link came up as well; if open() fails, the
    // wait is skipped.
    bool open() { return controller.open() && linkUp.wait(WaitMilliseconds); }
    // The configured port is 0, so the number clients connect to has to be asked of the session
    // once it listens.
    quint16 port() const { return quint16(controller.session().listenPort()); }
    // The client binds to 127.0.0.last before it connects, which is how one machine plays several
    // peers.
    std::unique_ptr<RawClient> client(int last) const
    {
        return std::make_unique<RawClient>(port(), RawClient::Reading::collect, 0, loopback(last));
    }
    // Once a client is accepted, everything the relay reported before has been delivered.
    bool accepts(RawClient& client, const QString& address)
    {
        // Only the newest acceptance is compared, so each call needs an address other than that of
        // the client accepted before it. The socket is checked too: a client that was accepted and
        // then closed by the bridge does not pass.
        return QTest::qWaitFor(
                   [&] {
                       return !accepted.isEmpty() && accepted.constLast().constFirst() == address;
                   },
                   WaitMilliseconds) &&
               client.isConnected() && !client.endedByBridge();
    }
    QStringList paneLines() const { return lines->waitingLines().lines; }

    // The panel and the lines come before the controller, which is given the panel's port and the
    // lines, and so they also outlive it. The spies follow because they attach to the finished
    // controller.
    PanelServer panel;
    std::shared_ptr<TrafficLines> lines = std::make_shared<TrafficLines>();
    BridgeController controller{BridgeSession::Threading::ownThread, lines};
    QSignalSpy linkUp{&controller, &BridgeController::panelLinkUp};
    QSignalSpy accepted{&controller, &BridgeController::clientAccepted};
    QSignalSpy connected{&controller, &BridgeController::clientConnected};
    QSignalSpy refused{&controller, &BridgeController::clientRefused};
};

// The refusal reports as address, reason and count.
QList<std::tuple<QString, ClientRefusal, quint64>> refusals(const QSignalSpy& spy)
{
    // Turns the untyped signal arguments into tuples, so that one comparison covers the number of
    // reports, their order and their contents.
    QList<std::tuple<QString, ClientRefusal, quint64>> reports;
    for (const QList<QVariant>& report : spy)
        reports.append({report.at(0).toString(), report.at(1).value<ClientRefusal>(),
                        report.at(2).toULongLong()});
    return reports;
}
} // namespace

class ClientAdmissionTest : public QObject {
    Q_OBJECT
private slots:
    // Runs before each test and each data row; the message text is a global and is reset so that
    // no test sees another's change.
    void init()
    {
        QVERIFY(m_dir.isValid());
        AppPaths::SetExeNameForTesting(m_dir.path() + QStringLiteral("/corvantis"));
        UnreadableClientSettingText = DefaultUnreadableClientSettingText;
    }

    void allowedClientsAreRead_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("unreadable");
        QTest::addColumn<QList<quint32>>("allowed");
        QTest::addColumn<QList<quint32>>("outside");
        const quint32 inRange = 0xC0A80163;   // 192.168.1.99
        const quint32 nextRange = 0xC0A80201; // 192.168.2.1
        QTest::newRow("addresses and ranges")
            << " 192.168.1.20, 192.168.1.0/24 ,10.8.0.0/16," << QStringList()
            << QList<quint32>{inRange, 0x0A08FFFE} << QList<quint32>{nextRange, 0x0A090001};
        QTest::newRow("host bits of a range are ignored")
            << "192.168.1.77/24" << QStringList() << QList<quint32>{inRange}
            << QList<quint32>{nextRange};
        QTest::newRow("one address") << "127.0.0.2" << QStringList() << QList<quint32>{loopback(2)}
                                     << QList<quint32>{loopback(3)};
        QTest::newRow("everyone by a range")
            << "0.0.0.0/0" << QStringList() << QList<quint32>{nextRange, 1} << QList<quint32>();
        // Short forms such as 10.1, hexadecimal octets and dotted masks are all rejected rather
        // than interpreted. The good entry at the end is still read, so the parser itself does not
        // give up at an error; refusing everyone is tested with the controller below.
        QTest::newRow("what cannot be read")
            << "192.168.1.0/33, host.example, 999.1.1.1, 10.1, 10.0.0.1/, 0x7f.0.0.1, "
               "192.168.1.0/255.255.255.0, ::1, 1.2.3.4/-1, 127.0.0.2"
            << QStringList{"192.168.1.0/33",
                           "host.example",
                           "999.1.1.1",
                           "10.1",
                           "10.0.0.1/",
                           "0x7f.0.0.1",
                           "192.168.1.0/255.255.255.0",
                           "::1",
                           "1.2.3.4/-1"}
            << QList<quint32>{loopback(2)} << QList<quint32>{loopback(3)};
    }

    void allowedClientsAreRead()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, unreadable);
        QFETCH(QList<quint32>, allowed);
        QFETCH(QList<quint32>, outside);

        const AllowedClientsList list = ReadAllowedClients(text);

        QCOMPARE(list.unreadable, unreadable);
        // The rules are filled from the networks alone and leave out the unreadable entries, so
        // this part tests only matching.
        ClientRules rules;
        rules.allowed = list.networks;
        for (quint32 peer : allowed)
            QVERIFY2(!rules.refusal(peer, 0), qPrintable(QString::number(peer, 16)));
        for (quint32 peer : outside)
            QCOMPARE(rules.refusal(peer, 0), std::optional(ClientRefusal::notAllowed));
        QCOMPARE(rules.refusal(std::nullopt, 0), std::optional(ClientRefusal::notAllowed));
    }

    void maxClientsIsRead_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("limit");
        // An empty text and "0" both mean no limit, so a missing key does not lock anyone out.
        QTest::newRow("absent or empty") << "" << 0;
        QTest::newRow("no limit") << "0" << 0;
        QTest::newRow("a number") << " 4 " << 4;
        QTest::newRow("negative") << "-1" << -1;
        QTest::newRow("a word") << "four" << -1;
        QTest::newRow("hexadecimal") << "0x4" << -1;
        // 99999999999 does not fit a 32-bit int, whose largest value is 2147483647; it must be
        // rejected, not cut down to some other limit.
        QTest::newRow("beyond any count") << "99999999999" << -1;
    }

    void maxClientsIsRead()
    {
        QFETCH(QString, text);
        QFETCH(int, limit);
        // An empty result becomes -1, which in the limit column marks text that must not be
        // accepted as a limit.
        QCOMPARE(ReadMaxClients(text).value_or(-1), limit);
    }

    // A first knock is told at once; the knocks that follow in its minute are told once, as a
    // count, when the minute ends, and an address that stopped knocking starts afresh.
    void refusalsAreReportedOncePerAddressAndMinute()
    {
        using namespace std::chrono_literals;
        // The window length and every point in time are passed in, so minutes are tested without
        // waiting for them.
        RefusalReports reports(60s);
        const RefusalReports::Clock::time_point start{1h};
        const QString scanner = QStringLiteral("192.168.1.66");

        const auto first = reports.refused(scanner, ClientRefusal::notAllowed, start);
        QVERIFY(first);
        QCOMPARE(first->count, 1u);
        // The first knock has been told already and nothing is held back, so there is no time at
        // which a report would be due.
        QVERIFY(!reports.nextDue());
        // Knocks 1 to 59999 come at 1 ms to 59.999 s, all inside the minute that the first one
        // started, so each is only counted.
        for (int knock = 1; knock < 60000; ++knock)
            QVERIFY(!reports.refused(scanner, ClientRefusal::notAllowed, start + knock * 1ms));
        // Another address has a window of its own and is told at once. It never knocks again, so
        // it adds nothing to what is due later.
        QVERIFY(
            reports.refused(QStringLiteral("192.168.1.67"), ClientRefusal::tooMany, start + 10s));
        QCOMPARE(reports.nextDue(), std::optional(start + 60s));
        QVERIFY(reports.due(start + 59s).empty());

        // Of 60000 knocks the first was told at once, which leaves 59999 for the summary. The
        // minute counts as over at exactly 60 s.
        const std::vector<RefusalReports::Report> due = reports.due(start + 60s);
        QCOMPARE(due.size(), 1u);
        QCOMPARE(due.front().address, scanner);
        QCOMPARE(due.front().count, 59999u);
        // Handing out the summary also clears it, so the same knocks are not told a second time.
        QVERIFY(!reports.nextDue());
        QVERIFY(reports.due(start + 10min).empty());

        // After a quiet time the address is told at once again, with a count of 1 instead of one
        // carried on from before and with the reason of the new refusal.
        const auto again = reports.refused(scanner, ClientRefusal::tooMany, start + 3min);
        QVERIFY(again);
        QCOMPARE(again->count, 1u);
        QCOMPARE(again->reason, ClientRefusal::tooMany);
    }

    // A client from the list relays both ways; one from outside it is closed before anything
    // it sent is read, never counts as connected, and is told once however often it knocks.
    void clientOutsideTheListReachesNothing()
    {
        Bridge bridge;
        bridge.controller.setAllowedClients(QStringLiteral("127.0.0.2, 127.0.0.8/29"));
        const QString folder = m_dir.path() + QStringLiteral("/records");
        bridge.controller.setLogFolder(folder);
        QVERIFY(bridge.controller.startRecording(QStringLiteral("Corvantis")));
        QVERIFY(bridge.open());

        // Holds all the connections until the end, so that each client's side can be examined
        // after the bridge has dealt with it.
        std::vector<std::unique_ptr<RawClient>> strangers;
        for (int knock = 0; knock < 50; ++knock) {
            strangers.push_back(bridge.client(3));
            // The result is not checked, because the bridge may already have closed the connection
            // when the client sends.
            strangers.back()->send("disarm");
        }
        for (const auto& stranger : strangers)
            QTRY_VERIFY(stranger->endedByBridge());
        auto allowed = bridge.client(2);
        // Accepting this client comes after the 50 refusals, so all their reports have been
        // delivered and the counts below are final.
        QVERIFY(bridge.accepts(*allowed, loopbackText(2)));
        auto inRange = bridge.client(13);
        QVERIFY(bridge.accepts(*inRange, loopbackText(13)));
        allowed->send("status");
        QTRY_COMPARE(allowed->received(), QByteArray("status"));

        // Fifty knocks give a single report with count 1: the first is told at once and the other
        // 49 are held back as a count.
        QCOMPARE(refusals(bridge.refused), (QList<std::tuple<QString, ClientRefusal, quint64>>{
                                               {loopbackText(3), ClientRefusal::notAllowed, 1}}));
        QCOMPARE(bridge.accepted.count(), 2);
        QCOMPARE(bridge.connected.count(), 2);
        QCOMPARE(bridge.controller.status().clientCount, 2);
        QCOMPARE(bridge.controller.status().clientsInAll, 2u);
        // The panel saw only the allowed client's bytes; "disarm" from any stranger would show
        // here.
        QCOMPARE(bridge.panel.received(0), QByteArray("status"));
        for (const auto& stranger : strangers)
            QCOMPARE(stranger->received(), QByteArray());
        QCOMPARE(
            bridge.paneLines().count("127.0.0.3 (refused: not in AllowedClients, attempts: 1)"), 1);

        // Recording is stopped before the folder is read, so that the file is complete.
        bridge.controller.stopRecording();
        const QStringList logs = QDir(folder).entryList({QStringLiteral("*.csv")});
        QCOMPARE(logs.size(), 1);
        QFile log(folder + QLatin1Char('/') + logs.constFirst());
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray text = log.readAll();
        // The log carries the same text as the pane, once, and marks it as a refusal instead of
        // data.
        QCOMPARE(text.count(";Refused;127.0.0.3 (refused: not in AllowedClients, attempts: 1)\r\n"),
                 1);
        QVERIFY(!text.contains("64 69 73 61 72 6D")); // "disarm"
    }

    // Beyond MaxClients connected clients a new one is refused; one that leaves makes room.
    void maxClientsHolds()
    {
        Bridge bridge;
        bridge.controller.setMaxClients(QStringLiteral("2"));
        QVERIFY(bridge.open());
        auto first = bridge.client(2);
        QVERIFY(bridge.accepts(*first, loopbackText(2)));
        auto second = bridge.client(3);
        QVERIFY(bridge.accepts(*second, loopbackText(3)));

        auto third = bridge.client(4);
        // Sent to show later that a client over the limit does not get its bytes to the panel.
        third->send("third");
        QTRY_VERIFY(third->endedByBridge());
        // The end of the socket and the report of the refusal reach the test by different ways and
        // in no fixed order, so each is waited for.
        QTRY_VERIFY(!bridge.refused.isEmpty());
        QCOMPARE(refusals(bridge.refused), (QList<std::tuple<QString, ClientRefusal, quint64>>{
                                               {loopbackText(4), ClientRefusal::tooMany, 1}}));
        QCOMPARE(bridge.controller.status().clientCount, 2);

        // Attached before the reset, so that the signal cannot come before the spy exists.
        QSignalSpy left(&bridge.controller, &BridgeController::clientDisconnected);
        first.reset();
        // The place is free only when the controller has noticed the departure; a client that
        // connected earlier could still be counted as the third.
        QVERIFY(left.wait(WaitMilliseconds));
        auto fourth = bridge.client(5);
        QVERIFY(bridge.accepts(*fourth, loopbackText(5)));
        fourth->send("fourth");
        QTRY_COMPARE(fourth->received(), QByteArray("fourth"));
        QCOMPARE(bridge.panel.received(0), QByteArray("fourth"));
        // Still only the refusal of the third client: the fourth was let in without one.
        QCOMPARE(bridge.refused.count(), 1);
    }

    // An entry that cannot be read refuses everyone rather than let everyone in, says which,
    // and is neither changed nor dropped in the settings file.
    void unreadableSettingRefusesEveryone_data()
    {
        // The report column has %1 where the path of the settings file belongs, since that is
        // known only when the test runs.
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QString>("report");
        QTest::newRow("a range too long")
            << QByteArray("AllowedClients=127.0.0.2, 192.168.1.0/33\n")
            << "AllowedClients=127.0.0.2, 192.168.1.0/33 in %1 cannot be read (192.168.1.0/33); "
               "the bridge refuses every client until it is corrected.";
        // Both bad entries are named in one message, in the order in which they were stored.
        QTest::newRow("a host name")
            << QByteArray("AllowedClients=host.example,999.1.1.1\n")
            << "AllowedClients=host.example,999.1.1.1 in %1 cannot be read (host.example, "
               "999.1.1.1); the bridge refuses every client until it is corrected.";
        QTest::newRow("a limit that is no number")
            << QByteArray("MaxClients=ten\n")
            << "MaxClients=ten in %1 cannot be read (ten); the bridge refuses every client until "
               "it is corrected.";
    }

    void unreadableSettingRefusesEveryone()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QString, report);
        const QString path = AppPaths::SettingsFile();
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write("[Bridge]\n" + stored);
        }
        TIniFile ini(path);
        const BridgeSettings settings = ReadBridgeSettings(ini, DefaultBridgeSettings());
        Bridge bridge;
        bridge.controller.setAllowedClients(settings.allowedClients);
        bridge.controller.setMaxClients(settings.maxClients);

        const auto unreadable = bridge.controller.unreadableClientSettings();
        // One result for each setting, not for each bad entry: the row with two unreadable
        // addresses also gives one.
        QCOMPARE(unreadable.size(), 1);
        QCOMPARE(BridgeController::unreadableSettingText(unreadable.constFirst(), path),
                 report.arg(path));
        // Unreadable rules do not stop the bridge from opening; they only turn its clients away.
        QVERIFY(bridge.open());
        auto client = bridge.client(2);
        client->send("status");
        QTRY_VERIFY(client->endedByBridge());
        QTRY_VERIFY(!bridge.refused.isEmpty());
        QCOMPARE(refusals(bridge.refused),
                 (QList<std::tuple<QString, ClientRefusal, quint64>>{
                     {loopbackText(2), ClientRefusal::rulesUnreadable, 1}}));
        QCOMPARE(bridge.accepted.count(), 0);

        WriteBridgeSettings(ini, settings);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The stored line must come back byte for byte, bad entries included, so that the owner
        // can still find and correct it.
        QVERIFY(file.readAll().contains(stored));
    }

private:
    QTemporaryDir m_dir;
};

QTEST_GUILESS_MAIN(ClientAdmissionTest)
#include "tst_clientadmission.moc"
