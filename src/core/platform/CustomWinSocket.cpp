#include "platform/SocketLinger.h"
#include "platform/Sockets.h"

#include <QPointer>
#include <array>
#include <cstring>

namespace {
// The most one read event hands to the program: it bounds the size of a block and lets the
// connections take turns. The relay asks for less where it needs less.
constexpr qint64 maxBlock = 1024 * 1024;
} // namespace

TCustomWinSocket::TCustomWinSocket(SocketOwner& owner, QObject* parent, Pacing pacing)
    : QObject(parent)
    , m_owner(owner)
    , m_pacing(pacing)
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
    const qint64 inKernel =
        m_knownWaiting >= 0 ? m_knownWaiting : socketos::bytesAvailable(m_handle);
    return int(qMin(readAheadLeft() + inKernel, maxBlock));
}

int TCustomWinSocket::ReceiveBuf(void* buffer, int count)
{
    if (count == 0)
        return 0;
    if (!isEstablished() || m_givenUp || count < 0)
        return -1;
    auto* bytes = static_cast<char*>(buffer);
    const int taken = takeReadAhead(bytes, count);
    qint64 received = 0;
    int error = 0;
    // The kernel is not asked again when the read event found its queue empty.
    if (taken < count && m_knownWaiting != 0) {
        received = socketos::receive(m_handle, bytes + taken, count - taken, error);
        m_knownWaiting = -1;
    }
    // The end of the stream is left for the read notifier, which reports it in turn.
    if (received < 0 && !socketos::isWouldBlock(error))
        failLater(TErrorEvent::eeReceive, error);
    const int total = taken + int(qMax<qint64>(received, 0));
    m_bytesReceived += total;
    return total > 0 ? total : -1;
}

int TCustomWinSocket::takeReadAhead(char* buffer, int count)
{
    const int taken = int(qMin<qint64>(readAheadLeft(), count));
    std::memcpy(buffer, m_readAhead.data() + m_readAheadStart, size_t(taken));
    m_readAheadStart += taken;
    return taken;
}

int TCustomWinSocket::SendBuf(const void* buffer, int count)
{
    return queueOrSend(static_cast<const char*>(buffer), count, nullptr);
}

int TCustomWinSocket::SendBuf(const QByteArray& block)
{
    return queueOrSend(block.constData(), int(block.size()), &block);
}

int TCustomWinSocket::queueOrSend(const char* data, int count, const QByteArray* block)
{
    if (!isEstablished() || count <= 0)
        return 0;
    if (m_givenUp || !m_owner.socketMayQueue(this))
        return -1;
    if (m_receivingEnded)
        m_sinceLastBlock.start();
    // Progress is looked at only while something is outstanding: the stall clock starts with
    // the first byte after a quiet spell, not at the last look.
    if (!awaitsDrain()) {
        m_drain.restartClock();
        m_owner.socketAwaitsDrain(this);
    }
    qint64 sent = 0;
    // Bytes may go straight to the kernel only when nothing older is waiting.
    if (m_queue.isEmpty()) {
        int error = 0;
        sent = socketos::send(m_handle, data, count, error);
        if (sent < 0) {
            if (!socketos::isWouldBlock(error)) {
                // Relayed towards the peer all the same: counted among what it did not get.
                m_drain.handedOver(count);
                failLater(TErrorEvent::eeSend, error);
                return -1;
            }
            sent = 0;
        }
        m_drain.handedOver(sent);
        updatePace();
    }
    if (sent == count)
        return count;
    if (block)
        m_queue.append(*block, sent);
    else
        m_queue.append(data + sent, count - sent);
    m_owner.socketQueueChanged(this, count - sent);
    updateNotifiers();
    updateCongestion();
    return count;
}

void TCustomWinSocket::open(socketos::Handle handle, bool connecting, const QString& peer)
{
    m_handle = handle;
    m_connecting = connecting;
    m_givenUp = false;
    m_congested = false;
    ++m_generation;
    m_peerAddress = peer;
    const FlowLimits& limits = m_owner.socketLimits();
    m_pace.restart(limits.quantum);
    socketos::setUnsentLimit(
        handle, int(m_pacing == Pacing::byPeer ? m_pace.aheadBound() : limits.kernelShare));
    m_drain.restart();
    m_readAheadStart = 0;
    m_readAheadEnd = 0;
    m_knownWaiting = -1;
    m_receivingEnded = false;
    m_readNotifier = new QSocketNotifier(qintptr(handle), QSocketNotifier::Read, this);
    m_writeNotifier = new QSocketNotifier(qintptr(handle), QSocketNotifier::Write, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &TCustomWinSocket::readReady);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &TCustomWinSocket::writeReady);
    updateNotifiers();
}

void TCustomWinSocket::close(CloseMode mode)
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
    const qint64 queued = m_queue.size();
    if (m_connecting) {
        socketos::abortHandle(m_handle);
    } else if (mode == CloseMode::linger) {
        SocketLinger::start(m_handle, m_queue, m_drain, m_owner.socketLimits(),
                            undeliveredReport());
    } else {
        const qint64 undelivered = queued + undrainedAtClose();
        socketos::abortHandle(m_handle);
        undeliveredReport()(undelivered);
    }
    m_handle = socketos::invalidHandle;
    m_queue.clear();
    m_readAheadStart = 0;
    m_readAheadEnd = 0;
    if (queued > 0)
        m_owner.socketQueueChanged(this, -queued);
    m_peerAddress.clear();
    m_connecting = false;
    m_congested = false;
    m_givenUp = false;
    ++m_generation;
}

// A peer that reset the connection took with it the kernel's count of what it had not
// acknowledged: what it did acknowledge over the connection tells instead.
qint64 TCustomWinSocket::undrainedAtClose()
{
    if (socketos::peerHasReset(m_handle)) {
        const qint64 acknowledged = socketos::acknowledgedBytes(m_handle);
        if (acknowledged >= 0)
            return qMax<qint64>(m_drain.handedOverTotal() - acknowledged, 0);
        return m_drain.undrained();
    }
    updateProgress();
    return m_drain.undrained();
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
    m_readNotifier->setEnabled(!m_connecting && !m_readingPaused && !m_givenUp &&
                               !m_receivingEnded);
    m_writeNotifier->setEnabled(!m_givenUp && (m_connecting || !m_queue.isEmpty()));
}

// Also run by the owners when reading resumes: not every platform notifies again for bytes
// that arrived while reading was paused, and they must not wait for the next ones.
void TCustomWinSocket::readReady()
{
    if (!isEstablished() || m_readingPaused || m_givenUp || m_receivingEnded)
        return;
    if (readAheadLeft() == 0 && !readAhead())
        return;
    m_owner.socketReadable(this);
    m_knownWaiting = -1;
    // What the handler left in the read-ahead gets an event of its own: the kernel may hold
    // nothing more that would raise one.
    if (isEstablished() && readAheadLeft() > 0)
        postForThisConnection([this] { readReady(); });
}

bool TCustomWinSocket::readAhead()
{
    int error = 0;
    const qint64 received = socketos::receive(m_handle, m_readAhead.data(), readAheadSize, error);
    if (received > 0) {
        m_readAheadStart = 0;
        m_readAheadEnd = int(received);
        // A read that stopped short emptied the kernel's queue.
        m_knownWaiting = received < readAheadSize ? 0 : -1;
        return true;
    }
    if (received == 0)
        m_owner.socketEnded(this);
    else if (!socketos::isWouldBlock(error))
        fail(TErrorEvent::eeReceive, error);
    return false;
}

// Only what waits when it starts: a client that keeps sending cannot hold it up for ever.
void TCustomWinSocket::readRemaining(const std::function<bool()>& mayGoOn)
{
    qint64 left = isEstablished() ? readAheadLeft() + socketos::bytesAvailable(m_handle) : 0;
    while (isEstablished() && !m_givenUp && !m_receivingEnded && (!mayGoOn || mayGoOn())) {
        const qint64 waiting = readAheadLeft() + socketos::bytesAvailable(m_handle);
        if (waiting > 0 && left > 0) {
            const qint64 receivedBefore = m_bytesReceived;
            m_knownWaiting = qMax<qint64>(qMin(waiting, left) - readAheadLeft(), 0);
            m_owner.socketReadable(this);
            m_knownWaiting = -1;
            // A reader that takes nothing would be called for ever.
            if (m_bytesReceived == receivedBefore)
                return;
            left -= m_bytesReceived - receivedBefore;
            continue;
        }
        if (waiting > 0)
            return;
        int error = 0;
        const qint64 peeked = socketos::peek(m_handle, error);
        if (peeked == 0)
            m_owner.socketEnded(this);
        else if (peeked < 0 && !socketos::isWouldBlock(error))
            fail(TErrorEvent::eeReceive, error);
        return;
    }
}

void TCustomWinSocket::endReceiving()
{
    m_receivingEnded = true;
    m_sinceLastBlock.start();
    updateNotifiers();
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
    m_drain.handedOver(sent);
    updatePace();
    if (sent > 0)
        m_owner.socketQueueChanged(this, -sent);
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

qint64 TCustomWinSocket::aheadLimit() const
{
    const FlowLimits& limits = m_owner.socketLimits();
    return m_pacing == Pacing::byPeer ? m_pace.aheadBound() : limits.highWater;
}

void TCustomWinSocket::updateCongestion()
{
    const qint64 highWater = qMin(m_owner.socketLimits().highWater, aheadLimit());
    const bool congested = m_queue.size() > (m_congested ? highWater / 4 : highWater);
    if (congested == m_congested)
        return;
    m_congested = congested;
    m_owner.socketCongestionChanged(this);
}

// The kernel is told only when the bound changes, which the pace makes rare.
void TCustomWinSocket::updatePace()
{
    if (m_pacing != Pacing::byPeer)
        return;
    const FlowLimits& limits = m_owner.socketLimits();
    if (!m_pace.look(m_handle, m_drain.handedOverSoFar(), limits.aheadTime, limits.quantum))
        return;
    socketos::setUnsentLimit(m_handle, int(m_pace.aheadBound()));
    updateCongestion();
}

void TCustomWinSocket::updateProgress()
{
    if (!isEstablished())
        return;
    if (awaitsDrain())
        m_drain.look(m_handle);
    else
        m_drain.restartClock();
}

// Reports to the owner even after this connection is gone, as long as the owner is not.
std::function<void(qint64)> TCustomWinSocket::undeliveredReport() const
{
    return [owner = QPointer<QObject>(parent()), socketOwner = &m_owner,
            peer = m_peerAddress](qint64 bytes) {
        if (owner && bytes > 0)
            socketOwner->socketUndelivered(peer, bytes);
    };
}

bool TCustomWinSocket::stalled(std::chrono::milliseconds stallTime) const
{
    return awaitsDrain() && m_drain.stalledFor(stallTime);
}

bool TCustomWinSocket::hasLingeredAfterEnd(std::chrono::milliseconds linger) const
{
    return m_receivingEnded && m_sinceLastBlock.hasExpired(linger.count());
}
