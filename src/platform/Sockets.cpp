/*
 * Stores the ports, addresses and host given to the setters, while the connection side is
 * constant: both components report inactive, and setActive() changes no state and calls no On...
 * handler.
 */
#include "platform/Sockets.h"

QString TCustomWinSocket::RemoteAddress() const
{
    return {};
}
int TCustomWinSocket::ReceiveLength() const
{
    return 0;
}
int TCustomWinSocket::ReceiveBuf(void*, int)
{
    // A negative count means failure, so test the sign before using it as a length.
    return -1;
}
int TCustomWinSocket::SendBuf(const void*, int)
{
    return 0;
}

TServerSocket::TServerSocket(QObject* parent)
    : QObject(parent)
{}
TServerSocket::~TServerSocket() = default;
void TServerSocket::setPort(int port)
{
    m_port = port;
}
void TServerSocket::setListenAddress(const QHostAddress& address)
{
    m_listenAddress = address;
}
bool TServerSocket::Active() const
{
    return false;
}
void TServerSocket::setActive(bool) {}
int TServerSocket::ActiveConnections() const
{
    return 0;
}
TCustomWinSocket* TServerSocket::Connections(int) const
{
    // Null for any index, in step with ActiveConnections() being 0: a loop bounded by that count
    // never gets here.
    return nullptr;
}

TClientSocket::TClientSocket(QObject* parent)
    : QObject(parent)
{}
TClientSocket::~TClientSocket() = default;
void TClientSocket::setAddress(const QString& address)
{
    m_address = address;
}
void TClientSocket::setHost(const QString& host)
{
    m_host = host;
}
void TClientSocket::setPort(int port)
{
    m_port = port;
}
bool TClientSocket::Active() const
{
    return false;
}
void TClientSocket::setActive(bool) {}
TCustomWinSocket* TClientSocket::Socket() const
{
    // Null, so check it before use.
    return nullptr;
}
