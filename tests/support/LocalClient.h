#pragma once

// A local client of the bridge on Qt's own socket: connects to the listening port, collects
// everything it receives, and can stop reading so that the bytes back up towards the bridge.

#include <QByteArray>
#include <QObject>
#include <QTcpSocket>

class LocalClient : public QObject {
    Q_OBJECT
public:
    explicit LocalClient(quint16 port, const QString& address = QStringLiteral("127.0.0.1"));

    QTcpSocket socket;
    QByteArray received;

    // Not reading leaves new bytes in the kernel (Qt holds at most 64 KiB of them).
    void setReading(bool reading);
    bool isConnected() const { return socket.state() == QAbstractSocket::ConnectedState; }

private:
    void collect();

    bool m_reading = true;
};
