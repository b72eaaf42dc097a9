// The socket components against real sockets on 127.0.0.1: the events the bridge relies on,
// including those that must arrive inside a call, and flow control that loses no byte.

#include "bridge/BridgeFlow.h"
#include "platform/SocketLinger.h"
#include "platform/Sockets.h"
#include "support/LocalClient.h"
#include "support/PanelServer.h"
#include "support/PatternStream.h"
#include "support/RawClient.h"
#include "support/RelayHarness.h"
#include "support/TestData.h"
#include "support/TimerEvents.h"

#include <QFile>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QtTest>
#include <algorithm>
#include <arpa/inet.h>
#include <memory>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace std::chrono_literals;

namespace {

QByteArray randomBytes(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator{quint32(size)};
    generator.fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

// Small marks, so that a few MiB are enough to make every queue back up.
FlowLimits smallLimits()
{
    FlowLimits limits;
    limits.highWater = 64 * 1024;
    limits.queueCap = 4 * 1024 * 1024;
    limits.budget = 8 * 1024 * 1024;
    limits.stallTime = 300ms;
    return limits;
}

// One read event hands over at most this much, so a queue can pass its high-water mark by
// at most one block.
constexpr qint64 largestBlock = 256 * 1024;

// Raw descriptors, for what Qt's sockets cannot do: a listener with a full backlog, and
// using up every descriptor.
struct Descriptor {
    int fd = -1;
    explicit Descriptor(int value)
        : fd(value)
    {}
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
};

// A client uploading 16 MiB through the relay to a panel that has stopped reading.
struct StoppedPanelUpload {
    PanelServer panel;
    RelayHarness relay;
    std::unique_ptr<LocalClient> local;
    QByteArray bulk = randomBytes(16 * 1024 * 1024);

    // Starts the upload and waits until the relay's queue to the panel is congested.
    bool congest()
    {
        if (!panel.listen())
            return false;
        panel.setReceiveBufferSize(64 * 1024);
        relay.setFlowLimits(smallLimits());
        relay.open(panel.port());
        local = std::make_unique<LocalClient>(relay.localPort());
        if (!QTest::qWaitFor([&] {
                return relay.client.Active() && local->isConnected() && panel.acceptedCount() == 1;
            }))
            return false;
        panel.setReading(false);
        local->socket.write(bulk);
        return QTest::qWaitFor([&] { return relay.client.Socket()->congested(); });
    }
};

// A relay with small limits and two local clients connected: one that reads, and one that a
// test can make stop reading.
struct ReaderAndStuckClient {
    PanelServer panel;
    RelayHarness relay;
    std::unique_ptr<LocalClient> reader;
    std::unique_ptr<LocalClient> stuck;

    bool open()
    {
        if (!panel.listen())
            return false;
        relay.setFlowLimits(smallLimits());
        relay.open(panel.port());
        reader = std::make_unique<LocalClient>(relay.localPort());
        stuck = std::make_unique<LocalClient>(relay.localPort());
        return QTest::qWaitFor(
            [&] { return relay.server.ActiveConnections() == 2 && relay.client.Active(); });
    }
};

// A panel, and a relay with the given limits connected to it once open() returns true.
struct PanelAndRelay {
    PanelServer panel;
    RelayHarness relay;

    bool open(const FlowLimits& limits = FlowLimits())
    {
        if (!panel.listen())
            return false;
        relay.setFlowLimits(limits);
        relay.open(panel.port());
        return QTest::qWaitFor([&] { return relay.client.Active() && panel.acceptedCount() == 1; });
    }
};

// A relay that never gives up on a stalled client, with one local client connected that has
// stopped reading, once open() returns true.
struct PatientRelayAndIdleClient {
    PanelServer panel;
    RelayHarness relay;
    FlowLimits limits = smallLimits();
    std::unique_ptr<LocalClient> local;

    bool open()
    {
        if (!panel.listen())
            return false;
        limits.stallTime = 60s;
        relay.setFlowLimits(limits);
        relay.open(panel.port());
        local = std::make_unique<LocalClient>(relay.localPort());
        if (!QTest::qWaitFor(
                [&] { return relay.server.ActiveConnections() == 1 && relay.client.Active(); }))
            return false;
        local->setReading(false);
        return true;
    }
};

// Sends the pattern to the panel's first connection, a piece every tick, so that the bytes a
// client gets can be checked however they were split.
struct PatternSource {
    PanelServer& panel;
    qint64 sent = 0;
    QTimer timer;
    PatternSource(PanelServer& server, qint64 bytesPerTick, std::chrono::milliseconds tick)
        : panel(server)
    {
        QObject::connect(&timer, &QTimer::timeout, [this, bytesPerTick] {
            panel.sendTo(0, pattern::chunk(sent, bytesPerTick));
            sent += bytesPerTick;
        });
        timer.start(tick);
    }
};

// What the kernel holds unacknowledged for each connection whose local port (or, for the
// connections towards it, whose peer's port) is port, from the system's own table.
enum class PortOf { local, peer };
QList<qint64> kernelSendQueues(quint16 port, PortOf portOf = PortOf::local)
{
    QList<qint64> queues;
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return queues;
    table.readLine();
    const int addressField = portOf == PortOf::local ? 1 : 2;
    while (!table.atEnd()) {
        const QList<QByteArray> fields = table.readLine().simplified().split(' ');
        // local_address, rem_address, st, tx_queue:rx_queue; established is state 01.
        if (fields.size() < 5 || fields[3] != "01")
            continue;
        bool ok = false;
        if (fields[addressField].split(':').value(1).toUInt(&ok, 16) != port || !ok)
            continue;
        queues.append(fields[4].split(':').value(0).toLongLong(&ok, 16));
    }
    return queues;
}

// A peer on a plain socket that answers the end of the stream with a reset at once, as a
// panel that closes with SO_LINGER {1, 0} does: its reset leaves before its kernel has
// acknowledged the end.
class ResettingPeer {
public:
    // Connects to 127.0.0.1:port.
    static std::unique_ptr<ResettingPeer> connectTo(quint16 port)
    {
        const int handle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in address = loopback(port);
        if (::connect(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(handle);
            return nullptr;
        }
        return std::make_unique<ResettingPeer>(handle);
    }
    explicit ResettingPeer(int handle)
        : m_handle(handle)
        , m_notifier(handle, QSocketNotifier::Read)
    {
        QObject::connect(&m_notifier, &QSocketNotifier::activated, [this] { readWaiting(); });
    }
    ~ResettingPeer()
    {
        if (m_handle >= 0)
            ::close(m_handle);
    }
    ResettingPeer(const ResettingPeer&) = delete;
    ResettingPeer& operator=(const ResettingPeer&) = delete;
    bool hasReset() const { return m_handle < 0; }

    static sockaddr_in loopback(quint16 port)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }

private:
    void readWaiting()
    {
        char discard[4096];
        if (::recv(m_handle, discard, sizeof discard, MSG_DONTWAIT) != 0)
            return;
        m_notifier.setEnabled(false);
        linger reset{1, 0};
        ::setsockopt(m_handle, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(m_handle);
        m_handle = -1;
    }

    int m_handle;
    QSocketNotifier m_notifier;
};

// A panel on a plain listening socket whose one connection is a ResettingPeer.
struct ResettingPanel {
    Descriptor listener{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
    std::unique_ptr<ResettingPeer> peer;

    // Listens on 127.0.0.1 with a port the system chooses; 0 when it cannot.
    quint16 listen()
    {
        sockaddr_in address = ResettingPeer::loopback(0);
        socklen_t length = sizeof address;
        if (::bind(listener.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener.fd, 1) != 0 ||
            ::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return 0;
        return ntohs(address.sin_port);
    }
    bool accept()
    {
        const int handle = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (handle >= 0)
            peer = std::make_unique<ResettingPeer>(handle);
        return peer != nullptr;
    }
};

// The ends of closed connections that still linger on this thread, owned by the application.
QList<QPointer<SocketLinger>> lingeringEnds()
{
    QList<QPointer<SocketLinger>> ends;
    for (SocketLinger* end :
         QCoreApplication::instance()->findChildren<SocketLinger*>(Qt::FindDirectChildrenOnly))
        ends.append(end);
    return ends;
}

} // namespace

class TestSockets : public QObject {
    Q_OBJECT
private slots:
    void activationRaisesLookupInsideTheCall();
    void emptyEndpointFailsInsideTheCall();
    void deactivatingConnectedClientRaisesDisconnectInsideTheCall();
    void activatingConnectedClientDoesNothing();
    void deactivatingWhileConnectingRaisesNothing();
    void refusedConnectIsReportedFromTheEventLoop_data();
    void refusedConnectIsReportedFromTheEventLoop();
    void connectTimeoutIsReportedAsConnectError();
    void remoteResetIsReportedThenDisconnects();
    void listenFailsOnPortInUse();
    void portChangeIsIgnoredWhileListening();
    void acceptRaisesClientConnectThenAccept();
    void localCloseRaisesClientDisconnectBeforeLeavingList();
    void localResetIsADisconnectNotAnError();
    void deactivatingServerClosesClientsWithoutEvents();
    void listenAddressDecidesWhoMayConnect_data();
    void listenAddressDecidesWhoMayConnect();
    void allByteValuesPassBothWays();
    void remoteBlockReachesEveryLocalClient();
    void bytesSentBeforeRemoteConnectsArrive_data();
    void bytesSentBeforeRemoteConnectsArrive();
    void finalBytesBeforeCloseAreDelivered_data();
    void finalBytesBeforeCloseAreDelivered();
    void readerTakingLittleAtATimeGetsEveryByte_data();
    void readerTakingLittleAtATimeGetsEveryByte();
    void slowPanelPausesLocalReadingWithoutLoss();
    void stuckLocalClientIsDroppedWhileOthersGetEverything();
    void quietBridgeRunsNoTimerYetStillDropsAStuckClient();
    void localClientAtItsCapHoldsThePanelBack();
    void serverDeactivationStillSendsQueuedBytes();
    void lingeringConnectionsEndAtOnceWhenAskedAndReportWhatIsLeft();
    void steadyReaderOfAFewBytesIsNeverTakenForStuck_data();
    void steadyReaderOfAFewBytesIsNeverTakenForStuck();
    void endedClientsBytesWaitForRoomAtThePanelLink();
    void kernelHoldsLittleForClientsThatNeverRead();
    void commandReachesASlowPanelSoonAfterAFlood();
    void halfClosedClientShowsItsDisconnectAtOnceAndStillGetsItsAnswer();
    void remoteDeactivationStillSendsQueuedBytes();
    void peerResettingOnTheEndOfStreamLacksNoByte_data();
    void peerResettingOnTheEndOfStreamLacksNoByte();
    void localReadingResumesWhenTheRemoteComponentGoes();
    void acceptingResumesAfterDescriptorsRunOut();
    void adoptedListenerIsServedAndOutlivesTheServer();
};

void TestSockets::activationRaisesLookupInsideTheCall()
{
    PanelServer panel;
    QVERIFY(panel.listen());
    RelayHarness relay;
    relay.open(panel.port());
    QCOMPARE(relay.events, QStringList{"Lookup"});
    QVERIFY(!relay.client.Active());
    QTRY_COMPARE(relay.events, (QStringList{"Lookup", "Connect"}));
    QVERIFY(relay.client.Active());
    QCOMPARE(relay.client.Socket()->RemoteAddress(), QStringLiteral("127.0.0.1"));
}

void TestSockets::emptyEndpointFailsInsideTheCall()
{
    RelayHarness relay;
    relay.client.setPort(closedPort());
    relay.client.setActive(true);
    QCOMPARE(relay.events, (QStringList{"Lookup", "Error eeLookup", "Disconnect"}));
    QVERIFY(!relay.client.Active());
    QTest::qWait(50);
    QCOMPARE(relay.events.size(), 3);
}

void TestSockets::deactivatingConnectedClientRaisesDisconnectInsideTheCall()
{
    PanelServer panel;
    QVERIFY(panel.listen());
    RelayHarness relay;
    relay.open(panel.port());
    QTRY_VERIFY(relay.client.Active());
    relay.client.setActive(false);
    QCOMPARE(relay.events, (QStringList{"Lookup", "Connect", "Disconnect"}));
    QVERIFY(!relay.client.Active());
    QCOMPARE(relay.client.Socket()->RemoteAddress(), QString());
    QTRY_COMPARE(panel.openCount(), 0);
}

void TestSockets::activatingConnectedClientDoesNothing()
{
    PanelServer panel;
    QVERIFY(panel.listen());
    RelayHarness relay;
    relay.open(panel.port());
    QTRY_VERIFY(relay.client.Active());
    relay.client.setActive(true);
    QTest::qWait(50);
    QCOMPARE(relay.events, (QStringList{"Lookup", "Connect"}));
    QCOMPARE(panel.acceptedCount(), 1);
    QVERIFY(relay.client.Active());
}

void TestSockets::deactivatingWhileConnectingRaisesNothing()
{
    PanelServer panel;
    QVERIFY(panel.listen());
    RelayHarness relay;
    relay.open(panel.port());
    relay.client.setActive(false);
    QTest::qWait(100);
    QCOMPARE(relay.events, QStringList{"Lookup"});
    QVERIFY(!relay.client.Active());
}

void TestSockets::refusedConnectIsReportedFromTheEventLoop_data()
{
    QTest::addColumn<bool>("handlerClosesBridge");
    QTest::newRow("handler only clears the code") << false;
    QTest::newRow("handler closes the bridge") << true;
}

void TestSockets::refusedConnectIsReportedFromTheEventLoop()
{
    QFETCH(bool, handlerClosesBridge);
    RelayHarness relay;
    relay.closeBridgeOnError = handlerClosesBridge;
    relay.open(closedPort());
    QCOMPARE(relay.events, QStringList{"Lookup"});
    QTRY_COMPARE(relay.events, (QStringList{"Lookup", "Error eeConnect"}));
    QTest::qWait(50);
    QCOMPARE(relay.events.size(), 2);
    QVERIFY(!relay.client.Active());
    QCOMPARE(relay.server.Active(), !handlerClosesBridge);
}

void TestSockets::connectTimeoutIsReportedAsConnectError()
{
    PanelServer panel;
    QVERIFY(panel.listenSilently());

    RelayHarness relay;
    relay.client.setConnectTimeout(300ms);
    relay.open(panel.port());
    QTest::qWait(150);
    QCOMPARE(relay.events, QStringList{"Lookup"});
    QTRY_COMPARE(relay.events, (QStringList{"Lookup", "Error eeConnect"}));
    QVERIFY(!relay.client.Active());
    QCOMPARE(relay.client.connectTimeout(), 300ms);
    QCOMPARE(TClientSocket().connectTimeout(), 10000ms);
}

void TestSockets::remoteResetIsReportedThenDisconnects()
{
    PanelServer panel;
    QVERIFY(panel.listen());
    RelayHarness relay;
    relay.open(panel.port());
    QTRY_COMPARE(panel.acceptedCount(), 1);
    QTRY_VERIFY(relay.client.Active());
    panel.reset(0);
    QTRY_COMPARE(relay.events, (QStringList{"Lookup", "Connect", "Error eeReceive", "Disconnect"}));
    QVERIFY(!relay.client.Active());
}

void TestSockets::listenFailsOnPortInUse()
{
    QTcpServer other;
    QVERIFY(other.listen(QHostAddress::LocalHost, 0));
    TServerSocket server;
    server.setPort(other.serverPort());
    QVERIFY_THROWS_EXCEPTION(ESocketError, server.setActive(true));
    QVERIFY(!server.Active());
    other.close();
    server.setActive(true);
    QVERIFY(server.Active());
    QCOMPARE(server.LocalPort(), server.Port());
}

void TestSockets::portChangeIsIgnoredWhileListening()
{
    TServerSocket server;
    server.setActive(true);
    const int listening = server.LocalPort();
    server.setPort(listening == 40000 ? 40001 : 40000);
    QCOMPARE(server.Port(), 0);
    QCOMPARE(server.LocalPort(), listening);
}

void TestSockets::acceptRaisesClientConnectThenAccept()
{
    RelayHarness relay;
    relay.server.setActive(true);
    LocalClient local(relay.localPort());
    QTRY_COMPARE(relay.events, (QStringList{"ClientConnect 127.0.0.1", "Accept 127.0.0.1"}));
    QCOMPARE(relay.server.ActiveConnections(), 1);
    QCOMPARE(relay.server.Connections(0)->RemoteAddress(), QStringLiteral("127.0.0.1"));
    QCOMPARE(relay.server.Connections(1), nullptr);
}

void TestSockets::localCloseRaisesClientDisconnectBeforeLeavingList()
{
    PanelServer panel;
    QVERIFY(panel.listen());
    RelayHarness relay;
    int listedDuringEvent = -1;
    relay.server.OnClientDisconnect = [&](QObject*, TCustomWinSocket*) {
        listedDuringEvent = relay.server.ActiveConnections();
    };
    relay.open(panel.port());
    LocalClient first(relay.localPort());
    LocalClient second(relay.localPort());
    QTRY_COMPARE(relay.server.ActiveConnections(), 2);
    first.socket.disconnectFromHost();
    QTRY_COMPARE(listedDuringEvent, 2);
    QCOMPARE(relay.server.ActiveConnections(), 1);
}

void TestSockets::localResetIsADisconnectNotAnError()
{
    PanelServer panel;
    QVERIFY(panel.listen());
    RelayHarness relay;
    relay.open(panel.port());
    QTRY_VERIFY(relay.client.Active());
    LocalClient local(relay.localPort());
    QTRY_COMPARE(relay.server.ActiveConnections(), 1);
    linger reset{1, 0};
    ::setsockopt(int(local.socket.socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    local.socket.abort();
    QTRY_COMPARE(relay.server.ActiveConnections(), 0);
    QCOMPARE(relay.events.mid(4), QStringList{"ClientDisconnect"});
}

void TestSockets::deactivatingServerClosesClientsWithoutEvents()
{
    RelayHarness relay;
    relay.server.setActive(true);
    LocalClient first(relay.localPort());
    LocalClient second(relay.localPort());
    QTRY_COMPARE(relay.server.ActiveConnections(), 2);
    const quint16 port = relay.localPort();
    relay.server.setActive(false);
    QVERIFY(!relay.server.Active());
    QCOMPARE(relay.server.ActiveConnections(), 0);
    QTRY_VERIFY(!first.isConnected() && !second.isConnected());
    QCOMPARE(relay.count("ClientDisconnect"), 0);
    LocalClient late(port);
    QSignalSpy refused(&late.socket, &QTcpSocket::errorOccurred);
    QVERIFY(refused.wait());
    QCOMPARE(late.socket.error(), QAbstractSocket::ConnectionRefusedError);
}

void TestSockets::listenAddressDecidesWhoMayConnect_data()
{
    QTest::addColumn<QString>("listenAddress");
    QTest::addColumn<QString>("clientAddress");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("default, same address") << ""
                                           << "127.0.0.1" << true;
    QTest::newRow("default, other local address") << ""
                                                  << "127.0.0.2" << false;
    QTest::newRow("every address") << "0.0.0.0"
                                   << "127.0.0.2" << true;
    QTest::newRow("one chosen address") << "127.0.0.2"
                                        << "127.0.0.2" << true;
}

void TestSockets::listenAddressDecidesWhoMayConnect()
{
    QFETCH(QString, listenAddress);
    QFETCH(QString, clientAddress);
    QFETCH(bool, accepted);
    RelayHarness relay;
    if (!listenAddress.isEmpty())
        relay.server.setListenAddress(QHostAddress(listenAddress));
    relay.server.setActive(true);
    LocalClient local(relay.localPort(), clientAddress);
    QSignalSpy ended(&local.socket, &QTcpSocket::errorOccurred);
    QSignalSpy connected(&local.socket, &QTcpSocket::connected);
    QTRY_COMPARE(connected.size() + ended.size(), 1);
    QCOMPARE(connected.size(), accepted ? 1 : 0);
    if (accepted)
        QTRY_COMPARE(relay.server.ActiveConnections(), 1);
    else
        QCOMPARE(local.socket.error(), QAbstractSocket::ConnectionRefusedError);
}

void TestSockets::allByteValuesPassBothWays()
{
    PanelServer panel;
    QVERIFY(panel.listen());
    RelayHarness relay;
    relay.open(panel.port());
    LocalClient local(relay.localPort());
    QTRY_VERIFY(relay.client.Active() && local.isConnected());
    local.socket.write(allByteValues());
    QTRY_COMPARE(panel.received(0), allByteValues());
    panel.send(allByteValues());
    QTRY_COMPARE(local.received, allByteValues());
}

void TestSockets::remoteBlockReachesEveryLocalClient()
{
    PanelServer panel;
    QVERIFY(panel.listen());
    RelayHarness relay;
    relay.open(panel.port());
    std::vector<std::unique_ptr<LocalClient>> locals;
    for (int i = 0; i < 3; ++i)
        locals.push_back(std::make_unique<LocalClient>(relay.localPort()));
    QTRY_COMPARE(relay.server.ActiveConnections(), 3);
    QTRY_VERIFY(relay.client.Active());
    const QByteArray block = randomBytes(4096);
    panel.send(block);
    for (const auto& local : locals)
        QTRY_COMPARE(local->received, block);
    locals.front()->socket.write("only to the panel");
    QTRY_COMPARE(panel.received(0), QByteArray("only to the panel"));
    QTest::qWait(50);
    for (const auto& local : locals)
        QCOMPARE(local->received, block);
}

void TestSockets::bytesSentBeforeRemoteConnectsArrive_data()
{
    QTest::addColumn<bool>("clientLeavesFirst");
    QTest::newRow("client stays") << false;
    QTest::newRow("client leaves before the remote side is up") << true;
}

void TestSockets::bytesSentBeforeRemoteConnectsArrive()
{
    QFETCH(bool, clientLeavesFirst);
    PanelServer panel;
    QVERIFY(panel.listen());
    RelayHarness relay;
    relay.server.setActive(true);
    LocalClient local(relay.localPort());
    QTRY_COMPARE(relay.server.ActiveConnections(), 1);
    const QByteArray early = randomBytes(32 * 1024);
    local.socket.write(early);
    if (clientLeavesFirst)
        local.socket.disconnectFromHost();
    QTRY_COMPARE(local.socket.bytesToWrite(), 0);
    QTest::qWait(100);
    QCOMPARE(relay.count("ClientRead"), 0);
    QCOMPARE(relay.count("ClientDisconnect"), 0);

    relay.open(panel.port());
    QTRY_COMPARE(panel.received(0), early);
    if (clientLeavesFirst) {
        QTRY_COMPARE(relay.count("ClientDisconnect"), 1);
        QCOMPARE(relay.events.last(), QStringLiteral("ClientDisconnect"));
        QCOMPARE(relay.server.ActiveConnections(), 0);
    }
}

void TestSockets::finalBytesBeforeCloseAreDelivered_data()
{
    QTest::addColumn<bool>("fromPanel");
    QTest::newRow("local client sends and closes") << false;
    QTest::newRow("panel sends and closes") << true;
}

void TestSockets::finalBytesBeforeCloseAreDelivered()
{
    QFETCH(bool, fromPanel);
    PanelServer panel;
    QVERIFY(panel.listen());
    RelayHarness relay;
    relay.open(panel.port());
    LocalClient local(relay.localPort());
    QTRY_VERIFY(relay.client.Active() && local.isConnected());
    QTRY_COMPARE(relay.server.ActiveConnections(), 1);
    const QByteArray last = randomBytes(3 * 1024 * 1024);
    if (fromPanel) {
        panel.send(last);
        panel.close(0);
        QTRY_COMPARE(relay.count("Disconnect"), 1);
        QCOMPARE(relay.events.last(), QStringLiteral("Disconnect"));
        QTRY_COMPARE(local.received, last);
    } else {
        local.socket.write(last);
        local.socket.disconnectFromHost();
        QTRY_COMPARE(relay.count("ClientDisconnect"), 1);
        QCOMPARE(relay.events.last(), QStringLiteral("ClientDisconnect"));
        QTRY_COMPARE(panel.received(0), last);
    }
}

void TestSockets::readerTakingLittleAtATimeGetsEveryByte_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("panelCloses");
    QTest::addColumn<bool>("pausedMeanwhile");
    QTest::newRow("small block") << 10 << false << false;
    QTest::newRow("small block, then the end") << 10 << true << false;
    QTest::newRow("block larger than one kernel read") << 70 * 1024 << false << false;
    QTest::newRow("reading paused and resumed") << 10 << false << true;
    QTest::newRow("paused, then the end") << 10 << true << true;
}

// Each read event takes a few bytes only: the rest must come in later events although nothing
// more arrives, and the end of the stream only after the last of them.
void TestSockets::readerTakingLittleAtATimeGetsEveryByte()
{
    QFETCH(int, size);
    QFETCH(bool, panelCloses);
    QFETCH(bool, pausedMeanwhile);
    PanelServer panel;
    QVERIFY(panel.listen());
    TClientSocket client;
    client.setAddress(QStringLiteral("127.0.0.1"));
    client.setPort(panel.port());
    QByteArray received;
    QStringList events;
    const int piece = size < 1024 ? 3 : 1000;
    client.OnRead = [&](QObject*, TCustomWinSocket* socket) {
        QVERIFY(socket->ReceiveLength() > 0);
        char bytes[1000];
        const int count = socket->ReceiveBuf(bytes, qMin(piece, socket->ReceiveLength()));
        QVERIFY(count > 0);
        received.append(bytes, count);
        if (pausedMeanwhile && received.size() == piece)
            client.setReadingPaused(true);
    };
    client.OnDisconnect = [&](QObject*, TCustomWinSocket*) {
        events << QStringLiteral("Disconnect at %1").arg(received.size());
    };
    client.setActive(true);
    QTRY_VERIFY(client.Active());

    const QByteArray block = randomBytes(size);
    panel.send(block);
    if (panelCloses)
        panel.close(0);
    if (pausedMeanwhile) {
        QTRY_COMPARE(received.size(), piece);
        QTest::qWait(100);
        QCOMPARE(received.size(), piece);
        QVERIFY(events.isEmpty());
        client.setReadingPaused(false);
    }
    QTRY_COMPARE(received, block);
    if (panelCloses)
        QTRY_COMPARE(events, QStringList{QStringLiteral("Disconnect at %1").arg(size)});
    else
        QVERIFY(client.Active());
}

void TestSockets::slowPanelPausesLocalReadingWithoutLoss()
{
    StoppedPanelUpload upload;
    QVERIFY(upload.congest());
    PanelServer& panel = upload.panel;
    RelayHarness& relay = upload.relay;
    const QByteArray& bulk = upload.bulk;
    // Once the kernel buffers are full the bridge reads nothing more from the client.
    qint64 previous = -1;
    QTRY_VERIFY(std::exchange(previous, relay.relayedUp()) == relay.relayedUp());
    QVERIFY(relay.client.Socket()->congested());
    QVERIFY(relay.relayedUp() < bulk.size());

    panel.setReadRate(256 * 1024, 5ms);
    panel.setReading(true);
    QTRY_COMPARE_WITH_TIMEOUT(panel.received(0).size(), bulk.size(), 20000);
    QVERIFY(panel.received(0) == bulk);
    QVERIFY2(relay.largestRemoteQueue <= smallLimits().highWater + largestBlock,
             qPrintable(QString::number(relay.largestRemoteQueue)));
}

void TestSockets::stuckLocalClientIsDroppedWhileOthersGetEverything()
{
    ReaderAndStuckClient bridge;
    QVERIFY(bridge.open());
    auto& [panel, relay, reader, stuck] = bridge;
    stuck->setReading(false);

    const QByteArray bulk = randomBytes(16 * 1024 * 1024);
    panel.send(bulk);
    QTRY_COMPARE(relay.count("ClientDisconnect"), 1);
    QCOMPARE(relay.server.ActiveConnections(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(reader->received.size(), bulk.size(), 20000);
    QVERIFY(reader->received == bulk);
    stuck->setReading(true);
    QTRY_VERIFY(!stuck->isConnected());
    QVERIFY(stuck->received.size() < bulk.size());
    QVERIFY(stuck->received == bulk.left(stuck->received.size()));
    QVERIFY(relay.largestLocalQueue <= smallLimits().queueCap + largestBlock);
}

// An open bridge left with quiet clients for weeks must sleep; the watch over the clients'
// progress comes back with the next bytes.
void TestSockets::quietBridgeRunsNoTimerYetStillDropsAStuckClient()
{
    ReaderAndStuckClient bridge;
    QVERIFY(bridge.open());
    auto& [panel, relay, reader, stuck] = bridge;
    reader->socket.write("ping");
    QTRY_COMPARE(panel.received(0), QByteArray("ping"));
    panel.send("pong");
    QTRY_COMPARE(reader->received, QByteArray("pong"));
    QTRY_COMPARE(stuck->received, QByteArray("pong"));
    // Whatever was still being watched settles within one stall time.
    QTest::qWait(int(smallLimits().stallTime.count()) * 2);

    {
        TimerEventCounter timers;
        QTest::qWait(1000);
        QCOMPARE(timers.count(), 0);
    }

    stuck->setReading(false);
    const QByteArray bulk = randomBytes(16 * 1024 * 1024);
    panel.send(bulk);
    QTRY_COMPARE(relay.count("ClientDisconnect"), 1);
    QTRY_COMPARE_WITH_TIMEOUT(reader->received.size(), 4 + bulk.size(), 20000);
    QVERIFY(reader->received.mid(4) == bulk);
}

// A client that reads slowly is never dropped for the size of its backlog: once its queue
// is at its cap, the bridge stops reading the panel until the client has drained.
void TestSockets::localClientAtItsCapHoldsThePanelBack()
{
    PatientRelayAndIdleClient bridge;
    QVERIFY(bridge.open());
    auto& [panel, relay, limits, local] = bridge;
    LocalClient& slow = *local;
    TCustomWinSocket* connection = relay.server.Connections(0);

    const QByteArray bulk = randomBytes(32 * 1024 * 1024);
    panel.send(bulk);
    QTRY_VERIFY(connection->queuedBytes() >= limits.queueCap);
    // Held back: the panel still has most of its bytes, though the kernel's buffers towards
    // the client may take a little more now and then.
    QTest::qWait(300);
    QVERIFY(relay.relayedDown.value(connection) < bulk.size() / 2);
    QVERIFY(panel.bytesToWrite(0) > 0);
    QVERIFY(connection->queuedBytes() <= limits.queueCap + largestBlock);

    slow.setReading(true);
    QTRY_COMPARE_WITH_TIMEOUT(slow.received.size(), bulk.size(), 20000);
    QVERIFY(slow.received == bulk);
    QCOMPARE(relay.count("ClientDisconnect"), 0);
}

void TestSockets::serverDeactivationStillSendsQueuedBytes()
{
    PatientRelayAndIdleClient bridge;
    QVERIFY(bridge.open());
    auto& [panel, relay, limits, idle] = bridge;
    LocalClient& local = *idle;
    TCustomWinSocket* connection = relay.server.Connections(0);

    const QByteArray bulk = randomBytes(16 * 1024 * 1024);
    panel.send(bulk);
    QTRY_VERIFY(connection->congested());
    const qint64 relayed = relay.relayedDown.value(connection);
    relay.server.setActive(false);
    QCOMPARE(relay.count("ClientDisconnect"), 0);

    local.setReading(true);
    QTRY_VERIFY(!local.isConnected());
    QCOMPARE(local.received.size(), relayed);
    QVERIFY(local.received == bulk.left(relayed));
}

// A program that must end now (a service told to stop) cannot wait for a client that reads
// nothing: its lingering connection ends at once, and what it did not get is reported.
void TestSockets::lingeringConnectionsEndAtOnceWhenAskedAndReportWhatIsLeft()
{
    PatientRelayAndIdleClient bridge;
    QVERIFY(bridge.open());
    auto& [panel, relay, limits, idle] = bridge;
    LocalClient& local = *idle;
    panel.send(randomBytes(8 * 1024 * 1024));
    QTRY_VERIFY(relay.server.Connections(0)->congested());
    relay.server.setActive(false);
    QVERIFY(SocketLinger::stillDelivering(qApp) >= 1);
    QCOMPARE(relay.notDelivered.value(QStringLiteral("127.0.0.1")), 0);

    SocketLinger::endAll(qApp);
    QCOMPARE(SocketLinger::stillDelivering(qApp), 0);
    QVERIFY(relay.notDelivered.value(QStringLiteral("127.0.0.1")) > 0);
    local.setReading(true);
    QTRY_VERIFY(!local.isConnected());
}

// On loopback a receiver opens its window again only once about 64 KiB are free, so a client
// that takes a few bytes at a time leaves the bridge's acknowledged count standing still for
// much longer than the stall time, while it reads all along. It must be kept; a client beside
// it that takes nothing must still be dropped.
void TestSockets::steadyReaderOfAFewBytesIsNeverTakenForStuck_data()
{
    QTest::addColumn<int>("receiveBuffer");
    QTest::addColumn<qint64>("bytesPerTick");
    QTest::newRow("3 KiB/s, default buffer") << 0 << qint64(768);
    QTest::newRow("256 B/s, 4 KiB buffer") << 4096 << qint64(64);
}

void TestSockets::steadyReaderOfAFewBytesIsNeverTakenForStuck()
{
    QFETCH(int, receiveBuffer);
    QFETCH(qint64, bytesPerTick);
    FlowLimits limits = smallLimits();
    limits.stallTime = 1s;
    PanelAndRelay bridge;
    QVERIFY(bridge.open(limits));
    auto& [panel, relay] = bridge;
    RawClient reader(relay.localPort(), RawClient::Reading::none, receiveBuffer);
    QTimer readerTick;
    connect(&readerTick, &QTimer::timeout, [&] { reader.take(bytesPerTick); });
    readerTick.start(250ms);
    RawClient stuck(relay.localPort(), RawClient::Reading::none, 4 * 1024);
    QTRY_COMPARE(relay.server.ActiveConnections(), 2);

    PatternSource source(panel, 30 * 1024, 100ms);
    QTRY_VERIFY_WITH_TIMEOUT(stuck.endedByBridge(), 10000);
    const qint64 takenThen = reader.received().size();
    QTest::qWait(int(limits.stallTime.count()) * 4);
    QCOMPARE(relay.server.ActiveConnections(), 1);
    QVERIFY(!reader.endedByBridge());
    QVERIFY(reader.received().size() > takenThen);
    QVERIFY(reader.received() == pattern::chunk(0, reader.received().size()));
}

// The panel link is at its cap while clients send their last bytes and end: what cannot be
// queued stays in their sockets until there is room, and every byte reaches the panel.
void TestSockets::endedClientsBytesWaitForRoomAtThePanelLink()
{
    constexpr int clientCount = 20;
    constexpr qint64 payload = 48 * 1024;
    FlowLimits limits = smallLimits();
    limits.queueCap = 256 * 1024;
    limits.stallTime = 60s;
    PanelAndRelay bridge;
    bridge.panel.setReceiveBufferSize(64 * 1024);
    QVERIFY(bridge.open(limits));
    auto& [panel, relay] = bridge;
    panel.setReading(false);

    LocalClient flood(relay.localPort());
    QTRY_COMPARE(relay.server.ActiveConnections(), 1);
    flood.socket.write(QByteArray(2 * 1024 * 1024, '\xff'));
    QTRY_VERIFY(relay.client.Socket()->congested());
    std::vector<std::unique_ptr<RawClient>> enders;
    for (int i = 1; i <= clientCount; ++i) {
        enders.push_back(std::make_unique<RawClient>(relay.localPort(), RawClient::Reading::none));
        QVERIFY(enders.back()->send(QByteArray(payload, char(i))));
        enders.back()->endSending();
    }
    QTest::qWait(1000);
    QVERIFY(relay.client.Socket()->queuedBytes() <= limits.queueCap + limits.quantum);

    panel.setReading(true);
    const qint64 total = 2 * 1024 * 1024 + clientCount * payload;
    QTRY_COMPARE_WITH_TIMEOUT(panel.received(0).size(), total, 20000);
    const QByteArray received = panel.received(0);
    for (int i = 1; i <= clientCount; ++i)
        QCOMPARE(received.count(char(i)), payload);
    QVERIFY(relay.notDelivered.isEmpty());
}

// Clients that never read while the panel streams: the kernel takes for each only a little
// beyond what it could send, on the path that drains a client's queue as on the direct one.
void TestSockets::kernelHoldsLittleForClientsThatNeverRead()
{
    constexpr int clientCount = 20;
    FlowLimits limits;
    limits.stallTime = 60s;
    PanelAndRelay bridge;
    QVERIFY(bridge.open(limits));
    auto& [panel, relay] = bridge;
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < clientCount; ++i)
        clients.push_back(std::make_unique<RawClient>(relay.localPort(), RawClient::Reading::none));
    QTRY_COMPARE(relay.server.ActiveConnections(), clientCount);

    panel.sendEvery(10ms, QByteArray(20000, 'p'));
    QTRY_VERIFY_WITH_TIMEOUT(relay.server.Connections(0)->queuedBytes() > 2 * 1024 * 1024, 20000);
    const QList<qint64> queues = kernelSendQueues(relay.localPort());
    panel.stopSending();
    QCOMPARE(queues.size(), clientCount);
    const qint64 largest = *std::max_element(queues.cbegin(), queues.cend());
    qInfo("the kernel held at most %lld bytes for a client", largest);
    QVERIFY(largest <= 4 * limits.kernelShare);
}

// One client floods a panel that reads 1 MB/s; another's command must not wait behind seconds
// of that flood in the bridge's queues and the kernel's buffers. Toward so slow a panel the
// kernel holds what the panel takes in a few dozen milliseconds, a segment it fills whole and a
// read of the flood's: far less than the megabytes it takes when nothing bounds it.
void TestSockets::commandReachesASlowPanelSoonAfterAFlood()
{
    constexpr qint64 kernelBound = 256 * 1024;
    PanelAndRelay bridge;
    bridge.panel.setReceiveBufferSize(64 * 1024);
    QVERIFY(bridge.open());
    auto& [panel, relay] = bridge;
    LocalClient flood(relay.localPort());
    LocalClient commander(relay.localPort());
    QTRY_COMPARE(relay.server.ActiveConnections(), 2);
    panel.setReadRate(10 * 1024, 10ms);

    flood.socket.write(QByteArray(16 * 1024 * 1024, 'f'));
    QTest::qWait(1500);
    const QList<qint64> towardPanel = kernelSendQueues(panel.port(), PortOf::peer);
    QElapsedTimer sinceCommand;
    commander.socket.write("cmd\n");
    sinceCommand.start();
    QTRY_VERIFY_WITH_TIMEOUT(panel.received(0).contains("cmd\n"), 10000);
    const qint64 delayMs = sinceCommand.elapsed();
    qInfo("the command reached the panel after %lld ms; the kernel held %lld bytes toward it",
          delayMs, towardPanel.value(0, -1));
    QVERIFY(delayMs < 1500);
    QCOMPARE(towardPanel.size(), 1);
    QVERIFY(towardPanel.first() <= kernelBound);
}

// A client that sends a command and ends its sending side has disconnected as far as anyone
// can see at once, yet still gets the answer that comes after.
void TestSockets::halfClosedClientShowsItsDisconnectAtOnceAndStillGetsItsAnswer()
{
    PanelAndRelay bridge;
    QVERIFY(bridge.open());
    auto& [panel, relay] = bridge;
    RawClient scripted(relay.localPort(), RawClient::Reading::collect);
    QTRY_COMPARE(relay.server.ActiveConnections(), 1);

    QVERIFY(scripted.send("cmd"));
    scripted.endSending();
    // Well within the thirty seconds it stays a receiver.
    QTRY_COMPARE_WITH_TIMEOUT(relay.count("ClientDisconnect"), 1, 10000);
    QCOMPARE(relay.server.ActiveConnections(), 0);
    QCOMPARE(panel.received(0), QByteArray("cmd"));

    panel.send("answer");
    QTRY_COMPARE(scripted.received(), QByteArray("answer"));
    QVERIFY(!scripted.peerEnded());
    // No answer can come once the panel link has ended: the client is let go.
    panel.close(0);
    QTRY_VERIFY_WITH_TIMEOUT(scripted.peerEnded(), 10000);
    QCOMPARE(relay.count("ClientDisconnect"), 1);
}

void TestSockets::remoteDeactivationStillSendsQueuedBytes()
{
    StoppedPanelUpload upload;
    QVERIFY(upload.congest());
    PanelServer& panel = upload.panel;
    RelayHarness& relay = upload.relay;
    const QByteArray& bulk = upload.bulk;
    const qint64 relayed = relay.relayedUp();
    relay.client.setActive(false);
    QCOMPARE(relay.events.last(), QStringLiteral("Disconnect"));

    panel.setReading(true);
    QTRY_COMPARE(panel.openCount(), 0);
    QCOMPARE(panel.received(0).size(), relayed);
    QVERIFY(panel.received(0) == bulk.left(relayed));
}

void TestSockets::peerResettingOnTheEndOfStreamLacksNoByte_data()
{
    QTest::addColumn<bool>("panel");
    QTest::newRow("the panel") << true;
    QTest::newRow("a local client") << false;
}

// Nothing was relayed, so nothing can be missing, whatever the kernel still counts of the
// connection's end.
void TestSockets::peerResettingOnTheEndOfStreamLacksNoByte()
{
    QFETCH(bool, panel);
    ResettingPanel resettingPanel;
    const quint16 panelPort = resettingPanel.listen();
    QVERIFY(panelPort != 0);
    RelayHarness relay;
    relay.open(panelPort);
    QTRY_VERIFY(resettingPanel.accept());
    QTRY_VERIFY(relay.client.Active());
    std::unique_ptr<ResettingPeer> client = ResettingPeer::connectTo(relay.localPort());
    QVERIFY(client);
    QTRY_COMPARE(relay.server.ActiveConnections(), 1);
    ResettingPeer& peer = panel ? *resettingPanel.peer : *client;

    const QList<QPointer<SocketLinger>> before = lingeringEnds();
    if (panel)
        relay.client.setActive(false);
    else
        relay.server.setActive(false);
    QList<QPointer<SocketLinger>> lingering = lingeringEnds();
    lingering.removeIf(
        [&before](const QPointer<SocketLinger>& end) { return before.contains(end); });
    QCOMPARE(lingering.size(), 1);
    QTRY_VERIFY(peer.hasReset());
    QTRY_VERIFY(lingering.first().isNull());
    QCOMPARE(relay.notDelivered, (QHash<QString, qint64>{}));
}

// Local clients wait for the panel link; once the component that would make it is gone,
// there is nothing left to wait for.
void TestSockets::localReadingResumesWhenTheRemoteComponentGoes()
{
    TServerSocket server;
    auto remote = std::make_unique<TClientSocket>();
    BridgeFlow flow(&server, remote.get());
    QByteArray read;
    server.OnClientRead = [&read](QObject*, TCustomWinSocket* socket) {
        QByteArray block(socket->ReceiveLength(), Qt::Uninitialized);
        block.truncate(qMax(0, socket->ReceiveBuf(block.data(), int(block.size()))));
        read += block;
    };
    server.setActive(true);
    LocalClient local(quint16(server.LocalPort()));
    QTRY_COMPARE(server.ActiveConnections(), 1);
    local.socket.write("waiting");
    QTest::qWait(100);
    QVERIFY(read.isEmpty());

    remote.reset();
    QTRY_COMPARE(read, QByteArray("waiting"));
}

void TestSockets::acceptingResumesAfterDescriptorsRunOut()
{
    // Sockets of earlier tests still waiting to be deleted would free descriptors midway.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QTest::qWait(100);
    RelayHarness relay;
    relay.server.setActive(true);
    // On loopback the handshake completes inside connectToHost(); the connection then waits
    // in the backlog while every descriptor is taken.
    LocalClient local(relay.localPort());

    rlimit original{};
    ::getrlimit(RLIMIT_NOFILE, &original);
    rlimit lowered = original;
    lowered.rlim_cur = 256;
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    std::vector<std::unique_ptr<Descriptor>> hoard;
    const auto takeEveryDescriptor = [&hoard] {
        for (int fd = ::dup(0); fd >= 0; fd = ::dup(0))
            hoard.push_back(std::make_unique<Descriptor>(fd));
    };
    takeEveryDescriptor();

    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    for (int tick = 0; tick < 10; ++tick) {
        QTest::qWait(50);
        takeEveryDescriptor();
    }
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    const auto cpuMicroseconds = [](const rusage& usage) {
        return qint64(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000 +
               usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
    };
    QCOMPARE(relay.server.ActiveConnections(), 0);
    // Waiting for descriptors must not spin.
    QVERIFY(cpuMicroseconds(after) - cpuMicroseconds(before) < 250000);

    hoard.clear();
    ::setrlimit(RLIMIT_NOFILE, &original);
    QTRY_COMPARE(relay.server.ActiveConnections(), 1);
    QCOMPARE(relay.events, (QStringList{"ClientConnect 127.0.0.1", "Accept 127.0.0.1"}));
}

// A listener handed over by a service manager: its port is the server's, it is served and held
// like the server's own, and it stays bound, open and listening when the server has gone.
void TestSockets::adoptedListenerIsServedAndOutlivesTheServer()
{
    Descriptor listener(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in endpoint{};
    endpoint.sin_family = AF_INET;
    endpoint.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QCOMPARE(::bind(listener.fd, reinterpret_cast<sockaddr*>(&endpoint), sizeof endpoint), 0);
    QCOMPARE(::listen(listener.fd, 16), 0);
    socklen_t length = sizeof endpoint;
    ::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&endpoint), &length);
    const quint16 port = ntohs(endpoint.sin_port);

    {
        RelayHarness relay;
        relay.server.adoptListener(listener.fd);
        QCOMPARE(relay.server.Port(), int(port));
        QCOMPARE(relay.server.ListenAddress(), QHostAddress(QHostAddress::LocalHost));
        relay.server.setPort(port == 40000 ? 40001 : 40000);
        relay.server.setListenAddress(QHostAddress::AnyIPv4);
        QCOMPARE(relay.server.Port(), int(port));
        relay.server.setActive(true);
        QCOMPARE(relay.server.LocalPort(), int(port));
        LocalClient served(port);
        QTRY_COMPARE(relay.server.ActiveConnections(), 1);

        relay.server.holdPort();
        LocalClient refused(port);
        QTRY_COMPARE(refused.socket.state(), QAbstractSocket::UnconnectedState);
        relay.server.setActive(true);
        LocalClient servedAgain(port);
        QTRY_COMPARE(relay.server.ActiveConnections(), 1);
        relay.server.setActive(false);
    }

    int listening = 0;
    length = sizeof listening;
    QCOMPARE(::getsockopt(listener.fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length), 0);
    QCOMPARE(listening, 1);
    QTcpServer other;
    QVERIFY(!other.listen(QHostAddress::LocalHost, port));
    // Nobody serves it now: a client waits in its queue, to be taken by the next server.
    LocalClient waiting(port);
    QTRY_VERIFY(waiting.isConnected());
    RelayHarness next;
    next.server.adoptListener(listener.fd);
    next.server.setActive(true);
    QTRY_COMPARE(next.server.ActiveConnections(), 1);
}

QTEST_GUILESS_MAIN(TestSockets)
#include "tst_sockets.moc"
