#pragma once

// Non-blocking TCP socket components with the contract the bridge relies on: every event
// arrives on the main thread through the Qt event loop, one at a time, as a direct call of
// the handler stored in the matching On... member.
//
// Two directions run through them and keep these names everywhere:
//   upstream   = local clients -> TServerSocket connections -> TClientSocket -> panel
//   downstream = panel -> TClientSocket -> every TServerSocket connection -> local clients
//
// Flow control (no relayed byte is ever lost silently) lives here too, see BridgeFlow.

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <functional>
#include <stdexcept>

class ESocketError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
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

// One TCP connection: a local client's, or the remote one.
class TCustomWinSocket : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The peer's IPv4 address in dotted form; empty when not connected.
    QString RemoteAddress() const;
    // Bytes that can be read now without waiting.
    int ReceiveLength() const;
    // Copies up to count waiting bytes into buffer; returns how many, or -1.
    int ReceiveBuf(void* buffer, int count);
    // Hands count bytes to the connection; what the kernel does not take at once is queued
    // and sent as the peer reads. Returns count, or 0 when not connected.
    int SendBuf(const void* buffer, int count);
};

class TServerSocket : public QObject {
    Q_OBJECT
public:
    explicit TServerSocket(QObject* parent = nullptr);
    ~TServerSocket() override;

    void setServerType(int) {}
    void setThreadCacheSize(int) {}

    int Port() const { return m_port; }
    void setPort(int port);
    // The local address to listen on (every local IPv4 address is 0.0.0.0).
    QHostAddress ListenAddress() const { return m_listenAddress; }
    void setListenAddress(const QHostAddress& address);

    bool Active() const;
    // Raises ESocketError when listening fails; deactivating closes every connection
    // without OnClientDisconnect.
    void setActive(bool active);

    int ActiveConnections() const;
    TCustomWinSocket* Connections(int index) const;

    TSocketNotifyEvent OnClientRead;
    TSocketErrorEvent OnClientError;
    TSocketNotifyEvent OnClientConnect;
    TSocketNotifyEvent OnClientDisconnect;
    TSocketNotifyEvent OnAccept;

private:
    int m_port = 0;
    QHostAddress m_listenAddress{QHostAddress::LocalHost};
};

class TClientSocket : public QObject {
    Q_OBJECT
public:
    explicit TClientSocket(QObject* parent = nullptr);
    ~TClientSocket() override;

    QString Address() const { return m_address; }
    void setAddress(const QString& address);
    QString Host() const { return m_host; }
    void setHost(const QString& host);
    int Port() const { return m_port; }
    void setPort(int port);

    // True only while the connection is established.
    bool Active() const;
    // Activating raises OnLookup before it returns and connects in the background;
    // deactivating an established connection raises OnDisconnect before it returns.
    void setActive(bool active);

    TCustomWinSocket* Socket() const;

    TSocketNotifyEvent OnRead;
    TSocketErrorEvent OnError;
    TSocketNotifyEvent OnConnect;
    TSocketNotifyEvent OnDisconnect;
    TSocketNotifyEvent OnLookup;

private:
    QString m_address;
    QString m_host;
    int m_port = 0;
};
