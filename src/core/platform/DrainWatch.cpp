#include "platform/DrainWatch.h"

void DrainWatch::restart()
{
    m_handedOver = 0;
    m_drained = 0;
    m_endOfStreamCounted = false;
    m_peerUnread = -1;
    m_sinceProgress.start();
}

// Where the system cannot tell what was acknowledged, what the kernel took counts as drained.
void DrainWatch::look(socketos::Handle handle)
{
    qint64 unacknowledged = socketos::unacknowledgedBytes(handle);
    // Only bytes count: an end of stream the peer never acknowledged is no byte it lacks.
    if (m_endOfStreamCounted && unacknowledged > 0)
        --unacknowledged;
    const qint64 drained = m_handedOver - qMax<qint64>(unacknowledged, 0);
    if (drained != m_drained) {
        m_drained = drained;
        // What it holds unread has just grown: the next look starts a new count.
        m_peerUnread = -1;
        m_sinceProgress.start();
        return;
    }
    if (undrained() == 0) {
        m_sinceProgress.start();
        return;
    }
    // Asked only while the acknowledgements stand still, which for a reader that keeps up is
    // seldom.
    const qint64 peerUnread = socketos::peerUnreadBytes(handle);
    if (peerUnread >= 0 && m_peerUnread >= 0 && peerUnread < m_peerUnread)
        m_sinceProgress.start();
    m_peerUnread = peerUnread;
}
