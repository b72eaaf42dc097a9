#include "platform/SocketLinger.h"
#include "platform/Sockets.h"

#include <array>

namespace {
// The most one read event hands to the program: it bounds the size of a block and lets the
// connections take turns.
constexpr qint64 maxBlock = 256 * 1024;
} // namespace

TCustomWinSocket::TCustomWinSocket(SocketOwner& owner, QObject* parent)
    : QObject(parent)
    , m_owner(owner)
{}

TCustomWinSocket::~TCustomWinSocket()
{
    if (isOpen())
        socketos::closeHandle(m_handle);
}

QString TCustomWinSocket::RemoteAddress() const
{
    return isEstablished() ? m_peerAddress : QString();
}

int TCustomWinSocket::ReceiveLength() const
{
    if (!isEstablished())
        return 0;
    const qint64 waiting = m_knownWaiting > 0 ? m_knownWaiting : socketos::bytesAvailable(m_handle);
    return int(qMin(waiting, maxBlock));
}

int TCustomWinSocket::ReceiveBuf(void* buffer, int count)
{
    if (count == 0)
        return 0;
    if (!isEstablished() || m_givenUp || count < 0)
        return -1;
    m_knownWaiting = 0;
    int error = 0;
    const qint64 received = socketos::receive(m_handle, buffer, count, error);
    if (received > 0)
        return int(received);
    // The end of the stream is left for the read notifier, which reports it in turn.
    if (received < 0 && !socketos::isWouldBlock(error))
        failLater(TErrorEvent::eeReceive, error);
    return -1;
}

int TCustomWinSocket::SendBuf(const void* buffer, int count)
{
    if (!isEstablished() || count <= 0)
        return 0;
    if (m_givenUp)
        return -1;
    const char* data = static_cast<const char*>(buffer);
    qint64 sent = 0;
    // Bytes may go straight to the kernel only when nothing older is waiting.
    if (m_queue.isEmpty()) {
        int error = 0;
        sent = socketos::send(m_handle, data, count, error);
        if (sent < 0) {
            if (!socketos::isWouldBlock(error)) {
                failLater(TErrorEvent::eeSend, error);
                return -1;
            }
            sent = 0;
        }
    }
    if (sent == count)
        return count;
    m_queue.append(data + sent, count - sent);
    updateNotifiers();
    updateCongestion();
    if (m_queue.size() > m_owner.socketLimits().hardCap)
        m_owner.socketOverflowed(this);
    return count;
}

void TCustomWinSocket::open(socketos::Handle handle, bool connecting)
{
    m_handle = handle;
    m_connecting = connecting;
    m_givenUp = false;
    m_congested = false;
    ++m_generation;
    m_peerAddress = connecting ? QString() : socketos::peerAddress(handle);
    m_readNotifier = new QSocketNotifier(qintptr(handle), QSocketNotifier::Read, this);
    m_writeNotifier = new QSocketNotifier(qintptr(handle), QSocketNotifier::Write, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &TCustomWinSocket::readReady);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &TCustomWinSocket::writeReady);
    updateNotifiers();
}

void TCustomWinSocket::close(CloseMode mode, std::chrono::milliseconds lingerTime)
{
    if (!isOpen())
        return;
    // The notifiers may be the very ones whose activation led here.
    for (QSocketNotifier* notifier : {m_readNotifier, m_writeNotifier}) {
        notifier->setEnabled(false);
        notifier->deleteLater();
    }
    m_readNotifier = nullptr;
    m_writeNotifier = nullptr;
    if (mode == CloseMode::linger && !m_connecting)
        SocketLinger::start(m_handle, m_queue, lingerTime);
    else
        socketos::abortHandle(m_handle);
    m_handle = socketos::invalidHandle;
    m_queue.clear();
    m_peerAddress.clear();
    m_connecting = false;
    m_congested = false;
    m_givenUp = false;
    ++m_generation;
}

void TCustomWinSocket::setReadingPaused(bool paused)
{
    m_readingPaused = paused;
    updateNotifiers();
}

void TCustomWinSocket::giveUp()
{
    m_givenUp = true;
    updateNotifiers();
}

void TCustomWinSocket::updateNotifiers()
{
    if (!isOpen())
        return;
    m_readNotifier->setEnabled(!m_connecting && !m_readingPaused && !m_givenUp);
    m_writeNotifier->setEnabled(!m_givenUp && (m_connecting || !m_queue.isEmpty()));
}

// Also run by the owners when reading resumes: not every platform notifies again for bytes
// that arrived while reading was paused, and they must not wait for the next ones.
void TCustomWinSocket::readReady()
{
    if (!isEstablished() || m_readingPaused || m_givenUp)
        return;
    // The count of waiting bytes answers the reader's next question too, which saves a call
    // per block; only when nothing waits does a peek tell the end of the stream apart.
    m_knownWaiting = socketos::bytesAvailable(m_handle);
    if (m_knownWaiting > 0) {
        m_owner.socketReadable(this);
        m_knownWaiting = 0;
        return;
    }
    int error = 0;
    const qint64 waiting = socketos::peek(m_handle, error);
    if (waiting > 0)
        m_owner.socketReadable(this);
    else if (waiting == 0)
        m_owner.socketEnded(this);
    else if (!socketos::isWouldBlock(error))
        fail(TErrorEvent::eeReceive, error);
}

void TCustomWinSocket::writeReady()
{
    if (!isOpen() || m_givenUp)
        return;
    if (m_connecting) {
        finishConnect();
        return;
    }
    int error = 0;
    const qint64 sent = m_queue.sendTo(m_handle, error);
    if (sent < 0) {
        fail(TErrorEvent::eeSend, error);
        return;
    }
    if (sent > 0)
        m_sinceProgress.start();
    updateNotifiers();
    updateCongestion();
}

void TCustomWinSocket::finishConnect()
{
    const int error = socketos::pendingError(m_handle);
    if (error != 0) {
        fail(TErrorEvent::eeConnect, error);
        return;
    }
    m_connecting = false;
    m_peerAddress = socketos::peerAddress(m_handle);
    updateNotifiers();
    m_owner.socketConnected(this);
}

void TCustomWinSocket::discardWaiting()
{
    std::array<char, 16 * 1024> discard;
    ReceiveBuf(discard.data(), int(discard.size()));
}

void TCustomWinSocket::fail(TErrorEvent event, int code)
{
    giveUp();
    m_owner.socketFailed(this, event, code);
}

// A failure found inside a call of the program (a send or a receive) is reported from the
// event loop, so that the program's handler never finds its connections closed under it.
void TCustomWinSocket::failLater(TErrorEvent event, int code)
{
    if (m_givenUp)
        return;
    giveUp();
    postForThisConnection([this, event, code] { m_owner.socketFailed(this, event, code); });
}

void TCustomWinSocket::postForThisConnection(std::function<void()> action)
{
    QMetaObject::invokeMethod(
        this,
        [this, generation = m_generation, action = std::move(action)] {
            if (generation == m_generation)
                action();
        },
        Qt::QueuedConnection);
}

void TCustomWinSocket::updateCongestion()
{
    const FlowLimits& limits = m_owner.socketLimits();
    const bool congested = m_queue.size() > (m_congested ? limits.lowWater() : limits.highWater);
    if (congested == m_congested)
        return;
    m_congested = congested;
    if (congested)
        m_sinceProgress.start();
    m_owner.socketCongestionChanged(this);
}

bool TCustomWinSocket::stalled(std::chrono::milliseconds stallTime) const
{
    return m_congested && m_sinceProgress.hasExpired(stallTime.count());
}
