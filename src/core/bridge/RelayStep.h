#pragma once

// The relay step: one read event gives one block, forwarded before anything is shown or
// logged.
//   upstream:   a local client -> the panel
//   downstream: the panel -> every local client
// The relay records and reports each block after forwarding it.

#include "platform/Sockets.h"

#include <QByteArray>
#include <QByteArrayView>

class RelayStep {
public:
    struct Upstream {
        // Valid until the next step.
        QByteArrayView block;
        // The bytes of it that the panel link did not take: it was down, or at its cap when
        // a closing bridge took what a client still held.
        qint64 notForwarded = 0;
    };

    // The largest block of a local client. Toward a panel that keeps up, large blocks cost
    // fewer turns per byte, which on a machine whose cores the peers share is most of the
    // rate. A block's record holds three bytes of text for each of its bytes until the disk
    // has it, so recorded blocks are kept smaller.
    static constexpr qint64 largestBlock = 1024 * 1024;
    static constexpr qint64 largestRecordedBlock = 256 * 1024;
    // The largest block of the panel: each may wait in every slow client's queue besides
    // what that queue holds up to its cap.
    static constexpr qint64 largestPanelBlock = 256 * 1024;

    // Reads the block of a local client's read event, at most largest bytes and what the
    // panel link can take while it has room, and sends it to the panel when the remote
    // connection is up.
    Upstream forwardUpstream(TCustomWinSocket* local, TClientSocket& remote, qint64 largest);
    // Reads the block of the panel's read event and sends it to every local client, those
    // that ended their sending side included.
    QByteArrayView forwardDownstream(TClientSocket& remote, TServerSocket& locals);
    // The block of the last step, whole: whoever keeps it shares it instead of copying it.
    const QByteArray& lastBlock() const { return m_block; }

private:
    // Reads up to waiting bytes.
    QByteArrayView readBlock(TCustomWinSocket* socket, int waiting);

    // Reused for every block that no send queue still holds, so that relaying allocates
    // nothing per read while the clients keep up. A block goes to the clients whole, so that
    // their queues can share it.
    QByteArray m_block;
};
