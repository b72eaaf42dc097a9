#pragma once

// How fast a connection's peer has lately taken the bytes handed to the kernel for it, and so
// how many may wait for it, in the bridge and in the kernel, without the next byte waiting
// longer than a given time behind them. A panel that takes a gigabyte a second may have
// megabytes waiting, in blocks that cost few turns per byte; one that takes a megabyte a second
// only a few dozen kilobytes, so that a command from another client is soon through.
//
// The pace is looked at only while bytes are handed over, at most once a sampling period. A
// connection that was quiet shows a slow pace at its first look, so that a burst after a pause
// starts with the least bound and earns a larger one within a period.

#include "platform/SocketOs.h"

#include <QElapsedTimer>
#include <chrono>

class PeerPace {
public:
    // A new connection: nothing known of its pace, the least bound holds.
    void restart(qint64 leastAhead);
    // After bytes were handed over (handedOver of them since the connection opened): once a
    // sampling period has passed, reads what the peer acknowledged since the last look and
    // works out the bound anew. True when the bound changed.
    bool look(socketos::Handle handle, qint64 handedOver, std::chrono::milliseconds aheadTime,
              qint64 leastAhead);
    // The most bytes that may wait for the peer, never below the least given.
    qint64 aheadBound() const { return m_aheadBound; }

    // The bound that follows from bytesPerSecond: a power of two, so that it changes, and the
    // kernel is told, only when the pace halves or doubles.
    static qint64 boundFor(double bytesPerSecond, std::chrono::milliseconds aheadTime,
                           qint64 leastAhead);

private:
    qint64 m_acknowledged = 0;
    // Smoothed over the last few periods, so that one period in which the peer read in a burst
    // or the relay did not run does not swing the bound.
    double m_bytesPerSecond = 0;
    qint64 m_aheadBound = 0;
    QElapsedTimer m_sinceLook;
};
