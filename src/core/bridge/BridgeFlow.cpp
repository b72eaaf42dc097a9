#include "bridge/BridgeFlow.h"

BridgeFlow::BridgeFlow(TServerSocket* local, TClientSocket* remote, QObject* parent)
    : QObject(parent)
    , m_local(local)
    , m_remote(remote)
{
    connect(local, &TServerSocket::congestionChanged, this, &BridgeFlow::update);
    connect(remote, &TClientSocket::activeChanged, this, &BridgeFlow::update);
    // Clients that ended their sending side wait for answers only while a panel can give them.
    connect(remote, &TClientSocket::activeChanged, this, [this] {
        if (m_local && m_remote && !m_remote->Active())
            m_local->releaseReceivers();
    });
    connect(remote, &TClientSocket::congestionChanged, this, &BridgeFlow::update);
    for (QObject* component : {static_cast<QObject*>(local), static_cast<QObject*>(remote)})
        connect(component, &QObject::destroyed, this, &BridgeFlow::update);
    local->setEndedClientsMayRead(
        [flow = QPointer<BridgeFlow>(this)] { return !flow || flow->mayRead(Side::endedLocal); });
    update();
}

// The one place that decides whether a side of the bridge may be read. A side whose
// counterpart is gone has nobody to wait for.
bool BridgeFlow::mayRead(Side side) const
{
    if (!m_local || !m_remote)
        return true;
    switch (side) {
    case Side::local:
        return m_remote->Active() && !m_remote->Socket()->congested();
    case Side::endedLocal:
        return m_remote->room() > 0;
    case Side::remote:
        return !m_local->congested();
    }
    return true;
}

void BridgeFlow::update()
{
    if (m_local)
        m_local->setReadingPaused(!mayRead(Side::local));
    if (m_remote)
        m_remote->setReadingPaused(!mayRead(Side::remote));
}
