#pragma once

// A scriptable stand-in for the alarm panel's network interface: it listens, accepts any
// number of connections, records what each one sends, and sends, echoes, stops reading,
// reads slowly, closes or resets on demand. Connections are numbered from 0 in the order
// they were accepted and keep their number after they close. It can also stand for a panel
// that does not answer a connect at all.
//
// It is built on Qt's own sockets, apart from the components it is meant to test.

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <QTimer>
#include <chrono>
#include <vector>

class QTcpSocket;

class PanelServer : public QObject {
    Q_OBJECT
public:
    explicit PanelServer(QObject* parent = nullptr);
    ~PanelServer() override;

    bool listen(const QHostAddress& address = QHostAddress::LocalHost, quint16 port = 0);
    // Listens on 127.0.0.1 with no room for a connection: its one place in the kernel's queue
    // is taken by a connection of its own, so that every handshake stalls until the
    // connecting side gives up or answer() is called.
    bool listenSilently();
    // Makes room for the stalled handshakes, which the kernel completes at the connecting
    // side's next try, and accepts them as connections from 0 on.
    void answer();
    quint16 port() const { return m_server.serverPort(); }
    QString errorString() const { return m_server.errorString(); }

    int acceptedCount() const { return int(m_connections.size()); }
    int openCount() const;
    bool isOpen(int connection) const;
    // Everything the connection has sent so far.
    QByteArray received(int connection) const;
    qint64 bytesToWrite(int connection) const;

    // Sends to every open connection.
    void send(const QByteArray& bytes);
    void sendTo(int connection, const QByteArray& bytes);
    // Sends block to every open connection each interval until stopped.
    void sendEvery(std::chrono::milliseconds interval, const QByteArray& block);
    void stopSending() { m_sendTimer.stop(); }

    // Every received byte goes straight back to its sender.
    void setEcho(bool echo) { m_echo = echo; }
    // Not reading leaves new bytes in the kernel, so that the sender's queue grows.
    void setReading(bool reading);
    // Reads at most bytesPerTick per connection every interval (0 reads freely).
    void setReadRate(qint64 bytesPerTick, std::chrono::milliseconds interval);
    // The kernel receive buffer of connections accepted from now on (0 keeps the default).
    void setReceiveBufferSize(int bytes) { m_receiveBufferSize = bytes; }
    // Keeps received bytes for received(); off for endless runs of the tool.
    void setRecording(bool recording) { m_recording = recording; }

    // Ends the connection in order, after what was sent to it.
    void close(int connection);
    // Resets the connection: the peer sees an error, not an end of stream.
    void reset(int connection);

signals:
    void accepted(int connection);
    void bytesReceived(int connection, const QByteArray& bytes);
    // Some of what was sent to the connection left for the kernel.
    void bytesSent(int connection);
    void closed(int connection);

private:
    struct Connection {
        QTcpSocket* socket = nullptr;
        QByteArray received;
        bool open = false;
    };

    void acceptPending();
    void readFrom(int connection, qint64 limit, bool ending);
    void readAll();
    void connectionClosed(int connection);

    QTcpServer m_server;
    std::vector<Connection> m_connections;
    QTimer m_sendTimer;
    QByteArray m_periodicBlock;
    QTimer m_readTimer;
    qint64 m_bytesPerTick = 0;
    int m_receiveBufferSize = 0;
    bool m_echo = false;
    bool m_reading = true;
    bool m_recording = true;
    // The connection that keeps the queue of a silent panel full, or -1.
    int m_queueFiller = -1;
};
