#pragma once

// The two socket components wired the way the main window wires them, linked by a
// BridgeFlow, relaying with the product's own relay step; where the window reports a
// block, the harness records it. Every event is recorded as a line of text, in order, for
// tests to compare.

#include "bridge/BridgeFlow.h"
#include "bridge/RelayStep.h"
#include "platform/Sockets.h"

#include <QHash>
#include <QObject>
#include <QStringList>

class RelayHarness : public QObject {
    Q_OBJECT
public:
    RelayHarness();

    TServerSocket server;
    TClientSocket client;
    BridgeFlow flow{&server, &client};

    // "ClientConnect 127.0.0.1", "Accept 127.0.0.1", "ClientRead", "ClientDisconnect",
    // "ClientError eeReceive", "Lookup", "Connect", "Read", "Disconnect", "Error eeConnect".
    QStringList events;
    // What the relay handed to SendBuf, per local connection and towards the remote side.
    QHash<TCustomWinSocket*, qint64> relayedDown;
    qint64 relayedUp = 0;
    // What the relay read from local clients and the panel link did not take.
    qint64 notForwarded = 0;
    // What the components reported as not delivered, per peer address.
    QHash<QString, qint64> undelivered;
    // The largest send queue seen right after a relayed block.
    qint64 largestRemoteQueue = 0;
    qint64 largestLocalQueue = 0;
    // Error handlers close the bridge as the main window's does, instead of only clearing
    // the error code.
    bool closeBridgeOnError = false;

    void setFlowLimits(const FlowLimits& limits);
    // Listens on 127.0.0.1 (system-chosen port) and connects towards remotePort.
    void open(quint16 remotePort);
    quint16 localPort() const { return quint16(server.LocalPort()); }
    int count(const QString& event) const { return int(events.count(event)); }

signals:
    void recorded(const QString& event);

private:
    RelayStep m_relay;

    void record(const QString& event);
    void recordUndelivered(const QString& peer, qint64 bytes);
    void relayUp(TCustomWinSocket* socket);
    void relayDown();
    void handleError(const QString& side, TErrorEvent event, int& errorCode);
};

QString errorEventName(TErrorEvent event);
