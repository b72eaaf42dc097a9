// The bridge service (corvantisd) run from outside as systemd runs it, through the protocols
// systemd speaks: a notification socket of the test's own, a watchdog interval, a listening
// socket handed over as descriptor 3 and standard error as the journal's stream. The panel is
// the scripted one, the clients are real sockets on 127.0.0.1.

#include "support/LocalClient.h"
#include "support/NotifySocket.h"
#include "support/PanelServer.h"
#include "support/PatternStream.h"
#include "support/RawClient.h"
#include "support/ServiceProcess.h"
#include "support/TestData.h"
#include "traffic/TrafficLog.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>
#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {
// A listening socket of the test's on 127.0.0.1, on a port the system chose.
struct Listener {
    // Close-on-exec keeps a program started from here from inheriting this descriptor number by
    // accident; the tests hand the socket over only by naming it as the listener option.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Stays 0 when binding, listening or reading the address back fails. A constructor returns
    // nothing, so a test checks for port != 0 before it uses the socket.
    quint16 port = 0;

    Listener()
    {
        // The zeroed address leaves the port at 0, which asks the kernel for a free one.
        // getsockname then overwrites the same structure with the real port, so it has to come
        // after bind.
        sockaddr_in endpoint{};
        endpoint.sin_family = AF_INET;
        endpoint.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof endpoint;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&endpoint), length) == 0 &&
            ::listen(fd, 64) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&endpoint), &length) == 0)
            port = ntohs(endpoint.sin_port);
    }
    // Closes only the test's own descriptor. The kernel keeps the socket while another process
    // still holds a copy of it.
    ~Listener() { ::close(fd); }
    // A copy would close the same descriptor a second time, perhaps after the number had been
    // given to something else.
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Asks the kernel about the socket itself, whose state is shared by every process holding a
    // descriptor for it. A service that merely closes its copy leaves this true; one that calls
    // shutdown on it would not.
    bool listening() const
    {
        int accepting = 0;
        socklen_t length = sizeof accepting;
        return ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &length) == 0 && accepting;
    }
};

// One service in a folder of its own, towards a scripted panel.
struct Service {
    // Declared first because the initialisers of notify and settingsFile take their paths from it.
    // Members are destroyed in reverse order, so the folder goes last, after the process and the
    // sockets.
    QTemporaryDir folder;
    PanelServer panel;
    NotifySocket notify{folder.filePath(QStringLiteral("notify"))};
    ServiceProcess process;
    // Only a path: no file is there until writeSettings or a test creates one, and the "missing
    // file" row relies on that.
    QString settingsFile = folder.filePath(QStringLiteral("corvantisd.INI"));

    // Has to succeed before anything else is called: the panel's port, which goes into the
    // settings, is known only once it listens.
    bool prepare() { return folder.isValid() && notify.isBound() && panel.listen(); }

    // The bridge's keys for the panel at panelPort, on a local port the system chooses, with
    // extra lines for [Bridge].
    void writeSettings(quint16 panelPort, const QString& extra = {},
                       const QString& localPort = QStringLiteral("0"))
    {
        // Rewrites the whole file, so a second call before a reload also drops the extra lines of
        // the first unless they are passed again. ReopenSeconds=1 keeps the outage tests short and
        // is where their "reopening in 1 s" comes from. The extra lines are substituted last, so a
        // place marker inside them would stay as it is.
        QFile file(settingsFile);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(QStringLiteral("[Form1]\r\nServerPortTCP.Text=%1\r\nRemotePort.Text=%2\r\n"
                                  "[Bridge]\r\nRemoteAddress=127.0.0.1\r\nReopenSeconds=1\r\n%3")
                       .arg(localPort)
                       .arg(panelPort)
                       .arg(extra)
                       .toUtf8());
    }

    bool start(ServiceProcess::Options options = {})
    {
        // Set for every start through this method, over whatever the caller put there. A test that
        // wants a service without this notification socket starts a ServiceProcess directly.
        options.notifySocket = notify.path();
        return process.start(settingsFile, options);
    }

    // Counts the matching messages since the test began, not since the call: after a reload the
    // second READY=1 is awaited with count 2, as 1 would be met at once by the first. More than
    // count also satisfies it, so a test that needs an exact number compares it afterwards.
    bool waitForMessage(const QString& line, int count = 1)
    {
        return QTest::qWaitFor([&] { return notify.count(line) >= count; }, 20000);
    }

    // Waits for a status that contains text, after the one the last wait found: a status that
    // held only for a moment counts too.
    bool waitForStatus(const QString& text)
    {
        return QTest::qWaitFor(
            [&] {
                // The scan starts at the cursor and stops at the first match, leaving the cursor
                // just behind it. With the statuses "listening", "up" and "1 client", a wait for
                // "up" matches index 1 and sets the cursor to 2, so the next wait sees only "1
                // client" and what follows.
                const QStringList statuses = notify.statuses();
                for (qsizetype next = statusesSeen; next < statuses.size(); ++next) {
                    if (statuses.at(next).contains(text)) {
                        statusesSeen = next + 1;
                        return true;
                    }
                }
                return false;
            },
            20000);
    }
    // Index of the first status no wait has consumed yet. A match also passes over the statuses
    // before it, so waits have to be written in the order the statuses arrive; a wait that times
    // out leaves the cursor where it was.
    qsizetype statusesSeen = 0;

    // The port of the latest "listening on" line.
    quint16 listeningPort() const
    {
        // Reads the captured standard error, so it finds nothing when that stream is sent
        // elsewhere. Each match overwrites the one before, which gives the newest port after a
        // reload has moved the listener; the result is 0 when no line matches.
        static const QRegularExpression listening(QStringLiteral("listening on [0-9.]+:(\\d+)"));
        quint16 port = 0;
        for (const QString& line : process.lines()) {
            const QRegularExpressionMatch match = listening.match(line);
            if (match.hasMatch())
                port = quint16(match.captured(1).toUInt());
        }
        return port;
    }

    QString panelEndpoint() const { return QStringLiteral("127.0.0.1:%1").arg(panel.port()); }
};

// Whether a client can connect to port and sees its connection stay up.
bool served(quint16 port)
{
    // The kernel completes the handshake for a listening socket before any program accepts it, so
    // this shows that the port is open, not that the service has taken the client. The client goes
    // away on return, and the service may see it as a short visit that sent nothing.
    LocalClient client(port);
    return client.socket.waitForConnected(5000);
}

// Gives an empty list if ldd cannot be started or does not finish in time. A run that printed
// nothing gives one empty line, because split keeps empty parts, so a caller has to check for more
// than an empty list.
QStringList lddLines(const QString& program)
{
    QProcess ldd;
    ldd.start(QStringLiteral("ldd"), {program});
    if (!ldd.waitForFinished(30000))
        return {};
    return QString::fromLocal8Bit(ldd.readAllStandardOutput()).split(QLatin1Char('\n'));
}
} // namespace

// Qt Test runs these slots in the order they are declared, initTestCase first, and calls a slot
// whose name ends in _data to get the rows for the slot of the same name without it. Tests that
// run the service build their own Service, so folder, ports and panel are not shared between tests
// or rows.
class TestService : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void unusableSettingsEndTheServiceWithOneLine_data();
    void unusableSettingsEndTheServiceWithOneLine();
    void badCommandLineIsAUsageError();
    void readinessStatusReloadAndStopReachTheManager();
    void watchdogIsFedFromTheRelayAtTheAskedPace();
    void takenPortIsTriedAgainAndReadinessWaitsForIt();
    void handedListenerIsServedThroughAnOutageAndOutlivesTheService();
    void relayIsByteExactBothWaysWhileRecording();
    void fullLogIsReplacedAndSaidSo();
    void reloadMovesOnlyWhatChanged_data();
    void reloadMovesOnlyWhatChanged();
    void journalLinesCarryTheirPriority_data();
    void journalLinesCarryTheirPriority();
    void flappingClientCannotFloodTheJournal();
    void onlyAllowedClientsAreServedAndRefusalsAreToldOnce();
    void managerThatDoesNotReadHoldsNothingUp();
    void linksNoDesktopLibrary();
};

// A failure here makes Qt Test skip all the tests, so a program that cannot be found is reported
// once with its reason and not as a failed start in each of them.
void TestService::initTestCase()
{
    QString error;
    if (ServiceProcess::program(&error).isEmpty())
        QFAIL(qPrintable(error));
}

void TestService::unusableSettingsEndTheServiceWithOneLine_data()
{
    QTest::addColumn<QString>("contents");
    QTest::addColumn<QString>("key");
    // Valid as it stands; each row spoils one thing in it, so the expected text can only come from
    // that. "Text=0" and "10001" occur once each, so the replacements below leave the other keys
    // alone.
    const QString good = QStringLiteral("[Form1]\nServerPortTCP.Text=0\nRemotePort.Text=10001\n["
                                        "Bridge]\nRemoteAddress=127.0.0.1\n");
    // The null string tells the test to write no file at all.
    QTest::newRow("missing file") << QString() << QStringLiteral("does not exist");
    QTest::newRow("local port") << QString(good).replace(QStringLiteral("Text=0"),
                                                         QStringLiteral("Text=port"))
                                << QStringLiteral("[Form1] ServerPortTCP.Text=port");
    // One of the ways to be wrong that a number can have: 70000 is numeric but above 65535, the
    // highest TCP port.
    QTest::newRow("panel port") << QString(good).replace(QStringLiteral("10001"),
                                                         QStringLiteral("70000"))
                                << QStringLiteral("[Form1] RemotePort.Text=70000");
    QTest::newRow("listen address") << good + QStringLiteral("ListenAddress=localhost\n")
                                    << QStringLiteral("[Bridge] ListenAddress=localhost");
    // Three entries of which the first is valid. The line has to quote the whole value and then
    // name just the two bad ones: a prefix of 33 bits, where IPv4 has 32, and a host name.
    QTest::newRow("allowed clients")
        << good + QStringLiteral("AllowedClients=127.0.0.2, 192.168.1.0/33, host.example\n")
        << QStringLiteral("[Bridge] AllowedClients=127.0.0.2, 192.168.1.0/33, host.example "
                          "holds what is no IPv4 address or range (as 192.168.1.0/24): "
                          "192.168.1.0/33, host.example");
    QTest::newRow("max clients") << good + QStringLiteral("MaxClients=ten\n")
                                 << QStringLiteral("[Bridge] MaxClients=ten");
    QTest::newRow("panel address")
        << QString(good).replace(QStringLiteral("127.0.0.1"), QStringLiteral("999.1.1.1"))
        << QStringLiteral("[Bridge] RemoteAddress=999.1.1.1");
    QTest::newRow("no panel address")
        << QString(good).remove(QStringLiteral("RemoteAddress=127.0.0.1\n"))
        << QStringLiteral("[Bridge] RemoteAddress=");
    // Root may read a file whatever its permission bits say, so the row would find a readable file
    // and fail; it is added for other users only.
    if (::geteuid() != 0)
        QTest::newRow("unreadable") << good << QStringLiteral("cannot be read");
}

// A unit restarts a service that fails, but not on this exit status: a new start would fail
// the same way until someone corrects the file.
void TestService::unusableSettingsEndTheServiceWithOneLine()
{
    QFETCH(QString, contents);
    QFETCH(QString, key);
    Service service;
    QVERIFY(service.prepare());
    if (!contents.isEmpty()) {
        QFile file(service.settingsFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(contents.toUtf8());
        // The permissions are taken away while the file is open, which does not affect the
        // descriptor already held. The file is flushed and closed at the end of this block, before
        // the service starts.
        if (QByteArray(QTest::currentDataTag()) == "unreadable")
            file.setPermissions({});
    }
    QVERIFY(service.start({.journal = true}));
    // 78 is EX_CONFIG of sysexits.h, distinct from the 64 of a bad command line. The lines are
    // counted after the exit, when no more can follow.
    QCOMPARE(service.process.waitForExit(), 78);
    QCOMPARE(service.process.lines().size(), 1);
    const QString line = service.process.lines().constFirst();
    QVERIFY2(line.startsWith(QStringLiteral("<3>") + service.settingsFile + QStringLiteral(": ")),
             qPrintable(line));
    QVERIFY2(line.contains(key), qPrintable(line));
    // Without READY=1 the manager never takes the unit for started.
    QCOMPARE(service.notify.count(QStringLiteral("READY=1")), 0);
}

void TestService::badCommandLineIsAUsageError()
{
    Service service;
    QVERIFY(service.prepare());
    // The settings are good, so the option alone can be the reason for the exit; 64 is EX_USAGE.
    service.writeSettings(service.panel.port());
    QVERIFY(service.start({.arguments = {QStringLiteral("--no-such-option")}}));
    QCOMPARE(service.process.waitForExit(), 64);
    QVERIFY(!service.process.lineWith(QStringLiteral("no-such-option")).isEmpty());
}

// READY=1 comes once clients can connect; the status follows the panel link and the clients;
// a reload is framed by RELOADING=1 and READY=1, and the stop is announced.
void TestService::readinessStatusReloadAndStopReachTheManager()
{
    Service service;
    QVERIFY(service.prepare());
    service.writeSettings(service.panel.port());
    QVERIFY(service.start());
    QVERIFY(service.waitForMessage(QStringLiteral("READY=1")));
    const quint16 port = service.listeningPort();
    QVERIFY(port != 0);
    // Connecting straight after READY=1, with no retry, is what shows that the message did not
    // come too early.
    QVERIFY(served(port));
    QVERIFY(service.notify.statuses().constFirst().startsWith(
        QStringLiteral("listening on 127.0.0.1:%1").arg(port)));

    QVERIFY(
        service.waitForStatus(QStringLiteral("panel %1 up since").arg(service.panelEndpoint())));
    LocalClient client(port);
    // The semicolons on both sides pin the whole field, so a count such as 11 does not match.
    QVERIFY(service.waitForStatus(QStringLiteral("; 1 client;")));
    client.socket.write("up");
    QTRY_COMPARE(service.panel.received(0), QByteArray("up"));
    service.panel.send("down!");
    QTRY_COMPARE(client.received, QByteArray("down!"));
    // The two bytes of "up" and the five of "down!". The totals are exact because the visit made
    // by served sent nothing.
    QVERIFY(service.waitForStatus(QStringLiteral("2 B up, 5 B down")));

    // Ends the link from the panel's side. The second wait for "up since" needs a new status, as
    // the cursor already stands behind the first one; two accepted connections confirm that the
    // link was really made again.
    service.panel.close(0);
    QVERIFY(service.waitForStatus(QStringLiteral("panel %1 down").arg(service.panelEndpoint())));
    QVERIFY(
        service.waitForStatus(QStringLiteral("panel %1 up since").arg(service.panelEndpoint())));
    QCOMPARE(service.panel.acceptedCount(), 2);

    // The file is unchanged, so this reload has nothing to move and only its messages are looked
    // at.
    service.process.signal(SIGHUP);
    QVERIFY(service.waitForMessage(QStringLiteral("READY=1"), 2));
    const QStringList lines = service.notify.lines();
    const qsizetype reloading = lines.indexOf(QStringLiteral("RELOADING=1"));
    // Greater than 0, since the first READY=1 was received before the signal; -1 would mean that
    // no RELOADING=1 came at all. The next search starts from there, so it cannot find the READY=1
    // of the start.
    QVERIFY(reloading > 0);
    QVERIFY(lines.indexOf(QStringLiteral("READY=1"), reloading) > reloading);
    QCOMPARE(service.notify.count(QStringLiteral("READY=1")), 2);

    service.process.signal(SIGTERM);
    QCOMPARE(service.process.waitForExit(), 0);
    QCOMPARE(service.notify.count(QStringLiteral("STOPPING=1")), 1);
    // This start asked for no watchdog, so not one ping may be sent.
    QCOMPARE(service.notify.count(QStringLiteral("WATCHDOG=1")), 0);
}

// The pings come from a timer of the relay thread at half the interval asked for: never
// faster than that, and steadily (the bound on slowness is loose, for a loaded machine).
void TestService::watchdogIsFedFromTheRelayAtTheAskedPace()
{
    Service service;
    QVERIFY(service.prepare());
    service.writeSettings(service.panel.port());
    // Half of 400 ms gives a ping every 200 ms. Nine pings span eight gaps, about 1600 ms; the
    // bounds below work out to 1440 ms at the least and 12800 ms at the most.
    constexpr auto interval = 400ms;
    constexpr int pings = 8;
    QElapsedTimer clock;
    clock.start();
    QVERIFY(service.start({.watchdog = interval}));
    QVERIFY(service.waitForMessage(QStringLiteral("WATCHDOG=1"), 1));
    // Measured from the first ping, so the time the program takes to start does not count towards
    // the span.
    const qint64 first = clock.elapsed();
    QVERIFY(service.waitForMessage(QStringLiteral("WATCHDOG=1"), pings + 1));
    const qint64 span = clock.elapsed() - first;
    // Coarse timers may fire up to 5 % early.
    QVERIFY2(span >= qint64(pings * (interval / 2).count() * 0.9),
             qPrintable(QString::number(span)));
    QVERIFY2(span < pings * interval.count() * 4, qPrintable(QString::number(span)));
    service.process.signal(SIGTERM);
    QCOMPARE(service.process.waitForExit(), 0);
}

// The port another program holds at start is tried again, as a lost panel is; the service is
// ready only once it listens, whatever happens meanwhile.
void TestService::takenPortIsTriedAgainAndReadinessWaitsForIt()
{
    Service service;
    QVERIFY(service.prepare());
    // Holds the port before the service starts, so that its first attempt to listen is certain to
    // fail.
    QTcpServer other;
    QVERIFY(other.listen(QHostAddress::LocalHost, 0));
    const quint16 taken = other.serverPort();
    service.writeSettings(service.panel.port(), {}, QString::number(taken));
    QVERIFY(service.start({.journal = true}));
    QVERIFY(service.process.waitForLine(QStringLiteral("reopening in 1 s")));
    const QString failure = service.process.lineWith(QStringLiteral("cannot listen on"));
    QVERIFY2(
        failure.startsWith(QStringLiteral("<3>cannot listen on 127.0.0.1, port %1: ").arg(taken)),
        qPrintable(failure));
    // While the service cannot listen it leaves the panel alone too.
    QCOMPARE(service.panel.acceptedCount(), 0);
    // A reload meanwhile is no readiness.
    service.process.signal(SIGHUP);
    // The journal line is the only sign of this reload to wait for, as no message goes to the
    // manager before the service is ready.
    QVERIFY(service.process.waitForLine(QStringLiteral("settings reloaded from")));
    QCOMPARE(service.notify.count(QStringLiteral("READY=1")), 0);
    QCOMPARE(service.notify.count(QStringLiteral("RELOADING=1")), 0);

    // Frees the port for the next attempt, one second or less away. The service has to come up on
    // this same port, not on another that happened to be free.
    other.close();
    QVERIFY(service.waitForMessage(QStringLiteral("READY=1")));
    QCOMPARE(service.listeningPort(), taken);
    QVERIFY(served(taken));
    QTRY_COMPARE(service.panel.acceptedCount(), 1);
    // Said once for the outage, however often it was tried.
    QCOMPARE(service.process.lines().filter(QStringLiteral("cannot listen on")).size(), 1);
    service.process.signal(SIGTERM);
    QCOMPARE(service.process.waitForExit(), 0);
}

// Socket activation: the handed socket is the local port, whatever the file says; it is
// served again after the panel's outage and is still the test's, bound and listening, when
// the service has ended, so that a client that comes meanwhile waits for the next start.
void TestService::handedListenerIsServedThroughAnOutageAndOutlivesTheService()
{
    Service service;
    QVERIFY(service.prepare());
    Listener listener;
    QVERIFY(listener.port != 0);
    // A port nobody listens on goes into the file. The service must announce the handed port and
    // leave this one closed, which shows that the file's value was not used.
    const quint16 filePort = closedPort();
    service.writeSettings(service.panel.port(), {}, QString::number(filePort));
    QVERIFY(service.start({.listener = listener.fd}));
    QVERIFY(service.waitForMessage(QStringLiteral("READY=1")));
    QCOMPARE(service.listeningPort(), listener.port);
    QVERIFY(!served(filePort));

    {
        LocalClient client(listener.port);
        QTRY_COMPARE(service.panel.acceptedCount(), 1);
        client.socket.write("before");
        QTRY_COMPARE(service.panel.received(0), QByteArray("before"));
    }
    // Ends the link from the panel's side once the first client has gone. The listener must still
    // accept after the reopening, which the second client checks with bytes that have to arrive on
    // the second panel connection.
    service.panel.close(0);
    QVERIFY(service.process.waitForLine(QStringLiteral("reopening")));
    QTRY_COMPARE(service.panel.acceptedCount(), 2);
    QVERIFY(service.waitForStatus(QStringLiteral("up since")));
    {
        LocalClient client(listener.port);
        client.socket.write("after");
        QTRY_COMPARE(service.panel.received(1), QByteArray("after"));
    }

    service.process.signal(SIGTERM);
    QCOMPARE(service.process.waitForExit(), 0);
    // The service has exited, so the test's descriptor alone keeps the socket alive; a shutdown of
    // it during the stop would show here.
    QVERIFY(listener.listening());
    // No process accepts now. The kernel completes the connection, queues it and buffers the bytes
    // until the next service takes it from the same socket.
    LocalClient waiting(listener.port);
    QVERIFY(waiting.socket.waitForConnected(5000));
    waiting.socket.write("waited");

    // Started directly, not through Service::start, so it gets no notification socket. Its panel
    // connection is the third, after the two of the first service, and the bytes that waited must
    // come out on it.
    ServiceProcess next;
    QVERIFY(next.start(service.settingsFile, {.listener = listener.fd}));
    QTRY_COMPARE(service.panel.acceptedCount(), 3);
    QTRY_COMPARE(service.panel.received(2), QByteArray("waited"));
    next.signal(SIGTERM);
    QCOMPARE(next.waitForExit(), 0);
}

void TestService::relayIsByteExactBothWaysWhileRecording()
{
    Service service;
    QVERIFY(service.prepare());
    const QString logs = service.folder.filePath(QStringLiteral("logs"));
    service.writeSettings(service.panel.port(),
                          QStringLiteral("Record=1\r\nLogFolder=%1\r\n").arg(logs));
    service.panel.setRecording(true);
    QVERIFY(service.start());
    QVERIFY(service.waitForMessage(QStringLiteral("READY=1")));
    // Recording has to be under way before the first byte, or the log checked at the end would
    // lack records.
    QVERIFY(service.process.waitForLine(QStringLiteral("recording to ") + logs));
    QTcpSocket client;
    // Attached before the socket connects, so the check of the pattern starts at the very first
    // byte.
    PatternReader down(client);
    client.connectToHost(QHostAddress::LocalHost, service.listeningPort());
    QTRY_COMPARE(service.panel.acceptedCount(), 1);
    // What the panel sends before the service has its client goes to nobody.
    QVERIFY(service.process.waitForLine(QStringLiteral("client 127.0.0.1 connected")));

    // 2 MiB each way at the same time: the client's writer runs while the panel sends 32 chunks of
    // 64 KiB. Each chunk is cut from the pattern at its own offset, so a block lost, doubled or
    // out of order shows as a mismatch.
    constexpr qint64 total = 2 * 1024 * 1024;
    PatternWriter up(client, total, 256 * 1024);
    for (qint64 offset = 0; offset < total; offset += 64 * 1024)
        service.panel.sendTo(0, pattern::chunk(offset, 64 * 1024));
    QTRY_VERIFY2_WITH_TIMEOUT(down.verified() == total && service.panel.received(0).size() == total,
                              qPrintable(QStringLiteral("%1 down, %2 up; %3")
                                             .arg(down.verified())
                                             .arg(service.panel.received(0).size())
                                             .arg(service.process.lines().join(QLatin1Char('|')))),
                              60000);
    QCOMPARE(down.firstMismatch(), -1);
    QVERIFY(service.panel.received(0) == pattern::chunk(0, total));

    // The service is stopped before its log is read, so that the last records are in the file and
    // the closing line end can be checked.
    service.process.signal(SIGTERM);
    QCOMPARE(service.process.waitForExit(), 0);
    const QStringList files = QDir(logs).entryList({QStringLiteral("*.csv")}, QDir::Files);
    QCOMPARE(files.size(), 1);
    QFile log(QDir(logs).filePath(files.constFirst()));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    QVERIFY(text.endsWith('\n'));
    // Each block's record holds its bytes as hex, three characters each.
    QVERIFY(text.size() > 2 * total * 3);
}

// A file made as large as the log's limit from outside (sparse) stands for one that filled up.
void TestService::fullLogIsReplacedAndSaidSo()
{
    Service service;
    QVERIFY(service.prepare());
    const QString logs = service.folder.filePath(QStringLiteral("logs"));
    service.writeSettings(service.panel.port(),
                          QStringLiteral("Record=1\r\nLogFolder=%1\r\n").arg(logs));
    QVERIFY(service.start({.journal = true}));
    QVERIFY(service.process.waitForLine(QStringLiteral("recording to ")));
    // section with index 1 takes what follows the phrase, which is the path of the log in use.
    const QString first = service.process.lineWith(QStringLiteral("recording to "))
                              .section(QStringLiteral("recording to "), 1);
    // Done by path while the service has the file open, and before the panel sends, so the next
    // record meets a log already past its limit.
    QVERIFY(QFile::resize(first, qint64(LogFileSizeLimit) + 1));
    QTRY_COMPARE(service.panel.acceptedCount(), 1);
    service.panel.send("full");

    QVERIFY(service.process.waitForLine(QStringLiteral("recording continues in ")));
    const QString line = service.process.lineWith(QStringLiteral("recording continues in "));
    QVERIFY2(line.startsWith(QStringLiteral("<6>")), qPrintable(line));
    const QString second = line.section(QStringLiteral("recording continues in "), 1);
    QVERIFY(second != first);
    QTRY_VERIFY(QFile(second).size() > 0);
    // Still one byte over the limit, so nothing was appended to the old file after it counted as
    // full.
    QCOMPARE(QFileInfo(first).size(), qint64(LogFileSizeLimit) + 1);
    service.process.signal(SIGTERM);
    QCOMPARE(service.process.waitForExit(), 0);
    QFile log(second);
    QVERIFY(log.open(QIODevice::ReadOnly));
    // The four bytes of "full" in hex, each followed by a space; the record that found the old log
    // full was written to the new one and not lost.
    QVERIFY(log.readAll().contains("RX:66 75 6C 6C "));
}

void TestService::reloadMovesOnlyWhatChanged_data()
{
    QTest::addColumn<bool>("panelMoves");
    QTest::newRow("panel endpoint") << true;
    QTest::newRow("local port") << false;
}

// The side that changed moves; the other keeps its connections.
void TestService::reloadMovesOnlyWhatChanged()
{
    QFETCH(bool, panelMoves);
    Service service;
    QVERIFY(service.prepare());
    // A second panel, so that a moved link shows as a connection here and a closed one there.
    PanelServer otherPanel;
    QVERIFY(otherPanel.listen());
    service.writeSettings(service.panel.port());
    QVERIFY(service.start());
    QVERIFY(service.waitForMessage(QStringLiteral("READY=1")));
    const quint16 firstPort = service.listeningPort();
    LocalClient client(firstPort);
    QTRY_COMPARE(service.panel.acceptedCount(), 1);
    QVERIFY(service.waitForStatus(QStringLiteral("; 1 client;")));

    const quint16 newLocalPort = closedPort();
    if (panelMoves)
        service.writeSettings(otherPanel.port());
    else
        service.writeSettings(service.panel.port(), {}, QString::number(newLocalPort));
    service.process.signal(SIGHUP);
    // The second READY=1 says that the new settings have been applied; the moves are then still
    // waited for, as connections take their own time.
    QVERIFY(service.waitForMessage(QStringLiteral("READY=1"), 2));

    if (panelMoves) {
        QTRY_COMPARE(otherPanel.acceptedCount(), 1);
        QTRY_VERIFY(!service.panel.isOpen(0));
        // The client connected before the reload and was not touched by it: its next bytes simply
        // go to the other panel.
        QVERIFY(client.isConnected());
        client.socket.write("moved");
        QTRY_COMPARE(otherPanel.received(0), QByteArray("moved"));
        QCOMPARE(service.listeningPort(), firstPort);
    } else {
        QTRY_COMPARE(service.listeningPort(), newLocalPort);
        QVERIFY(served(newLocalPort));
        QVERIFY(!served(firstPort));
        // The first panel connection is still open and still the only one, so the link was kept
        // and not quickly made again.
        QVERIFY(service.panel.isOpen(0));
        QCOMPARE(service.panel.acceptedCount(), 1);
        LocalClient moved(newLocalPort);
        QVERIFY(moved.socket.waitForConnected(5000));
        moved.socket.write("same panel");
        // An exact match on the first panel connection works because no client before this one
        // sent anything.
        QTRY_COMPARE(service.panel.received(0), QByteArray("same panel"));
    }
    service.process.signal(SIGTERM);
    QCOMPARE(service.process.waitForExit(), 0);
}

void TestService::journalLinesCarryTheirPriority_data()
{
    QTest::addColumn<bool>("journal");
    QTest::newRow("journal's stream") << true;
    QTest::newRow("terminal") << false;
}

void TestService::journalLinesCarryTheirPriority()
{
    QFETCH(bool, journal);
    Service service;
    QVERIFY(service.prepare());
    // A file where the log folder should be: recording cannot start.
    const QString blocked = service.folder.filePath(QStringLiteral("blocked"));
    // Opening the temporary creates an empty file, which is closed again at the end of the
    // statement.
    QFile(blocked).open(QIODevice::WriteOnly);
    service.writeSettings(service.panel.port(),
                          QStringLiteral("Record=1\r\nLogFolder=%1\r\n").arg(blocked));
    QVERIFY(service.start({.journal = journal}));
    // READY=1 still comes: a recording that fails does not keep the service from serving.
    QVERIFY(service.waitForMessage(QStringLiteral("READY=1")));
    QTRY_COMPARE(service.panel.acceptedCount(), 1);
    {
        LocalClient client(service.listeningPort());
        QVERIFY(service.process.waitForLine(QStringLiteral("client 127.0.0.1 connected")));
    }
    QVERIFY(service.process.waitForLine(QStringLiteral("client 127.0.0.1 gone")));
    service.panel.close(0);
    QVERIFY(service.process.waitForLine(QStringLiteral("reopening in 1 s")));

    // The numbers are syslog priorities: 3 for errors, 4 for warnings, 6 for information. A lost
    // panel link is a warning, while clients coming and going is ordinary.
    const QList<std::pair<QString, QString>> expected{
        {QStringLiteral("<6>"), QStringLiteral("listening on 127.0.0.1:")},
        {QStringLiteral("<3>"), QStringLiteral("recording failed")},
        {QStringLiteral("<6>"), QStringLiteral("panel %1 link up").arg(service.panelEndpoint())},
        {QStringLiteral("<6>"), QStringLiteral("client 127.0.0.1 connected")},
        {QStringLiteral("<6>"), QStringLiteral("client 127.0.0.1 gone")},
        {QStringLiteral("<4>"), QStringLiteral("panel %1 link ended").arg(service.panelEndpoint())},
        {QStringLiteral("<4>"), QStringLiteral("reopening in 1 s")},
    };
    for (const auto& [priority, text] : expected) {
        const QString line = service.process.lineWith(text);
        QVERIFY2(!line.isEmpty(), qPrintable(text));
        // The prefix has to stand at the very start with the text right behind it; without the
        // journal the text itself comes first.
        QVERIFY2(line.startsWith(journal ? priority + text : text), qPrintable(line));
    }
    service.process.signal(SIGTERM);
    QCOMPARE(service.process.waitForExit(), 0);
    // Goes over the lines of the whole run, the stop included. Comparing with journal checks both
    // rows: a prefix on every line in one, on none in the other.
    for (const QString& line : service.process.lines())
        QVERIFY2(line.startsWith(QLatin1Char('<')) == journal, qPrintable(line));
}

// However fast a client comes and goes, its lines are a few a second, and what was held back
// is counted.
void TestService::flappingClientCannotFloodTheJournal()
{
    Service service;
    QVERIFY(service.prepare());
    service.writeSettings(service.panel.port());
    QVERIFY(service.start({.journal = true}));
    QVERIFY(service.waitForMessage(QStringLiteral("READY=1")));
    const quint16 port = service.listeningPort();
    QElapsedTimer clock;
    clock.start();
    constexpr int visits = 400;
    for (int visit = 0; visit < visits; ++visit) {
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(client.waitForConnected(5000));
        // Drops the connection at once instead of closing it in an orderly way, so the loop visits
        // as fast as it can.
        client.abort();
    }
    // The summary is printed some time after the lines it counts, so the test waits for one before
    // it stops the service.
    QVERIFY(service.process.waitForLine(QStringLiteral("more client lines held back")));
    // The division rounds down, and the run can begin and end inside a second of the service's
    // count, hence two more. For example, 2400 ms gives 4 seconds and allows 20 lines.
    const qint64 seconds = clock.elapsed() / 1000 + 2;
    service.process.signal(SIGTERM);
    QCOMPARE(service.process.waitForExit(), 0);

    int clientLines = 0;
    int heldBack = 0;
    static const QRegularExpression summary(QStringLiteral("^<\\d>(\\d+) more client lines"));
    for (const QString& line : service.process.lines()) {
        // The summary is tried first, because its number belongs to the lines held back and it
        // must not be counted as a client line itself.
        const QRegularExpressionMatch match = summary.match(line);
        if (match.hasMatch())
            heldBack += match.captured(1).toInt();
        else if (line.contains(QStringLiteral("client 127.0.0.1")))
            ++clientLines;
    }
    // Five lines in each second, and the summary that opens the next.
    QVERIFY2(clientLines <= 5 * seconds, qPrintable(QString::number(clientLines)));
    // Each visit's connect and end, as far as the service saw them before it stopped.
    QVERIFY(clientLines + heldBack > visits);
    // A visit yields at most a connect and an end, so 400 visits give 800 at most. The total above
    // must pass 400, which the connects alone cannot reach, so ends have to be among what is
    // counted.
    QVERIFY(clientLines + heldBack <= 2 * visits);
}

// Clients from distinct loopback addresses: the allowed one relays both ways, one from outside
// the list is told once however often it knocks, one beyond MaxClients likewise, and neither
// counts as connected.
void TestService::onlyAllowedClientsAreServedAndRefusalsAreToldOnce()
{
    Service service;
    QVERIFY(service.prepare());
    // The panel sends back what it receives, so one answer to the allowed client proves both
    // directions.
    service.panel.setEcho(true);
    service.writeSettings(
        service.panel.port(),
        QStringLiteral("AllowedClients=127.0.0.2, 127.0.0.3\r\nMaxClients=1\r\n"));
    QVERIFY(service.start({.journal = true}));
    QVERIFY(service.waitForMessage(QStringLiteral("READY=1")));
    QTRY_COMPARE(service.panel.acceptedCount(), 1);
    const quint16 port = service.listeningPort();
    // Joins the last number to the loopback network: 4 gives 0x7F000004, which is 127.0.0.4.
    const auto from = [port](int last) {
        return std::make_unique<RawClient>(port, RawClient::Reading::collect, 0,
                                           0x7F000000u | quint32(last));
    };

    // Kept connected to the end of the test, so it fills the single place that MaxClients=1
    // allows. It has to be in before the others try.
    auto allowed = from(2);
    QVERIFY(service.process.waitForLine(QStringLiteral("client 127.0.0.2 connected")));
    for (int knock = 0; knock < 20; ++knock) {
        auto stranger = from(4);
        // Bytes from a refused client must not reach the panel; the comparison at the end would
        // show them.
        stranger->send("disarm");
        QTRY_VERIFY(stranger->endedByBridge());
    }
    // This address is in the list, so only the limit can be the reason for its refusal.
    auto tooMany = from(3);
    QTRY_VERIFY(tooMany->endedByBridge());
    allowed->send("status");
    QTRY_COMPARE(allowed->received(), QByteArray("status"));
    QVERIFY(service.process.waitForLine(
        QStringLiteral("client 127.0.0.3 refused: MaxClients reached (1 attempt)")));
    QVERIFY(service.waitForStatus(QStringLiteral("1 client;")));
    service.process.signal(SIGTERM);
    QCOMPARE(service.process.waitForExit(), 0);

    // The whole list in order: twenty knocks left one line, written at the first of them, which is
    // why it says 1 attempt.
    QCOMPARE(service.process.lines().filter(QStringLiteral("refused")),
             (QStringList{QStringLiteral("<4>client 127.0.0.4 refused: not in AllowedClients (1 "
                                         "attempt)"),
                          QStringLiteral("<4>client 127.0.0.3 refused: MaxClients reached (1 "
                                         "attempt)")}));
    QCOMPARE(service.process.lines().filter(QStringLiteral("connected")),
             QStringList{QStringLiteral("<6>client 127.0.0.2 connected")});
    QCOMPARE(service.panel.received(0), QByteArray("status"));
}

// PID 1 or journald busy, or hung: the notification socket fills up, the journal's stream is
// full from the start, and the service goes on relaying, answering its signals and stopping in
// time all the same.
void TestService::managerThatDoesNotReadHoldsNothingUp()
{
    Service service;
    QVERIFY(service.prepare());
    int journal[2];
    QCOMPARE(::pipe2(journal, O_CLOEXEC | O_NONBLOCK), 0);
    // A failed check returns from the test early; the guard closes both ends on that way out too.
    const auto closeJournal = qScopeGuard([&] {
        ::close(journal[0]);
        ::close(journal[1]);
    });
    // Writes until the pipe takes no more. It is non-blocking up to here, or the last write would
    // hang the test itself; a write this small goes in whole or not at all.
    while (::write(journal[1], "full", 4) == 4) {
    }
    // As journald's stream: a writer waits while it is full.
    ::fcntl(journal[1], F_SETFL, ::fcntl(journal[1], F_GETFL) & ~O_NONBLOCK);
    service.writeSettings(service.panel.port());
    // Standard error goes into the full pipe, so the process has no lines to read and the port has
    // to come from the first status.
    QVERIFY(service.start({.watchdog = 20ms, .journal = true, .standardError = journal[1]}));
    QVERIFY(service.waitForStatus(QStringLiteral("listening on")));
    // Only now, since the test needs the first status for the port; from here on nobody empties
    // the notification socket.
    service.notify.stopReading();
    static const QRegularExpression listening(QStringLiteral("^listening on [0-9.]+:(\\d+);"));
    const quint16 port =
        quint16(listening.match(service.notify.statuses().constFirst()).captured(1).toUInt());
    QVERIFY(port != 0);
    QTRY_COMPARE(service.panel.acceptedCount(), 1);
    // Each visit changes the status twice; the watchdog pings fifty times a second.
    for (int visit = 0; visit < 600; ++visit) {
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(client.waitForConnected(5000));
        client.abort();
    }
    // Comes after the flood, so the relay is tested with both outputs stuck.
    LocalClient client(port);
    QVERIFY(client.socket.waitForConnected(5000));
    client.socket.write("still relayed");
    QTRY_VERIFY(service.panel.received(0).endsWith("still relayed"));

    // Started before the signal, so the bound covers the whole stop, including anything the
    // service still tries to tell the manager.
    QElapsedTimer stopping;
    stopping.start();
    service.process.signal(SIGTERM);
    QCOMPARE(service.process.waitForExit(), 0);
    QVERIFY2(stopping.elapsed() < 5000, qPrintable(QString::number(stopping.elapsed())));
}

void TestService::linksNoDesktopLibrary()
{
    const QStringList lines = lddLines(ServiceProcess::program());
    // An empty list would pass the loop below without checking anything, so a run of ldd that
    // failed has to be caught first.
    QVERIFY(lines.size() > 2);
    // Matches anywhere in a line, so libX covers libX11 and libXext alike. ldd also lists what the
    // libraries themselves pull in, so an indirect dependency is found too.
    static const QRegularExpression desktop(
        QStringLiteral("libQt6(Gui|Widgets|DBus|Svg|OpenGL|Xcb)|libX|libxcb|wayland|libGL|libEGL"
                       "|libdbus"));
    for (const QString& line : lines)
        QVERIFY2(!desktop.match(line).hasMatch(), qPrintable(line));
    // A library that has to be there, as proof that the output really is the program's list.
    QVERIFY(lines.join(QLatin1Char('\n')).contains(QStringLiteral("libsystemd")));
}

// The guiless form creates a QCoreApplication, enough for the event loop the sockets and waits
// need, so the tests run without a display.
QTEST_GUILESS_MAIN(TestService)
#include "tst_service.moc"
