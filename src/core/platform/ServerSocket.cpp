#include "platform/SocketEvents.h"
#include "platform/Sockets.h"

#include <QtDebug>
#include <algorithm>
#include <utility>

namespace {
// Connections taken per notification, so that a burst of them cannot hold up the others.
constexpr int acceptBurst = 16;
// Out of descriptors, the pending connections wait in the backlog; accepting is retried
// after this pause instead of spinning on a listener that stays readable.
constexpr std::chrono::milliseconds acceptRetryDelay{200};
// Connections closed per pass over them: closing one whose kernel queue is full costs the
// kernel about half a millisecond, so hundreds of clients stalling together would otherwise
// hold up the event loop, and with it everyone else's bytes, for a fraction of a second.
constexpr int closeBurst = 16;
// How often the connections' progress is looked at, as a share of the shortest time it
// decides on: a stalled client is let go within a twentieth of the stall time after it.
constexpr int checksPerPeriod = 20;
} // namespace

TServerSocket::TServerSocket(QObject* parent)
    : QObject(parent)
{
    m_acceptRetry.setSingleShot(true);
    m_acceptRetry.setInterval(acceptRetryDelay);
    connect(&m_acceptRetry, &QTimer::timeout, this, &TServerSocket::resumeAccepting);
    connect(&m_connectionCheck, &QTimer::timeout, this, &TServerSocket::checkConnections);
}

TServerSocket::~TServerSocket()
{
    // Raises no event and no signal: whoever handles them may be gone already.
    blockSignals(true);
    stopListening(HeldBytes::discard);
    releasePort();
}

void TServerSocket::setPort(int port)
{
    if (!Active() && !adoptsListener())
        m_port = port;
}

void TServerSocket::setListenAddress(const QHostAddress& address)
{
    if (!Active() && !adoptsListener())
        m_listenAddress = address;
}

int TServerSocket::LocalPort() const
{
    return Active() ? socketos::localPort(m_listener) : 0;
}

void TServerSocket::setActive(bool active)
{
    if (!active)
        releasePort();
    if (active == Active())
        return;
    if (active) {
        if (!serveHeldPort())
            listen();
    } else {
        stopListening(HeldBytes::read);
    }
}

TCustomWinSocket* TServerSocket::Connections(int index) const
{
    return index >= 0 && index < m_connections.size() ? m_connections.at(index) : nullptr;
}

void TServerSocket::listen()
{
    if (adoptsListener()) {
        acceptOn(m_adoptedListener);
        return;
    }
    bool isIPv4 = false;
    const quint32 address = m_listenAddress.toIPv4Address(&isIPv4);
    if (!isIPv4)
        throw ESocketError("Listen address " + m_listenAddress.toString().toStdString() +
                           " is not an IPv4 address");
    if (m_port < 0 || m_port > 65535)
        throw ESocketError("Port " + std::to_string(m_port) + " is out of range");
    int error = 0;
    const socketos::Handle handle = socketos::openStream(error);
    if (handle == socketos::invalidHandle)
        throw socketError(error, "socket");
    // A short queue of connections not yet accepted makes the kernel drop the requests of a
    // burst of clients, which then wait one, three, seven seconds to try again.
    if (!socketos::listenOn(handle, address, quint16(m_port), socketos::largestBacklog(), error)) {
        socketos::closeHandle(handle);
        throw socketError(error, "bind");
    }
    acceptOn(handle);
}

void TServerSocket::acceptOn(socketos::Handle listener)
{
    socketos::raiseDescriptorLimit();
    m_listener = listener;
    m_acceptNotifier = new QSocketNotifier(qintptr(listener), QSocketNotifier::Read, this);
    connect(m_acceptNotifier, &QSocketNotifier::activated, this, &TServerSocket::acceptReady);
}

void TServerSocket::stopListening(HeldBytes heldBytes)
{
    if (!Active())
        return;
    m_acceptRetry.stop();
    m_acceptFailing = false;
    m_connectionCheck.stop();
    m_acceptNotifier->setEnabled(false);
    m_acceptNotifier->deleteLater();
    m_acceptNotifier = nullptr;
    closeListener();
    m_listener = socketos::invalidHandle;
    const QList<TCustomWinSocket*> connections =
        std::exchange(m_connections, {}) + std::exchange(m_receivers, {});
    // What flow control held back in the clients is still read, so that it is forwarded or
    // at least reported; the connections are out of the list already, so that nothing done
    // meanwhile reaches them.
    if (heldBytes == HeldBytes::read) {
        for (TCustomWinSocket* socket : connections)
            socket->readRemaining();
    }
    for (TCustomWinSocket* socket : connections) {
        socket->close(TCustomWinSocket::CloseMode::linger);
        socket->deleteLater();
    }
}

void TServerSocket::acceptReady()
{
    for (int taken = 0; taken < acceptBurst && Active(); ++taken) {
        int error = 0;
        QString peer;
        const socketos::Handle handle = socketos::acceptConnection(m_listener, peer, error);
        if (handle != socketos::invalidHandle) {
            m_acceptFailing = false;
            addConnection(handle, peer);
            continue;
        }
        if (socketos::isWouldBlock(error))
            return;
        if (socketos::isTransientAcceptError(error))
            continue;
        // Once per shortage, not on every retry: a shortage can last for hours.
        if (!std::exchange(m_acceptFailing, true))
            qWarning("Accepting paused: %s", qPrintable(socketos::errorText(error)));
        m_acceptNotifier->setEnabled(false);
        m_acceptRetry.start();
        return;
    }
}

void TServerSocket::resumeAccepting()
{
    if (Active())
        m_acceptNotifier->setEnabled(true);
}

void TServerSocket::addConnection(socketos::Handle handle, const QString& peer)
{
    if (m_admits && !m_admits(peer, ActiveConnections())) {
        socketos::closeHandle(handle);
        return;
    }
    socketos::setNoDelay(handle);
    auto* socket = new TCustomWinSocket(*this, this);
    socket->setReadingPaused(m_readingPaused);
    socket->open(handle, false, peer);
    m_connections.append(socket);
    if (m_readingPaused)
        watchConnections();
    raiseNotify(OnClientConnect, this, socket);
    if (socket->isOpen())
        raiseNotify(OnAccept, this, socket);
}

// A connection leaves the list only here (and all at once when listening stops), and is
// never reopened: an open socket is one still in the list.
void TServerSocket::removeConnection(TCustomWinSocket* socket, TCustomWinSocket::CloseMode mode)
{
    if (!m_connections.removeOne(socket) && !m_receivers.removeOne(socket))
        return;
    socket->close(mode);
    socket->deleteLater();
    if (m_connections.isEmpty() && m_receivers.isEmpty())
        m_connectionCheck.stop();
}

// A local client that does not take its bytes is let go like one that left, so that it
// holds up neither the others nor the remote side. What it sent is read first.
void TServerSocket::dropConnection(TCustomWinSocket* socket)
{
    if (!socket->isOpen())
        return;
    qWarning("Dropping local client %s: it does not read what it is sent",
             qPrintable(socket->RemoteAddress()));
    socket->readRemaining();
    if (!socket->isOpen())
        return;
    if (m_connections.contains(socket))
        raiseNotify(OnClientDisconnect, this, socket);
    removeConnection(socket, TCustomWinSocket::CloseMode::reset);
}

void TServerSocket::checkConnections()
{
    const QList<TCustomWinSocket*> connections = m_connections + m_receivers;
    int closed = 0;
    for (TCustomWinSocket* socket : connections) {
        if (!socket->isOpen())
            continue;
        // A receiver takes nothing that would tell it went away: its end shows in the
        // connection's state alone.
        if (socket->receivingEnded() && socketos::peerHasReset(socket->m_handle)) {
            removeConnection(socket, TCustomWinSocket::CloseMode::reset);
            continue;
        }
        socket->updateProgress();
        const bool stalled = socket->stalled(m_limits.stallTime);
        const bool lingered = !stalled && socket->hasLingeredAfterEnd(m_limits.halfCloseLinger);
        if ((stalled || lingered) && closed == closeBurst) {
            // The rest are closed on the next turn of the event loop.
            QMetaObject::invokeMethod(this, &TServerSocket::checkConnections, Qt::QueuedConnection);
            return;
        }
        if (stalled) {
            dropConnection(socket);
            ++closed;
        } else if (lingered) {
            removeConnection(socket, TCustomWinSocket::CloseMode::linger);
            ++closed;
        } else if (m_readingPaused && mayReadEndedClient() && !socket->receivingEnded() &&
                   socketos::peerHasEnded(socket->m_handle)) {
            // A client that is gone must not keep its descriptor until reading resumes; what
            // it sent is taken only as far as the panel link has room for it.
            socket->readRemaining([this] { return mayReadEndedClient(); });
        }
    }
    if (!needsWatching())
        m_connectionCheck.stop();
}

// The check runs only while there is something to watch, so that an open bridge whose clients
// are quiet sleeps.
void TServerSocket::watchConnections()
{
    if (m_connectionCheck.isActive() || (m_connections.isEmpty() && m_receivers.isEmpty()))
        return;
    const auto shortest = qMin(m_limits.stallTime, m_limits.halfCloseLinger);
    m_connectionCheck.start(qMax(shortest / checksPerPeriod, std::chrono::milliseconds(10)));
}

bool TServerSocket::needsWatching() const
{
    if (m_readingPaused && !m_connections.isEmpty())
        return true;
    return !m_receivers.isEmpty() ||
           std::any_of(m_connections.cbegin(), m_connections.cend(),
                       [](const auto* socket) { return socket->awaitsDrain(); });
}

void TServerSocket::setReadingPaused(bool paused)
{
    if (paused == m_readingPaused)
        return;
    m_readingPaused = paused;
    if (!paused) {
        QMetaObject::invokeMethod(this, &TServerSocket::deliverWaiting, Qt::QueuedConnection);
        return;
    }
    for (TCustomWinSocket* socket : std::as_const(m_connections))
        socket->setReadingPaused(true);
    watchConnections();
}

// The connections are resumed one by one, each read at once, in turns: whoever is read first
// after a pause may fill the panel link again at once and pause the rest, and were they all
// resumed together, the one the event loop happens to look at first would be read first every
// time. The first place goes round, so that a client's command never waits behind another's
// flood for more than one turn of each other busy client; those not reached stay paused until
// the next round.
void TServerSocket::deliverWaiting()
{
    const QList<TCustomWinSocket*> connections = m_connections;
    if (m_readingPaused || connections.isEmpty())
        return;
    const qsizetype first = m_nextFirstReader++ % connections.size();
    for (qsizetype i = 0; i < connections.size() && !m_readingPaused; ++i) {
        TCustomWinSocket* socket = connections.at((first + i) % connections.size());
        socket->setReadingPaused(false);
        socket->readReady();
    }
}

// Accepted connections are established from the start.
void TServerSocket::socketConnected(TCustomWinSocket*) {}

void TServerSocket::socketReadable(TCustomWinSocket* socket)
{
    if (OnClientRead)
        raiseNotify(OnClientRead, this, socket);
    else
        socket->discardWaiting();
}

// A client that ended its sending side has disconnected as far as anyone can see, but it may
// still wait for answers (a script's `printf cmd | nc` does exactly that): it stays a
// receiver until it lingered without a block. Its end is never passed on, as the panel link
// is shared.
void TServerSocket::socketEnded(TCustomWinSocket* socket)
{
    socket->endReceiving();
    if (m_connections.contains(socket))
        raiseNotify(OnClientDisconnect, this, socket);
    if (socket->isOpen() && m_connections.removeOne(socket))
        m_receivers.append(socket);
    watchConnections();
}

void TServerSocket::releaseReceivers()
{
    const QList<TCustomWinSocket*> receivers = m_receivers;
    for (TCustomWinSocket* socket : receivers)
        removeConnection(socket, TCustomWinSocket::CloseMode::linger);
}

void TServerSocket::socketUndelivered(const QString& peer, qint64 bytes)
{
    emit undelivered(peer, bytes);
}

bool TServerSocket::mayReadEndedClient() const
{
    return !m_endedClientsMayRead || m_endedClientsMayRead();
}

// A local client that reset its connection or went away has left, like one that closed it:
// it is no failure of the bridge, and must not cost the other clients their connections.
// A connection the error handler leaves in place has failed all the same: it goes the way
// of a local client that disconnected.
void TServerSocket::socketFailed(TCustomWinSocket* socket, TErrorEvent event, int code)
{
    const bool peerGone = (event == TErrorEvent::eeSend || event == TErrorEvent::eeReceive) &&
                          socketos::isPeerGone(code);
    if (!peerGone)
        raiseError(OnClientError, this, socket, event, code);
    if (!socket->isOpen())
        return;
    if (m_connections.contains(socket))
        raiseNotify(OnClientDisconnect, this, socket);
    removeConnection(socket, TCustomWinSocket::CloseMode::reset);
}

// Congestion of a local connection decides nothing: its cap and the budget do.
void TServerSocket::socketCongestionChanged(TCustomWinSocket*) {}

void TServerSocket::socketQueueChanged(TCustomWinSocket* socket, qint64 change)
{
    const bool wasCongested = congested();
    const qint64 after = socket->queuedBytes();
    const qint64 before = after - change;
    m_queuedBytes += change;
    if ((before >= m_limits.queueCap) != (after >= m_limits.queueCap))
        m_connectionsAtCap += after >= m_limits.queueCap ? 1 : -1;
    if (congested() != wasCongested)
        emit congestionChanged();
}
