#include "support/LocalClient.h"

LocalClient::LocalClient(quint16 port, const QString& address)
{
    socket.setReadBufferSize(64 * 1024);
    connect(&socket, &QTcpSocket::readyRead, this, &LocalClient::collect);
    // The bytes before the end of the stream can be read no later than this.
    connect(&socket, &QTcpSocket::readChannelFinished, this, [this] {
        if (socket.isReadable())
            received += socket.readAll();
    });
    socket.connectToHost(address, port);
}

void LocalClient::setReading(bool reading)
{
    m_reading = reading;
    collect();
}

void LocalClient::collect()
{
    if (m_reading)
        received += socket.readAll();
}
