#pragma once

// Non-blocking TCP socket components with the contract the bridge relies on: every event
// arrives on the thread that owns the component (the relay thread, in the program) through
// its Qt event loop, one at a time, as a direct call of the handler stored in the matching
// On... member.
//
// Two directions run through them and keep these names everywhere:
//   upstream   = local clients -> TServerSocket connections -> TClientSocket -> panel
//   downstream = panel -> TClientSocket -> every TServerSocket connection -> local clients
//
// SendBuf never drops bytes: what the kernel does not take at once waits in the
// connection's send queue. Flow control keeps those queues bounded: each component tells
// when its congestion changes and lets its reading be paused, and a policy on top (the
// bridge's BridgeFlow) stops reading the source of a direction while its destination is
// congested.

#include "platform/DrainWatch.h"
#include "platform/PeerPace.h"
#include "platform/SendQueue.h"
#include "platform/SocketOs.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QHostInfo>
#include <QList>
#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>
#include <array>
#include <chrono>
#include <functional>
#include <stdexcept>

class ESocketError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    // A failed system call, with the system's own words for why.
    ESocketError(const std::string& message, QString systemReason)
        : std::runtime_error(message)
        , m_systemReason(std::move(systemReason))
    {}

    // Why, in the system's words where the system refused, otherwise in the message's.
    QString Reason() const
    {
        return m_systemReason.isEmpty() ? QString::fromStdString(what()) : m_systemReason;
    }

private:
    QString m_systemReason;
};

enum class TErrorEvent {
    eeGeneral,
    eeSend,
    eeReceive,
    eeConnect,
    eeDisconnect,
    eeAccept,
    eeLookup
};

class TCustomWinSocket;
using TSocketNotifyEvent = std::function<void(QObject* sender, TCustomWinSocket* socket)>;
using TSocketErrorEvent = std::function<void(QObject* sender, TCustomWinSocket* socket,
                                             TErrorEvent event, int& errorCode)>;

// The limits of flow control, and why they are what they are.
//
// A local client's progress is the bytes of its stream that left the bridge and that it took:
// acknowledged by its side, or, for a client on this machine, read from its own socket
// (DrainWatch says why both). Write-readiness alone is no measure: the kernel calls a
// connection writable only once a third of its send buffer is free.
//   queueCap     each connection's own send queue. Reading from the panel pauses while some
//                client's queue is at its cap, so a slow reader holds the panel back rather
//                than lose bytes; under it, a slow client slows neither the others nor the
//                panel link. 16 MiB lets a client lag a burst of that size behind. The panel
//                link's queue takes the last bytes of local clients that ended while reading
//                was paused, up to its cap; the rest wait in those clients' sockets.
//   budget       all local queues together. Reading from the panel pauses at it too, which
//                bounds the memory that many slow or stuck clients can take to four full
//                queues. Blocks of the panel are shared by the queues that hold them, so the
//                memory behind it is less whenever clients lag on the same bytes.
//   stallTime    a connection whose peer took nothing for this long while bytes wait for it is
//                given up: a local client is dropped, a closed connection stops lingering. The
//                bytes it did not get are reported, never dropped silently.
//   highWater    the panel link's queue above it pauses the reading of every local client
//                until it falls to lowWater(); bytes then wait in the kernel, which slows the
//                clients down. Panels answer commands: what waits for the panel link is kept
//                small, so that a command from any client goes out soon after a flood's.
//   aheadTime    how long a byte may wait behind those the bridge holds for the panel link, in
//                its queue and unsent in the kernel, at the pace the panel took bytes lately
//                (PeerPace): toward a panel that takes a megabyte a second, a few dozen
//                kilobytes wait, and a command from another client is soon through; toward one
//                that keeps up with the clients, megabytes, and nothing bounds the kernel's
//                share, which halves the turns per byte on a machine whose cores are shared.
//                The panel link's high-water mark is the lower of the two.
//   quantum      the least that may wait for the panel link, and the least read from one local
//                client at a time: while the panel takes little, the clients take turns of
//                about this much each, so that a command waits behind at most one turn of
//                each other busy client besides what the ahead time lets wait.
//   halfCloseLinger  how long a local client that ended its sending side is kept as a
//                receiver after the last block sent to it, while the panel link is up: long
//                enough for the answer of a panel on a radio or mobile link, which takes
//                seconds. A script that must not wait for it ends its own receiving side.
//   lingerTime   how long a closed connection whose bytes were all taken waits for its peer
//                to end the connection too, so that the kernel does not reset it early.
//   kernelShare  the bytes the kernel may take for a connection beyond those it has sent.
//                Left to itself, Linux takes megabytes per loopback connection at once, and a
//                crowd of clients that never read then has the bridge copy each block into
//                every one of them, hundreds of megabytes within seconds; in the queues a
//                block is held once for all. The kernel itself keeps to it, on every path of a
//                local connection. (Shrinking the kernel's buffer instead slows every reader
//                to a crawl on loopback.) The panel link's share follows its pace instead.
struct FlowLimits {
    qint64 queueCap = 16 * 1024 * 1024;
    qint64 budget = 64 * 1024 * 1024;
    std::chrono::milliseconds stallTime{5000};
    qint64 highWater = 128 * 1024;
    std::chrono::milliseconds aheadTime{25};
    qint64 quantum = 16 * 1024;
    std::chrono::milliseconds halfCloseLinger{30000};
    std::chrono::milliseconds lingerTime{5000};
    qint64 kernelShare = 64 * 1024;

    qint64 lowWater() const { return highWater / 4; }
};

// How a connection to a peer that went silent is noticed: after idle without a byte from
// it, probes are sent every interval, and the connection fails when the last one goes
// unanswered.
struct KeepAlive {
    std::chrono::seconds idle{30};
    std::chrono::seconds interval{10};
    int probes = 3;
};

// How a connection reports to the component that owns it. Every call comes from the event
// loop, never from inside a call the program made.
class SocketOwner {
public:
    virtual void socketConnected(TCustomWinSocket* socket) = 0;
    virtual void socketReadable(TCustomWinSocket* socket) = 0;
    // The peer ended its stream and everything it sent has been read.
    virtual void socketEnded(TCustomWinSocket* socket) = 0;
    virtual void socketFailed(TCustomWinSocket* socket, TErrorEvent event, int code) = 0;
    virtual void socketCongestionChanged(TCustomWinSocket* socket) = 0;
    // The send queue grew or shrank by change bytes.
    virtual void socketQueueChanged(TCustomWinSocket* socket, qint64 change) = 0;
    // Bytes were handed over while none were waiting to drain.
    virtual void socketAwaitsDrain(TCustomWinSocket* socket) = 0;
    // Whether SendBuf may queue more for this connection.
    virtual bool socketMayQueue(const TCustomWinSocket* socket) const = 0;
    // A connection to peer was closed, or gave up lingering, before peer got bytes bytes of
    // what was handed to it. May come after the connection object is gone.
    virtual void socketUndelivered(const QString& peer, qint64 bytes) = 0;
    virtual const FlowLimits& socketLimits() const = 0;

protected:
    ~SocketOwner() = default;
};

// One TCP connection: a local client's, or the remote one.
class TCustomWinSocket : public QObject {
    Q_OBJECT
public:
    ~TCustomWinSocket() override;

    // The peer's IPv4 address in dotted form; empty when not connected.
    QString RemoteAddress() const;
    // Bytes that can be read now without waiting (at most one read's worth, 256 KiB; the
    // rest raises another read event).
    int ReceiveLength() const;
    // Copies up to count waiting bytes into buffer; returns how many, or -1.
    int ReceiveBuf(void* buffer, int count);
    // Hands count bytes to the connection; what the kernel does not take at once is queued
    // and sent as the peer reads. Returns count, 0 when not connected, -1 when the
    // connection failed (its error event follows from the event loop) or its queue is full.
    int SendBuf(const void* buffer, int count);
    // The same for a whole block, which a queue may keep by reference instead of copying it:
    // one block sent to many connections is then held once.
    int SendBuf(const QByteArray& block);

    // Bytes accepted by SendBuf that the kernel has not taken yet.
    qint64 queuedBytes() const { return m_queue.size(); }
    // Whether the send queue is above the high-water mark (until it falls to the low one).
    bool congested() const { return m_congested; }
    // The most bytes that should wait for the peer, queued and unsent in the kernel together:
    // for the panel link what its pace allows in the ahead time, otherwise the high-water mark.
    qint64 aheadLimit() const;
    // Whether the peer has ended its sending side; the connection still sends.
    bool receivingEnded() const { return m_receivingEnded; }

private:
    friend class TServerSocket;
    friend class TClientSocket;
    enum class CloseMode { linger, reset };

    // A connection paced by its peer bounds what waits for it by the peer's pace (see
    // FlowLimits::aheadTime); the others by the kernel's share and the high-water mark.
    enum class Pacing { fixed, byPeer };

    TCustomWinSocket(SocketOwner& owner, QObject* parent, Pacing pacing = Pacing::fixed);
    bool isOpen() const { return m_handle != socketos::invalidHandle; }
    bool isEstablished() const { return isOpen() && !m_connecting; }
    // An accepted connection comes with the peer address its acceptance gave; one still
    // connecting learns it once connected.
    void open(socketos::Handle handle, bool connecting, const QString& peer = {});
    // A lingering close still delivers what is queued, as long as the peer takes it; either
    // way, what the peer did not get is reported to the owner.
    void close(CloseMode mode);
    void setReadingPaused(bool paused);
    // Takes the connection out of service at once; its owner ends it from the event loop.
    void giveUp();
    void readReady();
    // Reads the start of what waits into the read-ahead; false when nothing did, after
    // reporting the end of the stream or a failure.
    bool readAhead();
    qint64 readAheadLeft() const { return m_readAheadEnd - m_readAheadStart; }
    // Copies up to count bytes of the read-ahead into buffer; returns how many.
    int takeReadAhead(char* buffer, int count);
    // Hands what waits to the owner as read events, paused or not, while mayGoOn says so
    // (always when not given), and reports the end of the stream if it follows.
    void readRemaining(const std::function<bool()>& mayGoOn = {});
    // Stops reading for good: the peer has ended its stream.
    void endReceiving();
    // Reads the kernel's figures: whether any of the bytes handed to it have drained since
    // the last look.
    void updateProgress();
    // What the peer did not get of the bytes handed to the kernel, as the connection closes.
    qint64 undrainedAtClose();
    // Whether bytes handed over have not all drained, as of the last look.
    bool awaitsDrain() const { return !m_queue.isEmpty() || m_drain.undrained() != 0; }
    bool hasLingeredAfterEnd(std::chrono::milliseconds linger) const;
    std::function<void(qint64)> undeliveredReport() const;
    int queueOrSend(const char* data, int count, const QByteArray* block);
    void writeReady();
    void finishConnect();
    void discardWaiting();
    void fail(TErrorEvent event, int code);
    void failLater(TErrorEvent event, int code);
    void postForThisConnection(std::function<void()> action);
    void updateNotifiers();
    void updateCongestion();
    // Handed over bytes: the peer's pace may allow more, or less, to wait for it.
    void updatePace();
    bool stalled(std::chrono::milliseconds stallTime) const;

    SocketOwner& m_owner;
    socketos::Handle m_handle = socketos::invalidHandle;
    QSocketNotifier* m_readNotifier = nullptr;
    QSocketNotifier* m_writeNotifier = nullptr;
    SendQueue m_queue;
    QString m_peerAddress;
    // A read event takes what waits from the kernel before its handler asks how much it is, so
    // that a small block costs one call to the kernel instead of two; the handler's reads are
    // served from here first.
    static constexpr int readAheadSize = 4 * 1024;
    std::array<char, readAheadSize> m_readAhead;
    int m_readAheadStart = 0;
    int m_readAheadEnd = 0;
    // Bytes known to wait in the kernel beyond the read-ahead while a read event is being
    // handled, -1 when unknown.
    qint64 m_knownWaiting = -1;
    qint64 m_bytesReceived = 0;
    DrainWatch m_drain;
    const Pacing m_pacing;
    PeerPace m_pace;
    // Since the peer ended its stream, or since the last block sent after that.
    QElapsedTimer m_sinceLastBlock;
    // Changes whenever the connection opens or closes, so that work posted for one
    // connection never reaches the next one on the same object.
    quint64 m_generation = 0;
    bool m_connecting = false;
    bool m_readingPaused = false;
    bool m_congested = false;
    bool m_givenUp = false;
    bool m_receivingEnded = false;
};

class TServerSocket : public QObject, private SocketOwner {
    Q_OBJECT
public:
    explicit TServerSocket(QObject* parent = nullptr);
    ~TServerSocket() override;

    // Only the non-blocking kind exists; the thread cache of the threaded kind is inert.
    void setServerType(int) {}
    void setThreadCacheSize(int) {}

    int Port() const { return m_port; }
    // Ignored while active, like setListenAddress.
    void setPort(int port);
    // The port actually listened on (the system's choice when Port is 0); 0 when inactive.
    int LocalPort() const;
    // The local address to listen on (every local IPv4 address is 0.0.0.0).
    QHostAddress ListenAddress() const { return m_listenAddress; }
    void setListenAddress(const QHostAddress& address);

    bool Active() const { return m_listener != socketos::invalidHandle; }
    // Raises ESocketError when listening fails; deactivating closes every connection
    // without OnClientDisconnect (their queued bytes are still sent, see FlowLimits), and
    // lets a held port go.
    void setActive(bool active);
    // Deactivates, but keeps the port bound so that no other program can take it while the
    // bridge waits to listen again: whoever connects meanwhile is reset at once, before
    // anything it sends is read. Activating again serves the same port without binding it
    // anew (so it works even when the system is out of descriptors).
    void holdPort();
    bool holdsPort() const { return m_heldListener != socketos::invalidHandle; }
    // Serves a listener made by another process (a service manager's, handed over at start)
    // from now on, instead of one of its own: Port and ListenAddress become the listener's and
    // stay so. The listener is never closed, neither when listening stops nor with the
    // server, so that the port stays bound while this process waits, restarts or is
    // replaced; while nobody serves it, connections wait in its queue. Raises ESocketError
    // when the descriptor is no listening IPv4 TCP socket fit to serve.
    void adoptListener(socketos::Handle listener);
    bool adoptsListener() const { return m_adoptedListener != socketos::invalidHandle; }

    int ActiveConnections() const { return int(m_connections.size()); }
    TCustomWinSocket* Connections(int index) const;
    // Connections whose client ended its sending side: no longer counted among the
    // connections (their disconnect was raised), they still receive the panel's blocks for a
    // while, as a client that sent a command and ended waits for the answer.
    const QList<TCustomWinSocket*>& Receivers() const { return m_receivers; }
    // Lets the receivers go, after what is queued for them: no answer will come.
    void releaseReceivers();

    const FlowLimits& flowLimits() const { return m_limits; }
    void setFlowLimits(const FlowLimits& limits) { m_limits = limits; }
    // Whether some local queue is at its cap, or all of them together at the budget.
    bool congested() const { return m_connectionsAtCap > 0 || m_queuedBytes >= m_limits.budget; }
    // Stops reading every local connection, those accepted later too, until resumed;
    // resuming delivers what arrived meanwhile.
    void setReadingPaused(bool paused);
    // Whether a connection whose peer ended its stream while reading is paused may be read on
    // (so that it can be closed); asked before each block. Without it, always.
    void setEndedClientsMayRead(std::function<bool()> mayRead)
    {
        m_endedClientsMayRead = std::move(mayRead);
    }

    // Asked for each connection as it is accepted, with the client's address (empty when it
    // is gone already) and the number of connections counted then, before anything it sent is
    // read: one it refuses is closed at once and raises no event. Without it, all are taken.
    void setAdmission(std::function<bool(const QString& peer, int connected)> admits)
    {
        m_admits = std::move(admits);
    }

    TSocketNotifyEvent OnClientRead;
    // Not raised for a client that resets its connection or goes away: that one raises
    // OnClientDisconnect, as if it had closed.
    TSocketErrorEvent OnClientError;
    TSocketNotifyEvent OnClientConnect;
    TSocketNotifyEvent OnClientDisconnect;
    TSocketNotifyEvent OnAccept;

signals:
    // congested() changed.
    void congestionChanged();
    // A local client at peer did not get bytes bytes that were relayed to it: it was dropped,
    // or it stopped taking them after the bridge closed.
    void undelivered(const QString& peer, qint64 bytes);

private:
    void listen();
    void acceptOn(socketos::Handle listener);
    // Closes the listener when listening stops, or keeps it as the held port.
    void closeListener();
    // Takes the held port back into service; false when none is held for this address and port.
    bool serveHeldPort();
    void releasePort();
    // Closes a listener of its own; leaves an adopted one bound.
    void closeOwnListener(socketos::Handle listener);
    void refuseHeldConnections();
    // What the connections still hold when listening stops: read (raising OnClientRead) or
    // discarded.
    enum class HeldBytes { read, discard };
    void stopListening(HeldBytes heldBytes);
    void acceptReady();
    void resumeAccepting();
    void addConnection(socketos::Handle handle, const QString& peer);
    void removeConnection(TCustomWinSocket* socket, TCustomWinSocket::CloseMode mode);
    void dropConnection(TCustomWinSocket* socket);
    // Looks at every connection's progress: drops the stuck, lets go of those that ended
    // their stream and lingered, and takes in those that ended while reading was paused.
    void checkConnections();
    void watchConnections();
    bool needsWatching() const;
    void deliverWaiting();
    bool mayReadEndedClient() const;

    void socketConnected(TCustomWinSocket* socket) override;
    void socketReadable(TCustomWinSocket* socket) override;
    void socketEnded(TCustomWinSocket* socket) override;
    void socketFailed(TCustomWinSocket* socket, TErrorEvent event, int code) override;
    void socketCongestionChanged(TCustomWinSocket* socket) override;
    void socketQueueChanged(TCustomWinSocket* socket, qint64 change) override;
    void socketAwaitsDrain(TCustomWinSocket*) override { watchConnections(); }
    bool socketMayQueue(const TCustomWinSocket*) const override { return true; }
    void socketUndelivered(const QString& peer, qint64 bytes) override;
    const FlowLimits& socketLimits() const override { return m_limits; }

    int m_port = 0;
    QHostAddress m_listenAddress{QHostAddress::LocalHost};
    socketos::Handle m_listener = socketos::invalidHandle;
    QSocketNotifier* m_acceptNotifier = nullptr;
    socketos::Handle m_heldListener = socketos::invalidHandle;
    QSocketNotifier* m_heldNotifier = nullptr;
    QHostAddress m_heldAddress;
    socketos::Handle m_adoptedListener = socketos::invalidHandle;
    bool m_holdOnStop = false;
    QTimer m_acceptRetry;
    // Accepting has failed since the last connection taken (the system is out of something).
    bool m_acceptFailing = false;
    QTimer m_connectionCheck;
    QList<TCustomWinSocket*> m_connections;
    QList<TCustomWinSocket*> m_receivers;
    // Where the next round of reading after a pause starts.
    quint64 m_nextFirstReader = 0;
    qint64 m_queuedBytes = 0;
    int m_connectionsAtCap = 0;
    bool m_readingPaused = false;
    std::function<bool()> m_endedClientsMayRead;
    std::function<bool(const QString&, int)> m_admits;
    FlowLimits m_limits;
};

class TClientSocket : public QObject, private SocketOwner {
    Q_OBJECT
public:
    explicit TClientSocket(QObject* parent = nullptr);
    ~TClientSocket() override;

    // Address, Host and Port are ignored while the client is connecting or connected.
    QString Address() const { return m_address; }
    void setAddress(const QString& address);
    QString Host() const { return m_host; }
    void setHost(const QString& host);
    int Port() const { return m_port; }
    void setPort(int port);

    // True only while the connection is established.
    bool Active() const { return m_state == State::connected; }
    // Activating raises OnLookup before it returns and connects in the background;
    // deactivating an established connection raises OnDisconnect before it returns.
    void setActive(bool active);

    TCustomWinSocket* Socket() const { return m_socket; }

    const FlowLimits& flowLimits() const { return m_limits; }
    void setFlowLimits(const FlowLimits& limits) { m_limits = limits; }
    std::chrono::milliseconds connectTimeout() const { return m_connectTimeout; }
    void setConnectTimeout(std::chrono::milliseconds timeout) { m_connectTimeout = timeout; }
    // Applies to connections started from now on.
    const KeepAlive& keepAlive() const { return m_keepAlive; }
    void setKeepAlive(const KeepAlive& keepAlive) { m_keepAlive = keepAlive; }
    // Stops reading the connection, one made later too, until resumed; resuming delivers
    // what arrived meanwhile.
    void setReadingPaused(bool paused);

    TSocketNotifyEvent OnRead;
    TSocketErrorEvent OnError;
    TSocketNotifyEvent OnConnect;
    TSocketNotifyEvent OnDisconnect;
    TSocketNotifyEvent OnLookup;

    // Bytes SendBuf would still take for the panel now; 0 when not connected.
    qint64 room() const
    {
        return Active() ? qMax<qint64>(m_limits.queueCap - m_socket->queuedBytes(), 0) : 0;
    }

signals:
    // Active() changed.
    void activeChanged();
    // Socket()->congested() changed.
    void congestionChanged();
    // The panel at peer did not get bytes bytes that were relayed to it: its link failed, or
    // it stopped taking them after the bridge closed.
    void undelivered(const QString& peer, qint64 bytes);

private:
    enum class State { idle, lookingUp, connecting, connected };

    void open();
    void lookupFinished(const QHostInfo& info);
    void lookupFailed(int code);
    void connectTo(quint32 address, bool insideActivation);
    void close();
    void endConnection(TCustomWinSocket::CloseMode mode);

    void socketConnected(TCustomWinSocket* socket) override;
    void socketReadable(TCustomWinSocket* socket) override;
    void socketEnded(TCustomWinSocket* socket) override;
    void socketFailed(TCustomWinSocket* socket, TErrorEvent event, int code) override;
    void socketCongestionChanged(TCustomWinSocket* socket) override;
    void socketQueueChanged(TCustomWinSocket*, qint64) override {}
    void socketAwaitsDrain(TCustomWinSocket*) override {}
    bool socketMayQueue(const TCustomWinSocket* socket) const override;
    void socketUndelivered(const QString& peer, qint64 bytes) override
    {
        emit undelivered(peer, bytes);
    }
    const FlowLimits& socketLimits() const override { return m_limits; }

    QString m_address;
    QString m_host;
    int m_port = 0;
    State m_state = State::idle;
    // Counts activations and deactivations, so that a handler's nested call is noticed.
    quint64 m_attempt = 0;
    int m_lookupId = -1;
    TCustomWinSocket* m_socket;
    QTimer m_connectTimer;
    std::chrono::milliseconds m_connectTimeout{10000};
    KeepAlive m_keepAlive;
    bool m_readingPaused = false;
    FlowLimits m_limits;
};
