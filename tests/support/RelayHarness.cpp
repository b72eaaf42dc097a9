/*
 * Turns the reports of a bridge session into lines of text and running totals that tests can
 * compare. The session calls handle(), which sends errors and relayed blocks to their own methods
 * and records the rest directly. Each path that leaves a line ends in record(), which stores it
 * and then emits recorded(). Blocks also update the queue maxima and byte counts, sampled at the
 * moment of the report.
 */
#include "support/RelayHarness.h"

// The switch has no default, so a compiler can warn when an enumerator is missing; a value outside
// the enumeration gives an empty string.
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

// server and client are references into session, so session must stay declared before them. Port 0
// lets the system choose, and localPort() tells the result after open().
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
    // Stored before the signal, so a slot finds the new line already in events.
    events.append(event);
    emit recorded(event);
}

void RelayHarness::handle(const RelayEvent& event)
{
    using Kind = RelayEvent::Kind;
    switch (event.kind) {
    case Kind::clientAccepted:
        record("Accept " + event.text);
        return;
    case Kind::clientConnected:
        record("ClientConnect " + event.text);
        return;
    case Kind::clientDisconnected:
        record(QStringLiteral("ClientDisconnect"));
        return;
    case Kind::lookup:
        record(QStringLiteral("Lookup"));
        return;
    case Kind::connected:
        record(QStringLiteral("Connect"));
        return;
    case Kind::disconnected:
        record(QStringLiteral("Disconnect"));
        return;
    case Kind::error:
        socketError(event.side, event.error);
        return;
    case Kind::block:
        blockRelayed(event.direction, event.value);
        return;
    case Kind::undelivered:
        // Amounts add up per address: reports of 100 and 50 bytes for one peer leave 150 here and
        // two lines in events. The total is updated before the line is recorded, so a waiting test
        // reads the new value.
        notDelivered[event.text] += event.value;
        record(QStringLiteral("Undelivered ") + event.text);
        return;
    case Kind::clientRefused:
        record(QStringLiteral("Refused ") + event.text);
        return;
    // These two kinds leave no line, so they don't disturb the order that tests compare.
    case Kind::recordingFailed:
    case Kind::recordingReplaced:
        return;
    }
}

void RelayHarness::socketError(RelayEvent::Side side, TErrorEvent event)
{
    // Recorded before any closing, so that lines caused by the shutdown follow the error that led
    // to it.
    record((side == RelayEvent::Side::local ? QStringLiteral("ClientError ")
                                            : QStringLiteral("Error ")) +
           errorEventName(event));
    if (closeBridgeOnError) {
        server.setActive(false);
        client.setActive(false);
    }
}

// A connection that overflows is dropped from the event loop, so the list the relay step sent to
// is still the one here.
void RelayHarness::blockRelayed(RelayEvent::Direction direction, qsizetype size)
{
    if (direction == RelayEvent::Direction::upstream) {
        // The queue is sampled only while the client is active; the line below is recorded either
        // way.
        if (client.Active())
            largestRemoteQueue = qMax(largestRemoteQueue, client.Socket()->queuedBytes());
        record(QStringLiteral("ClientRead"));
        return;
    }
    if (server.Active()) {
        // A downstream block goes to every local connection, so each is credited with its full
        // size: 100 bytes with two clients adds 100 to both. The maximum is taken over single
        // connections, not over their sum.
        for (int i = 0; i < server.ActiveConnections(); ++i) {
            TCustomWinSocket* connection = server.Connections(i);
            relayedDown[connection] += size;
            largestLocalQueue = qMax(largestLocalQueue, connection->queuedBytes());
        }
    }
    record(QStringLiteral("Read"));
}
