#include "platform/SocketLinger.h"

#include "platform/Sockets.h"

#include <QCoreApplication>
#include <algorithm>
#include <utility>

namespace {
// How often progress is looked at, as a share of the stall time.
constexpr int checksPerStall = 8;

thread_local QObject* lingeringOwner = nullptr;
} // namespace

void SocketLinger::setOwnerOnThisThread(QObject* owner)
{
    lingeringOwner = owner;
}

int SocketLinger::stillDelivering(const QObject* owner)
{
    const QList<SocketLinger*> lingering =
        owner->findChildren<SocketLinger*>(Qt::FindDirectChildrenOnly);
    return int(std::count_if(lingering.cbegin(), lingering.cend(),
                             [](const SocketLinger* linger) { return linger->delivering(); }));
}

void SocketLinger::endAll(QObject* owner)
{
    for (SocketLinger* linger : owner->findChildren<SocketLinger*>(Qt::FindDirectChildrenOnly)) {
        if (linger->delivering())
            linger->giveUp();
        else if (linger->m_handle != socketos::invalidHandle)
            linger->finish();
    }
}

// Until everything has arrived, progress is looked at; after it, only the peer's end waited for.
bool SocketLinger::delivering() const
{
    return m_handle != socketos::invalidHandle && m_progressCheck.isActive();
}

void SocketLinger::start(socketos::Handle handle, SendQueue& queue, const DrainWatch& drain,
                         const FlowLimits& limits, std::function<void(qint64)> reportUndelivered)
{
    new SocketLinger(handle, queue, drain, limits, std::move(reportUndelivered));
}

// Owned by the application object or the thread's owner, so that lingering sockets still open
// when the program or the thread ends are released with it.
SocketLinger::SocketLinger(socketos::Handle handle, SendQueue& queue, const DrainWatch& drain,
                           const FlowLimits& limits, std::function<void(qint64)> reportUndelivered)
    : QObject(lingeringOwner ? lingeringOwner : QCoreApplication::instance())
    , m_handle(handle)
    , m_queue(std::exchange(queue, SendQueue{}))
    , m_drain(drain)
    , m_stallTime(limits.stallTime)
    , m_lingerTime(limits.lingerTime)
    , m_reportUndelivered(std::move(reportUndelivered))
    , m_readNotifier(qintptr(handle), QSocketNotifier::Read)
    , m_writeNotifier(qintptr(handle), QSocketNotifier::Write)
{
    m_readNotifier.setEnabled(false);
    m_writeNotifier.setEnabled(false);
    connect(&m_readNotifier, &QSocketNotifier::activated, this, &SocketLinger::readReady);
    connect(&m_writeNotifier, &QSocketNotifier::activated, this, &SocketLinger::writeReady);
    connect(&m_progressCheck, &QTimer::timeout, this, &SocketLinger::checkProgress);
    m_progressCheck.start(qMax(m_stallTime / checksPerStall, std::chrono::milliseconds(10)));
    m_peerEndDeadline.setSingleShot(true);
    connect(&m_peerEndDeadline, &QTimer::timeout, this, &SocketLinger::finish);
    // Bytes that wait only now count from now: the connection's own clock may have run
    // while its peer had nothing to take.
    m_drain.restartClock();
    // Input that nobody will read is thrown away from the start: left unread, it would make
    // the final close reset the connection.
    m_readNotifier.setEnabled(true);
    if (m_queue.isEmpty())
        endStream();
    else
        m_writeNotifier.setEnabled(true);
}

SocketLinger::~SocketLinger()
{
    if (m_handle != socketos::invalidHandle)
        socketos::closeHandle(m_handle);
}

void SocketLinger::writeReady()
{
    int error = 0;
    const qint64 sent = m_queue.sendTo(m_handle, error);
    if (sent < 0) {
        giveUp();
        return;
    }
    m_drain.handedOver(sent);
    if (m_queue.isEmpty()) {
        m_writeNotifier.setEnabled(false);
        endStream();
    }
}

void SocketLinger::endStream()
{
    if (socketos::shutdownWrite(m_handle))
        m_drain.endOfStreamCounted();
    m_streamEnded = true;
}

void SocketLinger::checkProgress()
{
    m_drain.look(m_handle);
    if (m_streamEnded && m_drain.undrained() == 0) {
        // Everything arrived: the peer now gets a while to end its side, if it has not.
        m_progressCheck.stop();
        if (m_peerEnded)
            finish();
        else
            m_peerEndDeadline.start(m_lingerTime);
    } else if (m_drain.stalledFor(m_stallTime)) {
        giveUp();
    }
}

// A peer that ended its side may still read (a script's `printf cmd | nc` does): its end
// only means that nothing more will come.
void SocketLinger::readReady()
{
    char discard[16 * 1024];
    int error = 0;
    const qint64 received = socketos::receive(m_handle, discard, sizeof discard, error);
    if (received < 0 && !socketos::isWouldBlock(error)) {
        giveUp();
    } else if (received == 0) {
        m_peerEnded = true;
        m_readNotifier.setEnabled(false);
        // A peer that took everything and ended is let go at once, not at the next look.
        checkProgress();
    }
}

// A peer that stopped taking its bytes holds kernel memory for them: reset it.
void SocketLinger::giveUp()
{
    m_drain.look(m_handle);
    const qint64 undelivered = m_queue.size() + m_drain.undrained();
    socketos::abortHandle(m_handle);
    m_handle = socketos::invalidHandle;
    m_reportUndelivered(undelivered);
    finish();
}

void SocketLinger::finish()
{
    m_readNotifier.setEnabled(false);
    m_writeNotifier.setEnabled(false);
    m_progressCheck.stop();
    m_peerEndDeadline.stop();
    if (m_handle != socketos::invalidHandle)
        socketos::closeHandle(m_handle);
    m_handle = socketos::invalidHandle;
    deleteLater();
}
