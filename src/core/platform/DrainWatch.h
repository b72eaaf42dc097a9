#pragma once

// How far a peer has taken the bytes handed to the kernel for it, and since when it took
// nothing: a connection is stuck only when its peer takes nothing for a while.
//
// The kernel's count of unacknowledged bytes alone is no measure of a slow reader: a receiver
// opens its window again only once about a segment is free, which on loopback (64 KiB
// segments) takes a reader of a few KiB/s longer than any sensible stall time, while it reads
// all along. Where the peer is a socket of this machine, what it holds unread tells instead.

#include "platform/SocketOs.h"

#include <QElapsedTimer>
#include <chrono>

class DrainWatch {
public:
    // A new connection: nothing handed over, the clock started.
    void restart();
    void handedOver(qint64 bytes) { m_handedOver += bytes; }
    qint64 handedOverTotal() const { return m_handedOver; }
    qint64 handedOverSoFar() const { return m_handedOver; }
    // The kernel now counts the end of the stream as one more unacknowledged byte.
    void endOfStreamCounted() { m_endOfStreamCounted = true; }
    // Reads the kernel's figures for handle and restarts the clock when the peer took
    // something since the last look (or nothing waits for it).
    void look(socketos::Handle handle);
    // Bytes handed over that the peer has not acknowledged, as of the last look.
    qint64 undrained() const { return m_handedOver - m_drained; }
    // The clock starts when bytes become outstanding after a quiet spell.
    void restartClock() { m_sinceProgress.start(); }
    bool stalledFor(std::chrono::milliseconds time) const
    {
        return m_sinceProgress.hasExpired(time.count());
    }

private:
    qint64 m_handedOver = 0;
    qint64 m_drained = 0;
    bool m_endOfStreamCounted = false;
    // What the peer held unread at the last look that asked, -1 when unknown.
    qint64 m_peerUnread = -1;
    QElapsedTimer m_sinceProgress;
};
