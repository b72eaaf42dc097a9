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
            locals.Connections(i)->SendBuf(block.data(), static_cast<int>(block.size()));
    }
    return block;
}

QByteArrayView RelayStep::readBlock(TCustomWinSocket* socket)
{
    const int waiting = socket->ReceiveLength();
    m_block.resize(waiting);
    const int received = socket->ReceiveBuf(m_block.data(), waiting);
    return QByteArrayView(m_block.constData(), std::max(received, 0));
}
