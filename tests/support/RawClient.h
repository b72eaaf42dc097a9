#pragma once

// A local client on a plain system socket, for what Qt's sockets cannot do: end only its
// sending side, keep a receive buffer of a chosen size from the first byte, and tell from the
// kernel's own connection state whether the bridge has ended the connection. A client that
// does not collect needs no event loop, and so may run on a thread of its own.

#include <QByteArray>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <memory>

class RawClient {
public:
    enum class Reading { none, collect };

    // Connects to 127.0.0.1:port and blocks until connected. receiveBuffer 0 keeps the
    // system's default; source, when given, is the loopback address to connect from (host
    // order), so that clients can be told apart by their address.
    RawClient(quint16 port, Reading reading, int receiveBuffer = 0, quint32 source = 0);
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool isConnected() const { return m_connected; }
    bool send(QByteArrayView bytes);
    // Ends the sending side only (the peer sees the end of the stream); receiving goes on.
    void endSending();
    // Closes at once with a reset, as a program that crashes right after sending does.
    void reset();
    // Bytes that arrived in this side's kernel and were not read yet.
    qint64 unread() const;

    // Reads at most most bytes of what waits now into received(), as a program taking a few
    // bytes at a time would; returns how many, or -1 once the stream has ended.
    qint64 take(qint64 most);
    // What arrived so far, while collecting or taking.
    const QByteArray& received() const { return m_received; }
    // Whether the peer ended the stream, and when (milliseconds since this client connected).
    bool peerEnded() const { return m_endedAfterMs >= 0; }
    qint64 endedAfterMs() const { return m_endedAfterMs; }
    qint64 sinceConnectMs() const { return m_sinceConnect.elapsed(); }
    // Whether the bridge reset or closed the connection, read from the kernel's state of it;
    // true also for a client that never connected.
    bool endedByBridge() const;

private:
    void readWaiting();

    int m_handle = -1;
    bool m_connected = false;
    QElapsedTimer m_sinceConnect;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QByteArray m_received;
    qint64 m_endedAfterMs = -1;
};
