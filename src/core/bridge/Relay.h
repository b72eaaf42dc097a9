#pragma once

// The sockets of one bridge and what relays between them: the local server, the panel link,
// the flow policy that couples them and the relay step. It lives on the relay thread, which
// runs every one of its events.
//   upstream:   a local client -> the panel
//   downstream: the panel -> every local client
//
// Each block is forwarded first, then its monitor line goes into the traffic lines and, while
// recording, its record to the log recorder; then it is reported. Everything the relay has to
// say reaches its owner as a RelayEvent, in the order it happened.

#include "bridge/BridgeFlow.h"
#include "bridge/BridgeStatus.h"
#include "bridge/ClientAdmission.h"
#include "bridge/RelayStep.h"
#include "platform/Sockets.h"
#include "traffic/LogRecorder.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>

class TrafficLines;

struct RelayEvent {
    enum class Kind {
        clientAccepted,
        clientConnected,
        clientDisconnected,
        lookup,
        connected,
        disconnected,
        error,
        block,
        undelivered,
        clientRefused,
        recordingFailed,
        recordingReplaced
    };
    enum class Side { local, remote };
    enum class Direction { upstream, downstream };

    explicit RelayEvent(Kind kind, QString text = {}, QString reason = {})
        : kind(kind)
        , text(std::move(text))
        , reason(std::move(reason))
    {}

    Kind kind;
    // The client's or the peer's address; the file for a recording failure or replacement.
    QString text;
    // The system's reason for a recording failure.
    QString reason;
    Side side = Side::local;
    TErrorEvent error = TErrorEvent::eeGeneral;
    // The system's error number of an error; the size of a block; the bytes not delivered;
    // the clients refused; the records a recording failure lost.
    qint64 value = 0;
    Direction direction = Direction::upstream;
    ClientRefusal refusal = ClientRefusal::notAllowed;
};

class Relay {
public:
    struct Owner {
        // Every event, on the relay thread, as it happens.
        std::function<void(RelayEvent)> report;
        // Asked at most once a frame while blocks are relayed: whoever shows their sizes need
        // not look at each of the thousands a second.
        std::function<void()> blocksWaiting;
        // Whether the owner runs on another thread, and so can end a failed panel link only
        // after the error was reported.
        bool onOtherThread = false;
    };

    Relay(Owner owner, std::shared_ptr<TrafficLines> lines);

    // Connections closed on the relay thread linger there, and end with the relay: declared
    // first, it outlives the sockets, whose own ends may still start lingering connections.
    struct LingeringOwner {
        explicit LingeringOwner(bool onOtherThread);
        ~LingeringOwner();
        bool onOwnThread;
        QObject owner;
    } lingering;

    TServerSocket LocalServer;
    TClientSocket RemoteClient;

    // A failed panel link ends itself right after its error is raised. An owner on the sockets'
    // own thread deactivates the link inside the error and sees that end as its own
    // deactivation's; an owner on another thread can only do so later, so the end is held for
    // its deactivation, which then reports it as a single-threaded one would.
    void activatePanelLink();
    void deactivatePanelLink();

    // Records every block and note into the log file handle until stopRecording, which returns
    // the handle then open (a full file may have been replaced meanwhile) once every record
    // handed over is in it.
    void startRecording(int handle);
    int stopRecording();
    bool recording() const;

    // Who may connect from now on; those connected stay.
    void setClientRules(ClientRules rules);

    // Bytes waiting in the send queues of the panel link and of every local client.
    qint64 queuedBytes() const;
    const TrafficCounts& trafficCounts() const { return m_counts; }

    void wakeOwnerSoon();

    // Connections closed on the relay thread that still deliver what was queued for their peer.
    int lingeringConnections();
    // Ends them at once, each reporting what its peer did not get.
    void endLingering();
    // Calls beat every interval from now on, from the relay thread's event loop.
    void startHeartbeat(std::chrono::milliseconds interval, std::function<void()> beat);

private:
    void forwardUpstream(TCustomWinSocket* socket);
    void forwardDownstream();
    // The socket components' handlers clear the code as they close the bridge: the relay does
    // it at once, since the owner's run later.
    void failed(RelayEvent::Side side, TErrorEvent error, int& code);
    void undelivered(const QString& peer, qint64 bytes);
    bool admits(const QString& peer, int connected);
    void reportRefused(const RefusalReports::Report& report);
    void reportDueRefusals();
    void scheduleDueRefusals(RefusalReports::Clock::time_point now);
    void record(const QString& prefix, const QByteArray& block);
    void reportRecordingFailed(const LogFailure& failure);
    void reportRecordingReplaced(const QString& file);
    void reportBlock(RelayEvent::Direction direction, qsizetype size);
    const QString& clientPrefix(const QString& address);
    void reportHeldLinkEnd();
    // Where the connections closed on this thread linger.
    QObject* lingeringOwner();

    Owner m_owner;
    std::shared_ptr<TrafficLines> m_lines;
    bool m_linkFailing = false;
    bool m_linkEndHeld = false;
    QTimer m_ownerWake;
    QTimer m_heartbeat;
    LogRecorder m_recorder;
    // Couples the two directions so that neither side buffers without bound.
    BridgeFlow m_flow{&LocalServer, &RemoteClient};
    RelayStep m_step;
    QString m_lastClientAddress;
    QString m_lastClientPrefix;
    TrafficCounts m_counts;
    ClientRules m_clientRules;
    RefusalReports m_refusals;
    // Runs only while refusals wait to be reported.
    QTimer m_refusalsDue;
};
