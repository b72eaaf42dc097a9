#pragma once

// The flow policy of the bridge, whose topology it encodes: one remote connection to the
// panel, many local clients.
//   upstream:   the local connections are read only while the remote connection is
//               established and not congested; bytes a local client sends meanwhile wait
//               in the kernel, which slows the client, and are delivered once it may go on.
//               A client that ended its stream meanwhile is still read to its end while the
//               remote connection's queue has room for its bytes, so that it gives its
//               descriptor back; the rest of it waits in its socket until there is room.
//   downstream: the remote connection is read only while no local queue is at its cap and
//               all of them together are under the budget.
// Congested means, for the panel link, a send queue above FlowLimits::highWater until it
// falls to a quarter. FlowLimits (Sockets.h) states the numbers and why.
//
// It works through the components' public flow interface only: it watches their signals
// and pauses or resumes their reading. Without a policy each component still queues what
// it cannot send at once (and drops a local client that stops draining), but never pauses
// its reading. One policy per pair of components.

#include "platform/Sockets.h"

#include <QObject>
#include <QPointer>

class BridgeFlow : public QObject {
    Q_OBJECT
public:
    // Either component may go first; the one that stays then reads freely.
    BridgeFlow(TServerSocket* local, TClientSocket* remote, QObject* parent = nullptr);

private:
    // endedLocal: local clients that ended their stream while reading was paused.
    enum class Side { local, endedLocal, remote };

    bool mayRead(Side side) const;
    void update();

    QPointer<TServerSocket> m_local;
    QPointer<TClientSocket> m_remote;
};
