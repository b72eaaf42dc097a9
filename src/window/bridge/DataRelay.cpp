// The window's read handlers: each forwards its block with the relay step, then reports it
// in the status bar, the monitor and the CSV log.

#include "app/Bridge.h"
#include "platform/Sockets.h"
#include "platform/StatusBar.h"
#include "traffic/TrafficLog.h"
#include "traffic/TrafficMonitor.h"

void TForm1::LocalDataArrived(TCustomWinSocket* Socket)
{
    const QByteArrayView block = m_relay.forwardUpstream(Socket, *RemoteClient);
    reportBlock(2, Socket->RemoteAddress() + QStringLiteral(": "), block);
}

void TForm1::RemoteDataArrived(TCustomWinSocket*)
{
    const QByteArrayView block = m_relay.forwardDownstream(*RemoteClient, *LocalServer);
    reportBlock(5, QStringLiteral("RX:"), block);
}

void TForm1::reportBlock(int panel, const QString& prefix, QByteArrayView block)
{
    SB->setPanelText(panel, QStringLiteral("RX:%1").arg(block.size()));
    TrafficMemo->addBlock(prefix, block);
    if (LogRecording)
        LogTrafficBlock(prefix, block);
}
