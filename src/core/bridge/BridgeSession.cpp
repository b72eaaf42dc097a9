#include "bridge/BridgeSession.h"

#include "app/SharedTables.h"
#include "bridge/BridgeFlow.h"
#include "bridge/RelayStep.h"
#include "platform/SocketLinger.h"
#include "traffic/LogRecorder.h"
#include "traffic/MonitorLine.h"
#include "traffic/TrafficLines.h"
#include "traffic/TrafficLog.h"

#include <QTimer>
#include <algorithm>
#include <chrono>
#include <utility>

namespace {
constexpr std::chrono::milliseconds ownerWakeInterval{16};
} // namespace

// The sockets and what relays between them; lives on the relay thread.
class BridgeSession::Relay {
    // Connections closed on the relay thread linger there, and end with the session: declared
    // first, it outlives the sockets, whose own ends may still start lingering connections.
    struct LingeringOwner {
        explicit LingeringOwner(bool ownThread)
            : onOwnThread(ownThread)
        {
            if (onOwnThread)
                SocketLinger::setOwnerOnThisThread(&owner);
        }
        ~LingeringOwner()
        {
            if (onOwnThread)
                SocketLinger::setOwnerOnThisThread(nullptr);
        }
        bool onOwnThread;
        QObject owner;
    } m_lingering;

public:
    Relay(BridgeSession& session, std::shared_ptr<TrafficLines> lines)
        : m_lingering(bool(session.m_thread))
        , m_session(session)
        , m_lines(std::move(lines))
    {
        LocalServer.OnClientRead = [this](QObject*, TCustomWinSocket* socket) {
            LocalDataArrived(socket);
        };
        LocalServer.OnClientError = [this](QObject*, TCustomWinSocket*, TErrorEvent event,
                                           int& code) {
            failed(BridgeEvents::Side::local, event, code);
        };
        LocalServer.OnClientConnect = [this](QObject*, TCustomWinSocket* socket) {
            m_session.report(Event(Event::Kind::clientConnected, socket->RemoteAddress()));
        };
        LocalServer.OnClientDisconnect = [this](QObject*, TCustomWinSocket*) {
            m_session.report(Event(Event::Kind::clientDisconnected));
        };
        LocalServer.OnAccept = [this](QObject*, TCustomWinSocket* socket) {
            m_session.report(Event(Event::Kind::clientAccepted, socket->RemoteAddress()));
        };
        RemoteClient.OnRead = [this](QObject*, TCustomWinSocket*) {
            RemoteDataArrived();
        };
        RemoteClient.OnError = [this](QObject*, TCustomWinSocket*, TErrorEvent event, int& code) {
            failed(BridgeEvents::Side::remote, event, code);
        };
        RemoteClient.OnConnect = [this](QObject*, TCustomWinSocket*) {
            m_session.report(Event(Event::Kind::connected));
        };
        RemoteClient.OnDisconnect = [this](QObject*, TCustomWinSocket*) {
            if (std::exchange(m_linkFailing, false) && m_session.m_thread) {
                m_linkEndHeld = true;
                return;
            }
            m_session.report(Event(Event::Kind::disconnected));
        };
        RemoteClient.OnLookup = [this](QObject*, TCustomWinSocket*) {
            m_session.report(Event(Event::Kind::lookup));
        };
        m_ownerWake.setSingleShot(true);
        m_ownerWake.setInterval(ownerWakeInterval);
        QObject::connect(&m_ownerWake, &QTimer::timeout, &m_ownerWake,
                         [this] { m_session.wakeOwner(); });
        QObject::connect(&LocalServer, &TServerSocket::undelivered, &LocalServer,
                         [this](const QString& peer, qint64 bytes) { undelivered(peer, bytes); });
        QObject::connect(&RemoteClient, &TClientSocket::undelivered, &RemoteClient,
                         [this](const QString& peer, qint64 bytes) { undelivered(peer, bytes); });
    }

    TServerSocket LocalServer;
    TClientSocket RemoteClient;

    // A failed panel link ends itself right after its error is raised. A handler on the
    // sockets' own thread deactivates the link inside the error and sees that end as its own
    // deactivation's; an owner on another thread can only do so later, so the end is held for
    // its deactivation, which then reports it as a single-threaded one would.
    void activatePanelLink()
    {
        m_linkFailing = false;
        reportHeldLinkEnd();
        RemoteClient.setActive(true);
    }
    void deactivatePanelLink()
    {
        m_linkFailing = false;
        RemoteClient.setActive(false);
        reportHeldLinkEnd();
    }

    // Blocks come by the thousand a second, and the owner shows only the last one's size: it
    // is woken for them at most once a frame, not for each.
    void wakeOwnerSoon()
    {
        if (!m_ownerWake.isActive())
            m_ownerWake.start();
    }

    qint64 queuedBytes() const
    {
        qint64 total = RemoteClient.Socket()->queuedBytes();
        for (int i = 0; i < LocalServer.ActiveConnections(); ++i)
            total += LocalServer.Connections(i)->queuedBytes();
        return total;
    }

private:
    void LocalDataArrived(TCustomWinSocket* socket)
    {
        const RelayStep::Upstream relayed = m_step.forwardUpstream(socket, RemoteClient);
        record(clientPrefix(socket->RemoteAddress()), m_step.lastBlock());
        Event event(Event::Kind::block);
        event.block = {BridgeEvents::Direction::upstream, relayed.block.size(),
                       relayed.notForwarded, RemoteClient.Socket()->queuedBytes()};
        m_session.report(std::move(event));
        if (relayed.notForwarded > 0)
            undelivered(RemoteClient.Address(), relayed.notForwarded);
    }

    void RemoteDataArrived()
    {
        const QByteArrayView block = m_step.forwardDownstream(RemoteClient, LocalServer);
        record(QStringLiteral("RX:"), m_step.lastBlock());
        qint64 largestQueue = 0;
        for (int i = 0; i < LocalServer.ActiveConnections(); ++i)
            largestQueue = std::max(largestQueue, LocalServer.Connections(i)->queuedBytes());
        Event event(Event::Kind::block);
        event.block = {BridgeEvents::Direction::downstream, block.size(), 0, largestQueue};
        m_session.report(std::move(event));
    }

    // The window's handlers clear the code as they close the bridge: the session does it at
    // once, since they run later.
    void failed(BridgeEvents::Side side, TErrorEvent error, int& code)
    {
        if (side == BridgeEvents::Side::remote)
            m_linkFailing = true;
        Event event(Event::Kind::error);
        event.side = side;
        event.error = error;
        event.code = code;
        m_session.report(std::move(event));
        code = 0;
    }

    // Bytes that reached neither the peer nor its kernel are never dropped unseen: a line in
    // the pane and a record of their own in the log say how many.
    void undelivered(const QString& peer, qint64 bytes)
    {
        const QByteArray note = UndeliveredNote(peer.toLatin1(), bytes);
        if (m_lines)
            m_lines->addBlock(QString::fromLatin1(note), {});
        if (recorder.recording())
            recorder.recordNote(UndeliveredRecordType, note);
        Event event(Event::Kind::undelivered, peer);
        event.bytes = bytes;
        m_session.report(std::move(event));
    }

    void record(const QString& prefix, const QByteArray& block)
    {
        if (m_lines)
            m_lines->addBlock(prefix, block);
        if (recorder.recording())
            recorder.recordBlock(prefix, block);
    }

    // Told on the recorder's thread; reported from the relay's, as everything else.
    void recordingFailed(const LogFailure& failure)
    {
        QMetaObject::invokeMethod(
            &m_ownerWake,
            [this, failure] {
                m_session.report(Event(Event::Kind::recordingFailed, failure.file, failure.reason));
            },
            Qt::QueuedConnection);
    }

    // Traffic mostly comes from the client that sent last: its prefix is built once.
    const QString& clientPrefix(const QString& address)
    {
        if (address != m_lastClientAddress || m_lastClientPrefix.isEmpty()) {
            m_lastClientAddress = address;
            m_lastClientPrefix = address + QStringLiteral(": ");
        }
        return m_lastClientPrefix;
    }

    void reportHeldLinkEnd()
    {
        if (std::exchange(m_linkEndHeld, false))
            m_session.report(Event(Event::Kind::disconnected));
    }

    BridgeSession& m_session;
    std::shared_ptr<TrafficLines> m_lines;
    bool m_linkFailing = false;
    bool m_linkEndHeld = false;
    QTimer m_ownerWake;

public:
    LogRecorder recorder{[this](const LogFailure& failure) {
        recordingFailed(failure);
    }};
    // Couples the two directions so that neither side buffers without bound.
    BridgeFlow m_flow{&LocalServer, &RemoteClient};
    RelayStep m_step;
    QString m_lastClientAddress;
    QString m_lastClientPrefix;
};

BridgeSession::BridgeSession(BridgeEvents& events, Threading threading,
                             std::shared_ptr<TrafficLines> lines)
    : m_events(events)
{
    if (threading == Threading::ownThread) {
        m_thread = std::make_unique<QThread>();
        m_thread->setObjectName(QStringLiteral("relay"));
        m_relayContext = std::make_unique<QObject>();
        m_relayContext->moveToThread(m_thread.get());
        m_thread->start();
    }
    // Made on the relay thread, so that the sockets, their notifiers and timers belong to it.
    onRelayThread([&] {
        m_relay = std::make_unique<Relay>(*this, std::move(lines));
        m_relay->LocalServer.setPort(m_localPort);
    });
}

BridgeSession::~BridgeSession()
{
    onRelayThread([this] { m_relay.reset(); });
    if (m_thread) {
        m_thread->quit();
        m_thread->wait();
    }
}

void BridgeSession::setLocalPort(int port)
{
    m_localPort = onRelayThread([&] {
        m_relay->LocalServer.setPort(port);
        return m_relay->LocalServer.Port();
    });
}

void BridgeSession::setListenAddress(const QHostAddress& address)
{
    m_listenAddress = onRelayThread([&] {
        m_relay->LocalServer.setListenAddress(address);
        return m_relay->LocalServer.ListenAddress();
    });
}

void BridgeSession::setPanelAddress(const QString& address)
{
    m_panelAddress = onRelayThread([&] {
        m_relay->RemoteClient.setAddress(address);
        return m_relay->RemoteClient.Address();
    });
}

void BridgeSession::setPanelHost(const QString& host)
{
    m_panelHost = onRelayThread([&] {
        m_relay->RemoteClient.setHost(host);
        return m_relay->RemoteClient.Host();
    });
}

void BridgeSession::setPanelPort(int port)
{
    m_panelPort = onRelayThread([&] {
        m_relay->RemoteClient.setPort(port);
        return m_relay->RemoteClient.Port();
    });
}

void BridgeSession::setFlowLimits(const FlowLimits& limits)
{
    onRelayThread([&] {
        m_relay->LocalServer.setFlowLimits(limits);
        m_relay->RemoteClient.setFlowLimits(limits);
    });
}

void BridgeSession::setConnectTimeout(std::chrono::milliseconds timeout)
{
    onRelayThread([&] { m_relay->RemoteClient.setConnectTimeout(timeout); });
}

void BridgeSession::setKeepAlive(const KeepAlive& keepAlive)
{
    onRelayThread([&] { m_relay->RemoteClient.setKeepAlive(keepAlive); });
}

void BridgeSession::listen()
{
    control([this] { m_relay->LocalServer.setActive(true); });
}

void BridgeSession::stopListening()
{
    control([this] { m_relay->LocalServer.setActive(false); });
}

void BridgeSession::holdPort()
{
    control([this] { m_relay->LocalServer.holdPort(); });
}

// What the activation raised before it failed is reported all the same.
void BridgeSession::connectPanel()
{
    control([this] { m_relay->activatePanelLink(); });
}

void BridgeSession::disconnectPanel()
{
    control([this] { m_relay->deactivatePanelLink(); });
}

void BridgeSession::setRecording(bool recording)
{
    onRelayThread([&] {
        if (recording)
            m_relay->recorder.start();
        else
            m_relay->recorder.stop();
    });
}

bool BridgeSession::listening() const
{
    return onRelayThread([this] { return m_relay->LocalServer.Active(); });
}

int BridgeSession::listenPort() const
{
    return onRelayThread([this] { return m_relay->LocalServer.LocalPort(); });
}

int BridgeSession::clientCount() const
{
    return onRelayThread([this] { return m_relay->LocalServer.ActiveConnections(); });
}

bool BridgeSession::panelLinkUp() const
{
    return onRelayThread([this] { return m_relay->RemoteClient.Active(); });
}

bool BridgeSession::panelLinkCongested() const
{
    return onRelayThread([this] { return m_relay->RemoteClient.Socket()->congested(); });
}

qint64 BridgeSession::queuedBytes() const
{
    return onRelayThread([this] { return m_relay->queuedBytes(); });
}

TServerSocket& BridgeSession::localServer()
{
    Q_ASSERT(!m_thread);
    return m_relay->LocalServer;
}

TClientSocket& BridgeSession::remoteClient()
{
    Q_ASSERT(!m_thread);
    return m_relay->RemoteClient;
}

// What waits for the owner stays small however long it does not look: a block's report is
// merged into the last one of its direction unless something else was reported after it, so
// that the queue holds at most one report of each direction behind the last other event.
void BridgeSession::report(Event event)
{
    if (!m_thread) {
        dispatch(event);
        return;
    }
    const bool block = event.kind == Event::Kind::block;
    bool wasEmpty = false;
    {
        const QMutexLocker locker(&m_queueLock);
        wasEmpty = m_queue.empty();
        auto merged = m_queue.rbegin();
        while (block && merged != m_queue.rend() && merged->kind == Event::Kind::block &&
               merged->block.direction != event.block.direction)
            ++merged;
        if (block && merged != m_queue.rend() && merged->kind == Event::Kind::block) {
            BridgeEvents::Block& into = merged->block;
            into.size = event.block.size;
            into.notForwarded += event.block.notForwarded;
            into.largestQueue = std::max(into.largestQueue, event.block.largestQueue);
        } else {
            event.number = ++m_eventsQueued;
            m_queue.push_back(std::move(event));
        }
    }
    if (!wasEmpty)
        return;
    if (block)
        m_relay->wakeOwnerSoon();
    else
        wakeOwner();
}

void BridgeSession::wakeOwner()
{
    QMetaObject::invokeMethod(
        this, [this] { deliverEvents(); }, Qt::QueuedConnection);
}

void BridgeSession::deliverEvents(quint64 last)
{
    if (!m_thread)
        return;
    for (;;) {
        std::optional<Event> next;
        {
            const QMutexLocker locker(&m_queueLock);
            if (m_queue.empty() || m_queue.front().number > last)
                return;
            next.emplace(std::move(m_queue.front()));
            m_queue.pop_front();
        }
        dispatch(*next);
    }
}

void BridgeSession::dispatch(const Event& event)
{
    switch (event.kind) {
    case Event::Kind::clientAccepted:
        m_events.localClientAccepted(event.text);
        return;
    case Event::Kind::clientConnected:
        m_events.localClientConnected(event.text);
        return;
    case Event::Kind::clientDisconnected:
        m_events.localClientDisconnected();
        return;
    case Event::Kind::lookup:
        m_events.panelLookup();
        return;
    case Event::Kind::connected:
        m_events.panelConnected();
        emit panelConnected();
        return;
    case Event::Kind::disconnected:
        m_events.panelDisconnected();
        return;
    case Event::Kind::error:
        m_events.socketError(event.side, event.error, event.code);
        return;
    case Event::Kind::block:
        m_events.blockRelayed(event.block);
        return;
    case Event::Kind::undelivered:
        m_events.undelivered(event.text, event.bytes);
        return;
    case Event::Kind::recordingFailed:
        m_events.recordingFailed({event.text, event.reason});
        return;
    }
}
