#include "bridge/BridgeSession.h"

#include "traffic/TrafficLog.h"

#include <utility>

BridgeSession::BridgeSession(std::function<void(const RelayEvent&)> events, Threading threading,
                             std::shared_ptr<TrafficLines> lines)
    : m_report(std::move(events))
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
        Relay::Owner owner{[this](RelayEvent event) { report(std::move(event)); },
                           [this] { wakeOwner(); }, bool(m_thread)};
        m_relay = std::make_unique<Relay>(std::move(owner), std::move(lines));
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

void BridgeSession::setClientRules(const ClientRules& rules)
{
    onRelayThread([&] { m_relay->setClientRules(rules); });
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

void BridgeSession::startRecording(int handle)
{
    onRelayThread([&] { m_relay->startRecording(handle); });
}

int BridgeSession::stopRecording()
{
    return onRelayThread([this] { return m_relay->stopRecording(); });
}

void BridgeSession::adoptListener(socketos::Handle listener)
{
    onRelayThread([&] { m_relay->LocalServer.adoptListener(listener); });
    m_localPort = onRelayThread([this] { return m_relay->LocalServer.Port(); });
    m_listenAddress = onRelayThread([this] { return m_relay->LocalServer.ListenAddress(); });
}

void BridgeSession::startHeartbeat(std::chrono::milliseconds interval, std::function<void()> beat)
{
    onRelayThread([&] { m_relay->startHeartbeat(interval, std::move(beat)); });
}

int BridgeSession::lingeringConnections() const
{
    return onRelayThread([this] { return m_relay->lingeringConnections(); });
}

void BridgeSession::endLingering()
{
    control([this] { m_relay->endLingering(); });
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

TrafficCounts BridgeSession::trafficCounts() const
{
    return onRelayThread([this] { return m_relay->trafficCounts(); });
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
void BridgeSession::report(RelayEvent event)
{
    if (!m_thread) {
        m_report(event);
        return;
    }
    const bool block = event.kind == RelayEvent::Kind::block;
    const auto isBlock = [](const QueuedEvent& queued) {
        return queued.event.kind == RelayEvent::Kind::block;
    };
    bool wasEmpty = false;
    {
        const QMutexLocker locker(&m_queueLock);
        wasEmpty = m_queue.empty();
        auto merged = m_queue.rbegin();
        while (block && merged != m_queue.rend() && isBlock(*merged) &&
               merged->event.direction != event.direction)
            ++merged;
        if (block && merged != m_queue.rend() && isBlock(*merged))
            merged->event.value = event.value;
        else
            m_queue.push_back({std::move(event), ++m_eventsQueued});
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
        std::optional<RelayEvent> next;
        {
            const QMutexLocker locker(&m_queueLock);
            if (m_queue.empty() || m_queue.front().number > last)
                return;
            next.emplace(std::move(m_queue.front().event));
            m_queue.pop_front();
        }
        m_report(*next);
    }
}
