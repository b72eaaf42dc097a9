#pragma once

// A bridge session on the test's own thread, whose components the tests reach directly; where
// the window shows a report of the session, the harness records it. Every event is recorded
// as a line of text, in order, for tests to compare.

#include "bridge/BridgeSession.h"

#include <QHash>
#include <QObject>
#include <QStringList>

class RelayHarness : public QObject {
    Q_OBJECT
public:
    RelayHarness();

    BridgeSession session{[this](const RelayEvent& event) { handle(event); },
                          BridgeSession::Threading::callerThread};
    TServerSocket& server;
    TClientSocket& client;

    // "ClientConnect 127.0.0.1", "Accept 127.0.0.1", "ClientRead", "ClientDisconnect",
    // "ClientError eeReceive", "Lookup", "Connect", "Read", "Disconnect", "Error eeConnect",
    // "Undelivered 127.0.0.1", "Refused 127.0.0.2".
    QStringList events;
    // What the relay handed to SendBuf, per local connection and towards the remote side.
    QHash<TCustomWinSocket*, qint64> relayedDown;
    qint64 relayedUp() const { return qint64(session.trafficCounts().bytesUp); }
    // What was reported as not delivered, per peer address.
    QHash<QString, qint64> notDelivered;
    // The largest send queue seen right after a relayed block.
    qint64 largestRemoteQueue = 0;
    qint64 largestLocalQueue = 0;
    // Error handlers close the bridge as the main window's does, instead of only recording.
    bool closeBridgeOnError = false;

    void setFlowLimits(const FlowLimits& limits) { session.setFlowLimits(limits); }
    // Listens on 127.0.0.1 (system-chosen port) and connects towards remotePort.
    void open(quint16 remotePort);
    quint16 localPort() const { return quint16(server.LocalPort()); }
    int count(const QString& event) const { return int(events.count(event)); }

signals:
    void recorded(const QString& event);

private:
    void record(const QString& event);

    void handle(const RelayEvent& event);
    void socketError(RelayEvent::Side side, TErrorEvent event);
    // Reported right after the block was handed over.
    void blockRelayed(RelayEvent::Direction direction, qsizetype size);
};

QString errorEventName(TErrorEvent event);
