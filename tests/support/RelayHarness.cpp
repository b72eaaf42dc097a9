/*
 * Joins a server socket for local clients to a client socket for the remote side through the relay
 * step m_relay, and counts what passes. Bytes from a local client go through relayUp and bytes
 * from the remote side through relayDown. Each handler also appends a named entry to events, so a
 * test can check both the order of events and the totals. Limits and handlers belong in place
 * before open() activates the two sockets.
 */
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
    // Reached only for a value outside the listed ones. With no default case, compilers can warn
    // when an enumerator is added.
    return {};
}

RelayHarness::RelayHarness()
{
    server.OnClientRead = [this](QObject*, TCustomWinSocket* socket) {
        relayUp(socket);
    };
    server.OnClientError = [this](QObject*, TCustomWinSocket*, TErrorEvent event, int& code) {
        handleError(QStringLiteral("ClientError"), event, code);
    };
    server.OnClientConnect = [this](QObject*, TCustomWinSocket* socket) {
        record("ClientConnect " + socket->RemoteAddress());
    };
    server.OnClientDisconnect = [this](QObject*, TCustomWinSocket*) {
        record(QStringLiteral("ClientDisconnect"));
    };
    server.OnAccept = [this](QObject*, TCustomWinSocket* socket) {
        record("Accept " + socket->RemoteAddress());
    };
    client.OnRead = [this](QObject*, TCustomWinSocket*) {
        relayDown();
    };
    client.OnError = [this](QObject*, TCustomWinSocket*, TErrorEvent event, int& code) {
        handleError(QStringLiteral("Error"), event, code);
    };
    client.OnConnect = [this](QObject*, TCustomWinSocket*) {
        record(QStringLiteral("Connect"));
    };
    client.OnDisconnect = [this](QObject*, TCustomWinSocket*) {
        record(QStringLiteral("Disconnect"));
    };
    client.OnLookup = [this](QObject*, TCustomWinSocket*) {
        record(QStringLiteral("Lookup"));
    };
    // Both sides report into the same totals, which are kept apart by peer name.
    connect(&server, &TServerSocket::undelivered, this, &RelayHarness::recordUndelivered);
    connect(&client, &TClientSocket::undelivered, this, &RelayHarness::recordUndelivered);
}

void RelayHarness::setFlowLimits(const FlowLimits& limits)
{
    server.setFlowLimits(limits);
    client.setFlowLimits(limits);
}

void RelayHarness::open(quint16 remotePort)
{
    // The local side is activated before the remote one. Its port is not set here, so it must
    // already be set on server; the remote address and port are filled in before client is
    // activated.
    server.setActive(true);
    client.setAddress(QStringLiteral("127.0.0.1"));
    client.setHost(QStringLiteral("127.0.0.1"));
    client.setPort(remotePort);
    client.setActive(true);
}

void RelayHarness::recordUndelivered(const QString& peer, qint64 bytes)
{
    undelivered[peer] += bytes;
    record(QStringLiteral("Undelivered ") + peer);
}

void RelayHarness::record(const QString& event)
{
    // Emitted after the append, so a slot finds the event already in the list.
    events.append(event);
    emit recorded(event);
}

void RelayHarness::relayUp(TCustomWinSocket* socket)
{
    const RelayStep::Upstream relayed = m_relay.forwardUpstream(socket, client);
    notForwarded += relayed.notForwarded;
    if (client.Active()) {
        // Of a 100-byte block with 30 bytes not forwarded, 70 count as relayed and 30 are added to
        // notForwarded. With the client inactive, only notForwarded changes.
        relayedUp += relayed.block.size() - relayed.notForwarded;
        // Measured after forwarding, so the peak includes what this block added to the queue.
        largestRemoteQueue = qMax(largestRemoteQueue, client.Socket()->queuedBytes());
    }
    // Recorded last, so the counters are up to date when recorded() is emitted.
    record(QStringLiteral("ClientRead"));
}

// A connection that overflows is dropped from the event loop, so the list the relay step
// sent to is still the one here.
void RelayHarness::relayDown()
{
    const QByteArrayView block = m_relay.forwardDownstream(client, server);
    if (server.Active()) {
        for (int i = 0; i < server.ActiveConnections(); ++i) {
            TCustomWinSocket* local = server.Connections(i);
            // Each local connection is credited with the whole block: 100 bytes sent to three
            // clients add 100 to each entry, not 300 to one total.
            relayedDown[local] += block.size();
            largestLocalQueue = qMax(largestLocalQueue, local->queuedBytes());
        }
    }
    record(QStringLiteral("Read"));
}

void RelayHarness::handleError(const QString& side, TErrorEvent event, int& errorCode)
{
    // Recorded before the sockets are closed, so the error comes ahead of any disconnect events
    // that closing causes.
    record(side + ' ' + errorEventName(event));
    if (closeBridgeOnError) {
        server.setActive(false);
        client.setActive(false);
    }
    // Written back through the reference whether or not the bridge was closed; in the VCL
    // convention zero marks the error as handled.
    errorCode = 0;
}
