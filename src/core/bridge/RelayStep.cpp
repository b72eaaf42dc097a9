#include "bridge/RelayStep.h"

#include <algorithm>

QByteArrayView RelayStep::forwardUpstream(TCustomWinSocket* local, TClientSocket& remote)
{
    const QByteArrayView block = readBlock(local);
    if (remote.Active())
        remote.Socket()->SendBuf(block.data(), static_cast<int>(block.size()));
    return block;
}

QByteArrayView RelayStep::forwardDownstream(TClientSocket& remote, TServerSocket& locals)
{
    const QByteArrayView block = readBlock(remote.Socket());
    if (locals.Active()) {
        for (int i = 0; i < locals.ActiveConnections(); ++i)
            locals.Connections(i)->SendBuf(m_block);
    }
    return block;
}

QByteArrayView RelayStep::readBlock(TCustomWinSocket* socket)
{
    const int waiting = socket->ReceiveLength();
    // A queue still holding the previous block keeps it; this one gets a buffer of its own.
    if (!m_block.isDetached())
        m_block = QByteArray();
    m_block.resize(waiting);
    const int received = socket->ReceiveBuf(m_block.data(), waiting);
    m_block.resize(std::max(received, 0));
    return m_block;
}
