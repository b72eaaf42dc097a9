#include "platform/SocketEvents.h"
#include "platform/Sockets.h"

TClientSocket::TClientSocket(QObject* parent)
    : QObject(parent)
    , m_socket(new TCustomWinSocket(*this, this, TCustomWinSocket::Pacing::byPeer))
{
    m_connectTimer.setSingleShot(true);
    connect(&m_connectTimer, &QTimer::timeout, this, [this] {
        if (m_state == State::connecting)
            m_socket->fail(TErrorEvent::eeConnect, socketos::timedOutError());
    });
}

TClientSocket::~TClientSocket()
{
    if (m_state == State::lookingUp)
        QHostInfo::abortHostLookup(m_lookupId);
    m_socket->close(TCustomWinSocket::CloseMode::linger);
}

void TClientSocket::setAddress(const QString& address)
{
    if (m_state == State::idle)
        m_address = address;
}

void TClientSocket::setHost(const QString& host)
{
    if (m_state == State::idle)
        m_host = host;
}

void TClientSocket::setPort(int port)
{
    if (m_state == State::idle)
        m_port = port;
}

void TClientSocket::setActive(bool active)
{
    if (active)
        open();
    else
        close();
}

void TClientSocket::open()
{
    if (m_state != State::idle)
        return;
    if (m_port < 0 || m_port > 65535)
        throw ESocketError("Port " + std::to_string(m_port) + " is out of range");
    m_state = State::lookingUp;
    const quint64 attempt = ++m_attempt;
    raiseNotify(OnLookup, this, m_socket);
    if (attempt != m_attempt)
        return;
    const QString name = m_host.isEmpty() ? m_address : m_host;
    quint32 address = 0;
    if (name.isEmpty())
        lookupFailed(socketos::missingAddressError());
    else if (socketos::parseIPv4(name, address))
        connectTo(address, true);
    else
        m_lookupId = QHostInfo::lookupHost(name, this, &TClientSocket::lookupFinished);
}

void TClientSocket::lookupFinished(const QHostInfo& info)
{
    if (m_state != State::lookingUp || info.lookupId() != m_lookupId)
        return;
    for (const QHostAddress& candidate : info.addresses()) {
        bool isIPv4 = false;
        const quint32 address = candidate.toIPv4Address(&isIPv4);
        if (isIPv4) {
            connectTo(address, false);
            return;
        }
    }
    lookupFailed(socketos::hostNotFoundError());
}

void TClientSocket::lookupFailed(int code)
{
    m_state = State::idle;
    ++m_attempt;
    raiseError(OnError, this, m_socket, TErrorEvent::eeLookup, code);
    raiseNotify(OnDisconnect, this, m_socket);
}

// Outside the activation call there is nobody to throw to: a socket that cannot be created
// then fails the attempt like a refused connection.
void TClientSocket::connectTo(quint32 address, bool insideActivation)
{
    int error = 0;
    const socketos::Handle handle = socketos::openStream(error);
    if (handle == socketos::invalidHandle) {
        m_state = State::idle;
        ++m_attempt;
        if (insideActivation)
            throw socketError(error, "socket");
        raiseError(OnError, this, m_socket, TErrorEvent::eeConnect, error);
        return;
    }
    socketos::setNoDelay(handle);
    // With the defaults a dead panel is noticed after 30 + 3 * 10 = 60 s of silence.
    socketos::setKeepAlive(handle, int(m_keepAlive.idle.count()), int(m_keepAlive.interval.count()),
                           m_keepAlive.probes);
    m_state = State::connecting;
    m_socket->open(handle, true);
    m_connectTimer.start(m_connectTimeout);
    // Even a refusal known at once is reported from the event loop, as the result of every
    // other attempt is.
    if (!socketos::startConnect(handle, address, quint16(m_port), error))
        m_socket->failLater(TErrorEvent::eeConnect, error);
}

void TClientSocket::close()
{
    if (m_state == State::idle)
        return;
    if (m_state == State::lookingUp)
        QHostInfo::abortHostLookup(m_lookupId);
    const bool wasConnected = Active();
    endConnection(TCustomWinSocket::CloseMode::linger);
    if (wasConnected)
        raiseNotify(OnDisconnect, this, m_socket);
}

void TClientSocket::endConnection(TCustomWinSocket::CloseMode mode)
{
    const bool wasActive = Active();
    m_connectTimer.stop();
    m_state = State::idle;
    ++m_attempt;
    m_socket->close(mode);
    if (wasActive)
        emit activeChanged();
}

void TClientSocket::setReadingPaused(bool paused)
{
    if (paused == m_readingPaused)
        return;
    m_readingPaused = paused;
    m_socket->setReadingPaused(paused);
    if (!paused)
        QMetaObject::invokeMethod(m_socket, &TCustomWinSocket::readReady, Qt::QueuedConnection);
}

void TClientSocket::socketConnected(TCustomWinSocket*)
{
    m_connectTimer.stop();
    m_state = State::connected;
    emit activeChanged();
    raiseNotify(OnConnect, this, m_socket);
}

void TClientSocket::socketReadable(TCustomWinSocket* socket)
{
    if (OnRead)
        raiseNotify(OnRead, this, socket);
    else
        socket->discardWaiting();
}

void TClientSocket::socketEnded(TCustomWinSocket*)
{
    endConnection(TCustomWinSocket::CloseMode::linger);
    raiseNotify(OnDisconnect, this, m_socket);
}

// The error is raised while the connection is still in its state, so that a handler that
// deactivates an established connection sees OnDisconnect as for any deactivation. A
// connection the handler leaves in place is ended afterwards.
void TClientSocket::socketFailed(TCustomWinSocket*, TErrorEvent event, int code)
{
    const quint64 attempt = m_attempt;
    raiseError(OnError, this, m_socket, event, code);
    if (attempt != m_attempt)
        return;
    const bool wasConnected = Active();
    endConnection(TCustomWinSocket::CloseMode::reset);
    if (wasConnected)
        raiseNotify(OnDisconnect, this, m_socket);
}

void TClientSocket::socketCongestionChanged(TCustomWinSocket*)
{
    emit congestionChanged();
}

// The remote link is never dropped for its backlog: pausing the local side bounds it, and
// only the last bytes of clients that ended while paused can take it to its cap; what the
// relay reads beyond it at a close is reported as not delivered.
bool TClientSocket::socketMayQueue(const TCustomWinSocket* socket) const
{
    return socket->queuedBytes() < m_limits.queueCap;
}
