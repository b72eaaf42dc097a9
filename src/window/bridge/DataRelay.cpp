// The window's read handlers: each forwards its block with the relay step, then reports it
// in the status bar, the monitor and the CSV log.

#include "app/Bridge.h"
#include "app/SharedTables.h"
#include "platform/Sockets.h"
#include "platform/StatusBar.h"
#include "traffic/MonitorLine.h"
#include "traffic/TrafficLog.h"
#include "traffic/TrafficMonitor.h"

void TForm1::LocalDataArrived(TCustomWinSocket* Socket)
{
    const RelayStep::Upstream relayed = m_relay.forwardUpstream(Socket, *RemoteClient);
    const QString address = Socket->RemoteAddress();
    if (address != m_lastClientAddress || m_lastClientPrefix.isEmpty()) {
        m_lastClientAddress = address;
        m_lastClientPrefix = address + QStringLiteral(": ");
    }
    reportBlock(2, m_lastClientPrefix, relayed.block);
    if (relayed.notForwarded > 0)
        reportUndelivered(RemoteClient->Address(), relayed.notForwarded);
}

void TForm1::RemoteDataArrived(TCustomWinSocket*)
{
    const QByteArrayView block = m_relay.forwardDownstream(*RemoteClient, *LocalServer);
    reportBlock(5, QStringLiteral("RX:"), block);
}

void TForm1::reportBlock(int panel, const QString& prefix, QByteArrayView block)
{
    qsizetype& shownSize = m_shownBlockSize[panel == 2 ? 0 : 1];
    if (block.size() != shownSize) {
        SB->setPanelText(panel, QStringLiteral("RX:") + QString::number(block.size()));
        shownSize = block.size();
    }
    TrafficMemo->addBlock(prefix, block);
    LogFailure failure;
    if (LogRecording && !LogTrafficBlock(prefix, block, &failure))
        stopRecordingAfterFailure(failure);
}

// Bytes that reached neither the peer nor its kernel are never dropped unseen: a line in the
// pane and a record of their own in the log say how many.
void TForm1::reportUndelivered(const QString& peer, qint64 bytes)
{
    const QByteArray note = UndeliveredNote(peer.toLatin1(), bytes);
    TrafficMemo->addBlock(QString::fromLatin1(note), {});
    LogFailure failure;
    if (LogRecording && !AppendTrafficLog(LogFileHandle, UndeliveredRecordType, note, &failure))
        stopRecordingAfterFailure(failure);
}
