#pragma once

// Couples the flow control of the two socket components of the bridge:
//   upstream:   the local connections are read only while the remote connection is
//               established and not congested; bytes a local client sends meanwhile wait
//               in the kernel, which slows the client, and are delivered once it may go on.
//   downstream: the remote connection is read only while no local connection is congested.
// Congested means a send queue above FlowLimits::highWater, until it falls to a quarter.
//
// Without a link each component still queues what it cannot send at once (and drops a
// local client that stops reading), but never pauses its reading.

#include "platform/Sockets.h"

#include <QObject>

class BridgeFlow : public QObject {
    Q_OBJECT
public:
    // Both components must outlive the link or tell it they go (their destructors do).
    BridgeFlow(TServerSocket* local, TClientSocket* remote, QObject* parent = nullptr);
    ~BridgeFlow() override;

private:
    friend class TServerSocket;
    friend class TClientSocket;

    void update();
    void forget(const QObject* component);

    TServerSocket* m_local;
    TClientSocket* m_remote;
};
