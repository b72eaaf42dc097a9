#include "platform/PeerPace.h"

#include <algorithm>
#include <bit>

namespace {
// Long enough that the figures of one period are not those of a single read of the peer's,
// short enough that a fast peer earns its bound before a bulk transfer is far along.
constexpr qint64 samplingPeriodNs = 20'000'000;
constexpr qint64 largestBound = qint64(1) << 30;
} // namespace

void PeerPace::restart(qint64 leastAhead)
{
    m_acknowledged = 0;
    m_bytesPerSecond = 0;
    m_aheadBound = boundFor(0, {}, leastAhead);
    m_sinceLook.start();
}

bool PeerPace::look(socketos::Handle handle, qint64 handedOver, std::chrono::milliseconds aheadTime,
                    qint64 leastAhead)
{
    const qint64 elapsedNs = m_sinceLook.nsecsElapsed();
    if (elapsedNs < samplingPeriodNs)
        return false;
    m_sinceLook.start();
    // Where the system cannot tell what was acknowledged, what the kernel took counts.
    const qint64 acknowledged =
        handedOver - std::max<qint64>(socketos::unacknowledgedBytes(handle), 0);
    const double measured = double(acknowledged - m_acknowledged) * 1e9 / double(elapsedNs);
    m_acknowledged = acknowledged;
    m_bytesPerSecond = (m_bytesPerSecond + measured) / 2;
    const qint64 bound = boundFor(m_bytesPerSecond, aheadTime, leastAhead);
    if (bound == m_aheadBound)
        return false;
    m_aheadBound = bound;
    return true;
}

qint64 PeerPace::boundFor(double bytesPerSecond, std::chrono::milliseconds aheadTime,
                          qint64 leastAhead)
{
    const double ahead = bytesPerSecond * double(aheadTime.count()) / 1000;
    const auto bound = qint64(std::min(ahead, double(largestBound)));
    return std::max(bound > 0 ? qint64(std::bit_floor(quint64(bound))) : 0, leastAhead);
}
