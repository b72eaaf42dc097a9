#include "bridge/RelayStep.h"

#include <algorithm>

namespace {
// One block from the panel is copied into the kernel for every client that keeps up; bounding
// the bytes of all those copies bounds the work of one read event, and so the event loop's
// lag, however many clients there are. Few clients still get whole blocks.
constexpr qint64 fanOutBound = 2 * 1024 * 1024;
constexpr qint64 smallestFanOutBlock = 4 * 1024;
} // namespace

RelayStep::Upstream RelayStep::forwardUpstream(TCustomWinSocket* local, TClientSocket& remote,
                                               qint64 largest)
{
    // What waits for the panel link stays within what its pace allows, so that the next
    // client's command never waits long behind another's flood, and the clients take turns of
    // at least a quantum; a panel that keeps up gets blocks as large as a read gives, which
    // costs fewer turns per byte than small ones.
    qint64 size = std::min<qint64>(local->ReceiveLength(), largest);
    if (remote.Active())
        size = std::min(size,
                        std::max(remote.flowLimits().quantum,
                                 remote.Socket()->aheadLimit() - remote.Socket()->queuedBytes()));
    if (remote.room() > 0)
        size = std::min(size, remote.room());
    const QByteArrayView block = readBlock(local, int(size));
    const int count = static_cast<int>(block.size());
    const bool forwarded =
        remote.Active() && remote.Socket()->SendBuf(block.data(), count) == count;
    return {block, forwarded ? 0 : count};
}

QByteArrayView RelayStep::forwardDownstream(TClientSocket& remote, TServerSocket& locals)
{
    const qint64 receivers = locals.ActiveConnections() + locals.Receivers().size();
    const qint64 share = fanOutBound / std::max<qint64>(receivers, 1);
    const QByteArrayView block = readBlock(
        remote.Socket(), int(std::min({qint64(remote.Socket()->ReceiveLength()), largestPanelBlock,
                                       std::max(share, smallestFanOutBlock)})));
    if (locals.Active()) {
        for (int i = 0; i < locals.ActiveConnections(); ++i)
            locals.Connections(i)->SendBuf(m_block);
        for (TCustomWinSocket* receiver : locals.Receivers())
            receiver->SendBuf(m_block);
    }
    return block;
}

QByteArrayView RelayStep::readBlock(TCustomWinSocket* socket, int waiting)
{
    // A queue still holding the previous block keeps it; this one gets a buffer of its own.
    if (!m_block.isDetached())
        m_block = QByteArray();
    m_block.resize(waiting);
    const int received = socket->ReceiveBuf(m_block.data(), waiting);
    m_block.resize(std::max(received, 0));
    return m_block;
}
