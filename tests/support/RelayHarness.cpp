#include "support/RelayHarness.h"

QString errorEventName(TErrorEvent event)
{
    switch (event) {
    case TErrorEvent::eeGeneral:
        return QStringLiteral("eeGeneral");
    case TErrorEvent::eeSend:
        return QStringLiteral("eeSend");
    case TErrorEvent::eeReceive:
        return QStringLiteral("eeReceive");
    case TErrorEvent::eeConnect:
        return QStringLiteral("eeConnect");
    case TErrorEvent::eeDisconnect:
        return QStringLiteral("eeDisconnect");
    case TErrorEvent::eeAccept:
        return QStringLiteral("eeAccept");
    case TErrorEvent::eeLookup:
        return QStringLiteral("eeLookup");
    }
    return {};
}

RelayHarness::RelayHarness()
    : server(session.localServer())
    , client(session.remoteClient())
{
    session.setLocalPort(0);
}

void RelayHarness::open(quint16 remotePort)
{
    server.setActive(true);
    client.setAddress(QStringLiteral("127.0.0.1"));
    client.setHost(QStringLiteral("127.0.0.1"));
    client.setPort(remotePort);
    client.setActive(true);
}

void RelayHarness::record(const QString& event)
{
    events.append(event);
    emit recorded(event);
}

void RelayHarness::socketError(Side side, TErrorEvent event, int)
{
    record((side == Side::local ? QStringLiteral("ClientError ") : QStringLiteral("Error ")) +
           errorEventName(event));
    if (closeBridgeOnError) {
        server.setActive(false);
        client.setActive(false);
    }
}

// Reported right after the block was handed over: a connection that overflows is dropped from
// the event loop, so the list the relay step sent to is still the one here.
void RelayHarness::blockRelayed(const Block& block)
{
    if (block.direction == Direction::upstream) {
        if (client.Active())
            largestRemoteQueue = qMax(largestRemoteQueue, client.Socket()->queuedBytes());
        record(QStringLiteral("ClientRead"));
        return;
    }
    if (server.Active()) {
        for (int i = 0; i < server.ActiveConnections(); ++i) {
            TCustomWinSocket* connection = server.Connections(i);
            relayedDown[connection] += block.size;
            largestLocalQueue = qMax(largestLocalQueue, connection->queuedBytes());
        }
    }
    record(QStringLiteral("Read"));
}

void RelayHarness::undelivered(const QString& peer, qint64 bytes)
{
    notDelivered[peer] += bytes;
    record(QStringLiteral("Undelivered ") + peer);
}
