#pragma once

// The relay step: one read event gives one block, forwarded before anything is shown or
// logged.
//   upstream:   a local client -> the panel
//   downstream: the panel -> every local client
// The main window reports each block after forwarding it; the test harness records it.

#include "platform/Sockets.h"

#include <QByteArray>
#include <QByteArrayView>

class RelayStep {
public:
    // Reads the block of a local client's read event and sends it to the panel when the
    // remote connection is up. The block stays valid until the next step.
    QByteArrayView forwardUpstream(TCustomWinSocket* local, TClientSocket& remote);
    // Reads the block of the panel's read event and sends it to every local client.
    QByteArrayView forwardDownstream(TClientSocket& remote, TServerSocket& locals);

private:
    // Reads up to waiting bytes.
    QByteArrayView readBlock(TCustomWinSocket* socket, int waiting);

    // Reused for every block that no send queue still holds, so that relaying allocates
    // nothing per read while the clients keep up. A block goes to the clients whole, so that
    // their queues can share it.
    QByteArray m_block;
};
