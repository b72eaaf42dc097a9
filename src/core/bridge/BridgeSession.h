#pragma once

// One bridge: the local server, the panel link, the flow policy and the relay step, wired here
// and nowhere else.
//   upstream:   a local client -> the panel
//   downstream: the panel -> every local client
//
// The session runs its relay (Relay) on a thread of its own, so that relaying never waits for
// whoever owns the session: a window busy drawing, or a display server that stopped answering.
// Each block is forwarded first and then recorded on that thread, in relay order: its monitor
// line into the traffic lines, its record into the CSV log while recording. What the owner
// shows is reported to it as RelayEvents, on the owner's thread and in the order it
// happened; the reports of blocks that follow each other in one direction are merged while the
// owner is busy, so that what waits for it stays small however long it does not look.
//
// The owner drives the session with calls that return once the relay thread has done the work.
// Events that the work raised (a lookup when the panel link starts, the disconnect of a link
// ended by the owner) and those that were waiting before it are reported before the call
// returns, as a single-threaded socket component raises them inside the call; a handler may
// call the session again from inside a report.
//
// A session made for the caller's thread (callerThread) runs its sockets there and reports each
// event at once, from inside the socket's own event; its components can then be reached
// directly (localServer(), remoteClient()).

#include "app/FixedValues.h"
#include "bridge/Relay.h"
#include "platform/Sockets.h"

#include <QHostAddress>
#include <QMutex>
#include <QObject>
#include <QScopeGuard>
#include <QString>
#include <QThread>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

class TrafficLines;
struct LogFailure;

class BridgeSession : public QObject {
    Q_OBJECT
public:
    enum class Threading { ownThread, callerThread };

    // events hears every event of the relay, on the owner's thread. lines, when given,
    // receives the monitor line of every block and note, on the relay thread. The listening
    // port starts at DefaultPort.
    BridgeSession(std::function<void(const RelayEvent&)> events, Threading threading,
                  std::shared_ptr<TrafficLines> lines = {});
    ~BridgeSession() override;

    // ---- what the bridge is set to; changes are ignored while the side they concern is in use,
    // as the socket components do, and the getters tell what holds.
    int localPort() const { return m_localPort; }
    void setLocalPort(int port);
    QHostAddress listenAddress() const { return m_listenAddress; }
    void setListenAddress(const QHostAddress& address);
    QString panelAddress() const { return m_panelAddress; }
    QString panelHost() const { return m_panelHost; }
    int panelPort() const { return m_panelPort; }
    void setPanelAddress(const QString& address);
    void setPanelHost(const QString& host);
    void setPanelPort(int port);
    void setFlowLimits(const FlowLimits& limits);
    void setConnectTimeout(std::chrono::milliseconds timeout);
    void setKeepAlive(const KeepAlive& keepAlive);
    // Applies to clients that connect from now on.
    void setClientRules(const ClientRules& rules);

    // ---- opening and closing. listen() and connectPanel() raise ESocketError as the socket
    // components do.
    void listen();
    void stopListening();
    // Stops listening but keeps the port bound (TServerSocket::holdPort).
    void holdPort();
    void connectPanel();
    void disconnectPanel();
    // Every block and note goes to the traffic log file handle from now on, until
    // stopRecording, which returns the handle then open (a full file is replaced by a new one
    // meanwhile) once every record is in it; NoFileHandle after a failure.
    void startRecording(int handle);
    int stopRecording();

    // ---- for a service manager's service. The listener handed over serves as the local port
    // from now on (TServerSocket::adoptListener); beat is called every interval from the relay
    // thread, so that a relay thread that hangs goes silent; and at a stop, what still
    // lingers (connections closed that deliver what was queued for their peer) can be counted
    // and ended at once, each reporting what its peer did not get.
    void adoptListener(socketos::Handle listener);
    void startHeartbeat(std::chrono::milliseconds interval, std::function<void()> beat);
    int lingeringConnections() const;
    void endLingering();

    // ---- the state of the relay now.
    bool listening() const;
    // The port listened on; 0 when not listening.
    int listenPort() const;
    int clientCount() const;
    bool panelLinkUp() const;
    bool panelLinkCongested() const;
    // Bytes waiting in the send queues of the panel link and of every local client.
    qint64 queuedBytes() const;
    TrafficCounts trafficCounts() const;

    // The components, for a session on the caller's thread only.
    TServerSocket& localServer();
    TClientSocket& remoteClient();

private:
    struct QueuedEvent {
        RelayEvent event;
        // Counts the events queued, from 1.
        quint64 number;
    };

    // Runs work on the relay thread and waits for it; what it throws is thrown here.
    template <typename Work> auto onRelayThread(Work&& work) const -> std::invoke_result_t<Work>;
    // From the relay thread: reports at once on the caller's thread, or queues for the owner's.
    void report(RelayEvent event);
    void wakeOwner();
    // Runs a call of the owner's on the relay thread, then reports what was queued until the
    // call's work ended, not what the relay did after it: that comes from the event loop.
    template <typename Work> void control(Work&& work);
    // Reports the queued events up to the one numbered last, one at a time, so that a
    // handler's nested call goes on with the next.
    void deliverEvents(quint64 last = ~quint64(0));

    std::function<void(const RelayEvent&)> m_report;
    std::unique_ptr<QThread> m_thread;
    // Lives on the relay thread, for calls to run there.
    std::unique_ptr<QObject> m_relayContext;
    std::unique_ptr<Relay> m_relay;

    mutable QMutex m_queueLock;
    std::deque<QueuedEvent> m_queue;
    quint64 m_eventsQueued = 0;

    int m_localPort = DefaultPort;
    QHostAddress m_listenAddress{QHostAddress::LocalHost};
    QString m_panelAddress;
    QString m_panelHost;
    int m_panelPort = 0;
};

template <typename Work> void BridgeSession::control(Work&& work)
{
    quint64 last = 0;
    const auto deliver = qScopeGuard([&] { deliverEvents(last); });
    onRelayThread([&] {
        const auto mark = qScopeGuard([&] {
            const QMutexLocker locker(&m_queueLock);
            last = m_eventsQueued;
        });
        work();
    });
}

template <typename Work>
auto BridgeSession::onRelayThread(Work&& work) const -> std::invoke_result_t<Work>
{
    using Result = std::invoke_result_t<Work>;
    if (!m_thread || QThread::currentThread() == m_thread.get())
        return work();
    std::exception_ptr failure;
    if constexpr (std::is_void_v<Result>) {
        QMetaObject::invokeMethod(
            m_relayContext.get(),
            [&] {
                try {
                    work();
                } catch (...) {
                    failure = std::current_exception();
                }
            },
            Qt::BlockingQueuedConnection);
        if (failure)
            std::rethrow_exception(failure);
    } else {
        std::optional<Result> result;
        QMetaObject::invokeMethod(
            m_relayContext.get(),
            [&] {
                try {
                    result.emplace(work());
                } catch (...) {
                    failure = std::current_exception();
                }
            },
            Qt::BlockingQueuedConnection);
        if (failure)
            std::rethrow_exception(failure);
        return std::move(*result);
    }
}
