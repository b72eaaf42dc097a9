// The relay: one read event, one block, forwarded before anything is shown or logged.
//   upstream:   a local client -> the panel
//   downstream: the panel -> every local client

#include "app/Bridge.h"
#include "platform/Sockets.h"
#include "platform/StatusBar.h"
#include "traffic/TrafficLog.h"
#include "traffic/TrafficMonitor.h"

QByteArrayView TForm1::readBlock(TCustomWinSocket* socket)
{
    const int waiting = socket->ReceiveLength();
    m_block.resize(waiting);
    const int received = socket->ReceiveBuf(m_block.data(), waiting);
    return QByteArrayView(m_block.constData(), std::max(received, 0));
}

void TForm1::LocalDataArrived(TCustomWinSocket* Socket)
{
    const QByteArrayView block = readBlock(Socket);
    if (RemoteClient->Active())
        RemoteClient->Socket()->SendBuf(block.data(), static_cast<int>(block.size()));
    reportBlock(2, Socket->RemoteAddress() + QStringLiteral(": "), block);
}

void TForm1::RemoteDataArrived(TCustomWinSocket*)
{
    const QByteArrayView block = readBlock(RemoteClient->Socket());
    if (LocalServer->Active()) {
        for (int i = 0; i < LocalServer->ActiveConnections(); ++i)
            LocalServer->Connections(i)->SendBuf(block.data(), static_cast<int>(block.size()));
    }
    reportBlock(5, QStringLiteral("RX:"), block);
}

void TForm1::reportBlock(int panel, const QString& prefix, QByteArrayView block)
{
    SB->setPanelText(panel, QStringLiteral("RX:%1").arg(block.size()));
    TrafficMemo->addBlock(prefix, block);
    if (LogRecording)
        LogTrafficBlock(prefix, block);
}
