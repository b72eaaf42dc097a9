#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>

// The bytes and blocks relayed each way since the bridge was made: upstream the bytes the panel
// link took, downstream the bytes read from the panel.
struct TrafficCounts {
    quint64 bytesUp = 0;
    quint64 blocksUp = 0;
    quint64 bytesDown = 0;
    quint64 blocksDown = 0;
};

// The bridge's state as one value, for whoever tells it: the tray, the service's status line.
struct BridgeStatus {
    // Open and listening; the listening endpoint and the client count count only then.
    bool open = false;
    QString listenEndpoint;
    int clientCount = 0;
    // Clients accepted since the bridge was made.
    quint64 clientsInAll = 0;
    bool panelLinkUp = false;
    // Since when the panel link is up; invalid while it is not.
    QDateTime panelUpSince;
    // Where the panel link goes, or went: also named after the link has ended.
    QString panelEndpoint;
    TrafficCounts traffic;
    // How often the bridge was opened again after an outage.
    quint64 reopenings = 0;
    bool recording = false;
};
