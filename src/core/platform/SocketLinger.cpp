#include "platform/SocketLinger.h"

#include <QCoreApplication>
#include <utility>

void SocketLinger::start(socketos::Handle handle, SendQueue& queue, std::chrono::milliseconds limit)
{
    new SocketLinger(handle, queue, limit);
}

// Owned by the application object, so that lingering sockets still open when the program
// ends are released with it.
SocketLinger::SocketLinger(socketos::Handle handle, SendQueue& queue,
                           std::chrono::milliseconds limit)
    : QObject(QCoreApplication::instance())
    , m_handle(handle)
    , m_queue(std::exchange(queue, SendQueue{}))
    , m_readNotifier(qintptr(handle), QSocketNotifier::Read)
    , m_writeNotifier(qintptr(handle), QSocketNotifier::Write)
{
    m_readNotifier.setEnabled(false);
    m_writeNotifier.setEnabled(false);
    connect(&m_readNotifier, &QSocketNotifier::activated, this, &SocketLinger::readReady);
    connect(&m_writeNotifier, &QSocketNotifier::activated, this, &SocketLinger::writeReady);
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, &SocketLinger::finish);
    m_deadline.start(limit);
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
    if (m_queue.sendTo(m_handle, error) < 0) {
        finish();
        return;
    }
    if (m_queue.isEmpty()) {
        m_writeNotifier.setEnabled(false);
        endStream();
    }
}

void SocketLinger::endStream()
{
    socketos::shutdownWrite(m_handle);
    m_readNotifier.setEnabled(true);
}

// Input that nobody will read is thrown away: left unread, it would make the final close
// reset the connection.
void SocketLinger::readReady()
{
    char discard[16 * 1024];
    int error = 0;
    const qint64 received = socketos::receive(m_handle, discard, sizeof discard, error);
    if (received == 0 || (received < 0 && !socketos::isWouldBlock(error)))
        finish();
}

void SocketLinger::finish()
{
    m_readNotifier.setEnabled(false);
    m_writeNotifier.setEnabled(false);
    m_deadline.stop();
    socketos::closeHandle(m_handle);
    m_handle = socketos::invalidHandle;
    deleteLater();
}
