/*
 * Links two socket components so that a backlog on one side pauses reading on the other.
 * Construction takes both components over from earlier links, update() recomputes both pauses from
 * the current state, and forget() unlinks one side.
 */
#include "platform/BridgeFlow.h"

BridgeFlow::BridgeFlow(TServerSocket* local, TClientSocket* remote, QObject* parent)
    : QObject(parent)
    , m_local(local)
    , m_remote(remote)
{
    // An earlier link may hold either component or both; forget() ignores one it does not hold, so
    // both calls can be made.
    for (BridgeFlow* previous : {local->m_flow, remote->m_flow}) {
        if (previous && previous != this) {
            previous->forget(local);
            previous->forget(remote);
        }
    }
    local->m_flow = this;
    remote->m_flow = this;
    update();
}

BridgeFlow::~BridgeFlow()
{
    forget(m_local);
    forget(m_remote);
}

void BridgeFlow::update()
{
    if (!m_local || !m_remote)
        return;
    m_local->setReadingPaused(!m_remote->Active() || m_remote->Socket()->congested());
    m_remote->setReadingPaused(m_local->m_congestedConnections > 0);
}

// Whichever side stays reads freely again.
void BridgeFlow::forget(const QObject* component)
{
    if (!component)
        return;
    if (component == m_local) {
        m_local->m_flow = nullptr;
        m_local = nullptr;
        if (m_remote)
            m_remote->setReadingPaused(false);
    } else if (component == m_remote) {
        m_remote->m_flow = nullptr;
        m_remote = nullptr;
        if (m_local)
            m_local->setReadingPaused(false);
    }
}
