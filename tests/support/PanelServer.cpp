/*
 * Runs a TCP server whose connections live in a vector, where the index is the connection's
 * number. acceptPending() wires each new socket's signals to that number, readFrom() records,
 * echoes and reports what arrives, and connectionClosed() retires the entry without removing it.
 * Reading is driven by readyRead when it is free and by a timer when it is rate-limited.
 * listenSilently() and answer() form a pair around a listener whose queue is deliberately kept
 * full.
 */
#include "support/PanelServer.h"

#include <QTcpSocket>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// Bytes Qt may hold for a connection that is not being read; the rest stays in the kernel.
constexpr qint64 readBufferSize = 64 * 1024;
} // namespace

PanelServer::PanelServer(QObject* parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &PanelServer::acceptPending);
    connect(&m_sendTimer, &QTimer::timeout, this, [this] { send(m_periodicBlock); });
    connect(&m_readTimer, &QTimer::timeout, this, &PanelServer::readAll);
}

PanelServer::~PanelServer()
{
    // The sockets are children of this object and are destroyed after its members. Without this, a
    // disconnected signal raised at that point would reach connectionClosed() when the vector no
    // longer exists.
    for (Connection& connection : m_connections) {
        if (connection.socket)
            connection.socket->disconnect(this);
    }
    if (m_queueFiller >= 0)
        ::close(m_queueFiller);
}

bool PanelServer::listen(const QHostAddress& address, quint16 port)
{
    return m_server.listen(address, port);
}

// The port is left at 0 for bind() to choose, and getsockname() writes the chosen one into
// endpoint, which the filler then connects to. A backlog of 0 leaves Linux room for a single
// finished connection, which the filler occupies.
bool PanelServer::listenSilently()
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    m_queueFiller = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in endpoint{};
    endpoint.sin_family = AF_INET;
    endpoint.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof endpoint;
    auto* address = reinterpret_cast<sockaddr*>(&endpoint);
    // Qt listens with a queue of its own size, and would accept the filler at once.
    if (::bind(listener, address, sizeof endpoint) != 0 || ::listen(listener, 0) != 0 ||
        ::getsockname(listener, address, &length) != 0 ||
        ::connect(m_queueFiller, address, sizeof endpoint) != 0 ||
        !m_server.setSocketDescriptor(listener)) {
        ::close(listener);
        return false;
    }
    // Qt would otherwise take the filler out of the queue and free its place.
    m_server.pauseAccepting();
    return true;
}

// Does nothing unless a filler is held. The filler is accepted and closed by hand before Qt
// resumes, so it is never counted as connection 0.
void PanelServer::answer()
{
    if (m_queueFiller < 0)
        return;
    ::close(::accept(int(m_server.socketDescriptor()), nullptr, nullptr));
    ::close(m_queueFiller);
    m_queueFiller = -1;
    m_server.resumeAccepting();
}

int PanelServer::openCount() const
{
    int count = 0;
    for (const Connection& connection : m_connections)
        count += connection.open ? 1 : 0;
    return count;
}

bool PanelServer::isOpen(int connection) const
{
    return connection >= 0 && connection < acceptedCount() && m_connections.at(connection).open;
}

QByteArray PanelServer::received(int connection) const
{
    return connection >= 0 && connection < acceptedCount() ? m_connections.at(connection).received
                                                           : QByteArray();
}

// A closed or unknown number gives 0; isOpen() has to come first because a closed entry's socket
// pointer is null.
qint64 PanelServer::bytesToWrite(int connection) const
{
    return isOpen(connection) ? m_connections.at(connection).socket->bytesToWrite() : 0;
}

void PanelServer::send(const QByteArray& bytes)
{
    for (int connection = 0; connection < acceptedCount(); ++connection)
        sendTo(connection, bytes);
}

void PanelServer::sendTo(int connection, const QByteArray& bytes)
{
    if (isOpen(connection))
        m_connections.at(connection).socket->write(bytes);
}

void PanelServer::sendEvery(std::chrono::milliseconds interval, const QByteArray& block)
{
    m_periodicBlock = block;
    m_sendTimer.start(interval);
}

void PanelServer::setReading(bool reading)
{
    m_reading = reading;
    if (reading)
        readAll();
}

// With 100 bytes every 50 ms a connection is read at no more than about 2000 bytes a second. A
// rate of 0 stops the timer and hands reading back to the readyRead handler.
void PanelServer::setReadRate(qint64 bytesPerTick, std::chrono::milliseconds interval)
{
    m_bytesPerTick = bytesPerTick;
    if (bytesPerTick > 0)
        m_readTimer.start(interval);
    else
        m_readTimer.stop();
}

void PanelServer::close(int connection)
{
    if (isOpen(connection))
        m_connections.at(connection).socket->disconnectFromHost();
}

void PanelServer::reset(int connection)
{
    if (!isOpen(connection))
        return;
    // Copied because abort() emits disconnected, upon which connectionClosed() clears the pointer
    // in the entry.
    QTcpSocket* socket = m_connections.at(connection).socket;
    // Lingering for zero seconds makes the close discard unsent data and send a reset.
    linger reset{};
    reset.l_onoff = 1;
    reset.l_linger = 0;
    ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    socket->abort();
}

void PanelServer::acceptPending()
{
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        // The size before push_back is the new entry's index. The handlers capture this number and
        // not a reference, since the vector may move its entries when it grows.
        const int connection = acceptedCount();
        // Sockets from nextPendingConnection() belong to the QTcpServer; taking them over keeps
        // them from being destroyed along with m_server.
        socket->setParent(this);
        socket->setReadBufferSize(readBufferSize);
        if (m_receiveBufferSize > 0)
            socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption,
                                    m_receiveBufferSize);
        m_connections.push_back({socket, {}, true});
        connect(socket, &QTcpSocket::readyRead, this, [this, connection] {
            // Under a rate limit only the timer reads, or arrivals would add reads between ticks.
            if (m_bytesPerTick == 0)
                readFrom(connection, readBufferSize, false);
        });
        // The end of the stream is seen only once the bytes before it are buffered: they are
        // taken whatever the reading mode, as they can be read no later.
        connect(socket, &QTcpSocket::readChannelFinished, this,
                [this, connection] { readFrom(connection, readBufferSize, true); });
        connect(socket, &QTcpSocket::bytesWritten, this,
                [this, connection] { emit bytesSent(connection); });
        connect(socket, &QTcpSocket::disconnected, this,
                [this, connection] { connectionClosed(connection); });
        emit accepted(connection);
    }
}

// When ending is set, both the pause and the limit are ignored and everything buffered is taken.
void PanelServer::readFrom(int connection, qint64 limit, bool ending)
{
    Connection& entry = m_connections.at(connection);
    if ((!m_reading && !ending) || !entry.socket || !entry.socket->isReadable())
        return;
    const QByteArray bytes = ending ? entry.socket->readAll() : entry.socket->read(limit);
    if (bytes.isEmpty())
        return;
    if (m_recording)
        entry.received += bytes;
    if (m_echo && entry.open)
        entry.socket->write(bytes);
    // Comes last because a slot may reset the connection and so change the entry.
    emit bytesReceived(connection, bytes);
}

// Bytes already in Qt's buffer raise no new readyRead, so a resumed or rate-limited reader
// collects them itself.
void PanelServer::readAll()
{
    const qint64 limit = m_bytesPerTick > 0 ? m_bytesPerTick : readBufferSize;
    for (int connection = 0; connection < acceptedCount(); ++connection)
        readFrom(connection, limit, false);
}

// The entry stays in place, so later numbers don't shift and received() still answers for it. The
// socket is deleted later because this runs inside its own signal, and open is cleared before
// closed() so that slots already see the new openCount().
void PanelServer::connectionClosed(int connection)
{
    Connection& entry = m_connections.at(connection);
    if (!entry.open)
        return;
    entry.open = false;
    entry.socket->deleteLater();
    entry.socket = nullptr;
    emit closed(connection);
}
