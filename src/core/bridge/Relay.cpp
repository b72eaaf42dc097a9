#include "bridge/Relay.h"

#include "platform/SocketLinger.h"
#include "traffic/MonitorLine.h"
#include "traffic/TrafficLines.h"
#include "traffic/TrafficLog.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <chrono>
#include <utility>

namespace {
constexpr std::chrono::milliseconds ownerWakeInterval{16};
} // namespace

Relay::LingeringOwner::LingeringOwner(bool onOtherThread)
    : onOwnThread(onOtherThread)
{
    if (onOwnThread)
        SocketLinger::setOwnerOnThisThread(&owner);
}

Relay::LingeringOwner::~LingeringOwner()
{
    if (onOwnThread)
        SocketLinger::setOwnerOnThisThread(nullptr);
}

Relay::Relay(Owner owner, std::shared_ptr<TrafficLines> lines)
    : lingering(owner.onOtherThread)
    , m_owner(std::move(owner))
    , m_lines(std::move(lines))
    , m_recorder([this](const LogFailure& failure) { reportRecordingFailed(failure); },
                 [this](const QString& file) { reportRecordingReplaced(file); })
{
    using Kind = RelayEvent::Kind;
    LocalServer.OnClientRead = [this](QObject*, TCustomWinSocket* socket) {
        forwardUpstream(socket);
    };
    LocalServer.OnClientError = [this](QObject*, TCustomWinSocket*, TErrorEvent event, int& code) {
        failed(RelayEvent::Side::local, event, code);
    };
    LocalServer.OnClientConnect = [this](QObject*, TCustomWinSocket* socket) {
        m_owner.report(RelayEvent(Kind::clientConnected, socket->RemoteAddress()));
    };
    LocalServer.OnClientDisconnect = [this](QObject*, TCustomWinSocket* socket) {
        m_owner.report(RelayEvent(Kind::clientDisconnected, socket->RemoteAddress()));
    };
    LocalServer.OnAccept = [this](QObject*, TCustomWinSocket* socket) {
        m_owner.report(RelayEvent(Kind::clientAccepted, socket->RemoteAddress()));
    };
    RemoteClient.OnRead = [this](QObject*, TCustomWinSocket*) {
        forwardDownstream();
    };
    RemoteClient.OnError = [this](QObject*, TCustomWinSocket*, TErrorEvent event, int& code) {
        failed(RelayEvent::Side::remote, event, code);
    };
    RemoteClient.OnConnect = [this](QObject*, TCustomWinSocket*) {
        m_owner.report(RelayEvent(Kind::connected));
    };
    RemoteClient.OnDisconnect = [this](QObject*, TCustomWinSocket*) {
        if (std::exchange(m_linkFailing, false) && m_owner.onOtherThread) {
            m_linkEndHeld = true;
            return;
        }
        m_owner.report(RelayEvent(Kind::disconnected));
    };
    RemoteClient.OnLookup = [this](QObject*, TCustomWinSocket*) {
        m_owner.report(RelayEvent(Kind::lookup));
    };
    m_ownerWake.setSingleShot(true);
    m_ownerWake.setInterval(ownerWakeInterval);
    QObject::connect(&m_ownerWake, &QTimer::timeout, &m_ownerWake,
                     [this] { m_owner.blocksWaiting(); });
    QObject::connect(&LocalServer, &TServerSocket::undelivered, &LocalServer,
                     [this](const QString& peer, qint64 bytes) { undelivered(peer, bytes); });
    QObject::connect(&RemoteClient, &TClientSocket::undelivered, &RemoteClient,
                     [this](const QString& peer, qint64 bytes) { undelivered(peer, bytes); });
    m_refusalsDue.setSingleShot(true);
    QObject::connect(&m_refusalsDue, &QTimer::timeout, &m_refusalsDue,
                     [this] { reportDueRefusals(); });
}

void Relay::activatePanelLink()
{
    m_linkFailing = false;
    reportHeldLinkEnd();
    RemoteClient.setActive(true);
}

void Relay::deactivatePanelLink()
{
    m_linkFailing = false;
    RemoteClient.setActive(false);
    reportHeldLinkEnd();
}

void Relay::startRecording(int handle)
{
    m_recorder.start(handle);
}

int Relay::stopRecording()
{
    return m_recorder.stop();
}

bool Relay::recording() const
{
    return m_recorder.recording();
}

void Relay::setClientRules(ClientRules rules)
{
    m_clientRules = std::move(rules);
    if (m_clientRules.admitEveryone())
        LocalServer.setAdmission({});
    else
        LocalServer.setAdmission(
            [this](const QString& peer, int connected) { return admits(peer, connected); });
}

qint64 Relay::queuedBytes() const
{
    qint64 total = RemoteClient.Socket()->queuedBytes();
    for (int i = 0; i < LocalServer.ActiveConnections(); ++i)
        total += LocalServer.Connections(i)->queuedBytes();
    return total;
}

void Relay::wakeOwnerSoon()
{
    if (!m_ownerWake.isActive())
        m_ownerWake.start();
}

void Relay::forwardUpstream(TCustomWinSocket* socket)
{
    const RelayStep::Upstream relayed = m_step.forwardUpstream(
        socket, RemoteClient,
        m_recorder.recording() ? RelayStep::largestRecordedBlock : RelayStep::largestBlock);
    m_counts.bytesUp += quint64(relayed.block.size() - relayed.notForwarded);
    ++m_counts.blocksUp;
    record(clientPrefix(socket->RemoteAddress()), m_step.lastBlock());
    reportBlock(RelayEvent::Direction::upstream, relayed.block.size());
    if (relayed.notForwarded > 0)
        undelivered(RemoteClient.Address(), relayed.notForwarded);
}

void Relay::forwardDownstream()
{
    const QByteArrayView block = m_step.forwardDownstream(RemoteClient, LocalServer);
    m_counts.bytesDown += quint64(block.size());
    ++m_counts.blocksDown;
    record(QStringLiteral("RX:"), m_step.lastBlock());
    reportBlock(RelayEvent::Direction::downstream, block.size());
}

void Relay::reportBlock(RelayEvent::Direction direction, qsizetype size)
{
    RelayEvent event(RelayEvent::Kind::block);
    event.direction = direction;
    event.value = size;
    m_owner.report(std::move(event));
}

void Relay::failed(RelayEvent::Side side, TErrorEvent error, int& code)
{
    if (side == RelayEvent::Side::remote)
        m_linkFailing = true;
    RelayEvent event(RelayEvent::Kind::error);
    event.side = side;
    event.error = error;
    event.value = code;
    m_owner.report(std::move(event));
    code = 0;
}

// Bytes that reached neither the peer nor its kernel are never dropped unseen: a line in the
// pane and a record of their own in the log say how many.
void Relay::undelivered(const QString& peer, qint64 bytes)
{
    if (m_lines)
        m_lines->addUndelivered(peer, bytes);
    // The log's note keeps one form whatever the language, for the tools that read it.
    if (m_recorder.recording())
        m_recorder.recordNote(UndeliveredRecordType, UndeliveredNote(peer.toLatin1(), bytes));
    RelayEvent event(RelayEvent::Kind::undelivered, peer);
    event.value = bytes;
    m_owner.report(std::move(event));
}

bool Relay::admits(const QString& peer, int connected)
{
    bool isIPv4 = false;
    const quint32 address = QHostAddress(peer).toIPv4Address(&isIPv4);
    const std::optional<ClientRefusal> refusal =
        m_clientRules.refusal(isIPv4 ? std::optional(address) : std::nullopt, connected);
    if (!refusal)
        return true;
    const auto now = RefusalReports::Clock::now();
    if (const auto report = m_refusals.refused(peer, *refusal, now))
        reportRefused(*report);
    if (!m_refusalsDue.isActive())
        scheduleDueRefusals(now);
    return false;
}

// A refused client is seen, as bytes that were not delivered are: a line in the pane and a
// record of its own in the log.
void Relay::reportRefused(const RefusalReports::Report& report)
{
    if (m_lines)
        m_lines->addRefused(report.address, report.reason, report.count);
    if (m_recorder.recording())
        m_recorder.recordNote(
            RefusedRecordType,
            RefusalWords().note(report.address, report.reason, report.count).toLatin1());
    RelayEvent event(RelayEvent::Kind::clientRefused, report.address);
    event.refusal = report.reason;
    event.value = qint64(report.count);
    m_owner.report(std::move(event));
}

void Relay::reportDueRefusals()
{
    const auto now = RefusalReports::Clock::now();
    for (const RefusalReports::Report& report : m_refusals.due(now))
        reportRefused(report);
    scheduleDueRefusals(now);
}

void Relay::scheduleDueRefusals(RefusalReports::Clock::time_point now)
{
    if (const auto next = m_refusals.nextDue())
        m_refusalsDue.start(std::chrono::ceil<std::chrono::milliseconds>(*next - now));
}

void Relay::record(const QString& prefix, const QByteArray& block)
{
    if (m_lines)
        m_lines->addBlock(prefix, block);
    if (m_recorder.recording())
        m_recorder.recordBlock(prefix, block);
}

// Told on the recorder's thread; noted in the pane and reported from the relay's, as
// everything else.
void Relay::reportRecordingFailed(const LogFailure& failure)
{
    QMetaObject::invokeMethod(
        &m_ownerWake,
        [this, failure] {
            if (m_lines)
                m_lines->addBlock(QStringLiteral("Recording stopped: %1 (records not written: %2)")
                                      .arg(failure.reason)
                                      .arg(failure.lostRecords),
                                  {});
            RelayEvent event(RelayEvent::Kind::recordingFailed, failure.file, failure.reason);
            event.value = failure.lostRecords;
            m_owner.report(std::move(event));
        },
        Qt::QueuedConnection);
}

void Relay::reportRecordingReplaced(const QString& file)
{
    QMetaObject::invokeMethod(
        &m_ownerWake,
        [this, file] { m_owner.report(RelayEvent(RelayEvent::Kind::recordingReplaced, file)); },
        Qt::QueuedConnection);
}

// Traffic mostly comes from the client that sent last: its prefix is built once.
const QString& Relay::clientPrefix(const QString& address)
{
    if (address != m_lastClientAddress || m_lastClientPrefix.isEmpty()) {
        m_lastClientAddress = address;
        m_lastClientPrefix = address + QStringLiteral(": ");
    }
    return m_lastClientPrefix;
}

void Relay::reportHeldLinkEnd()
{
    if (std::exchange(m_linkEndHeld, false))
        m_owner.report(RelayEvent(RelayEvent::Kind::disconnected));
}

QObject* Relay::lingeringOwner()
{
    return lingering.onOwnThread ? &lingering.owner : QCoreApplication::instance();
}

int Relay::lingeringConnections()
{
    return SocketLinger::stillDelivering(lingeringOwner());
}

void Relay::endLingering()
{
    SocketLinger::endAll(lingeringOwner());
}

void Relay::startHeartbeat(std::chrono::milliseconds interval, std::function<void()> beat)
{
    QObject::disconnect(&m_heartbeat, nullptr, nullptr, nullptr);
    QObject::connect(&m_heartbeat, &QTimer::timeout, std::move(beat));
    m_heartbeat.start(interval);
}
