/*
 * Connects a blocking system socket to the loopback address and reads it without waiting. A
 * collecting client has a notifier that calls take() from the event loop; otherwise the caller
 * calls take() itself. Both ways append to the same buffer and note the first moment the end was
 * seen. endedByBridge() asks the kernel instead, so it works even while bytes are still unread.
 */
#include "support/RawClient.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// A new blocking system socket connected to 127.0.0.1:port, or -1.
int connectToLoopback(quint16 port, int receiveBuffer, quint32 source)
{
    const int handle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A source of 0 leaves the choice to the kernel; 0x7F000002 binds to 127.0.0.2. The port stays
    // 0, so the system picks one.
    if (source != 0) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(source);
        if (::bind(handle, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) {
            ::close(handle);
            return -1;
        }
    }
    // Only a buffer set before connecting also bounds the window the peer is offered.
    if (receiveBuffer > 0)
        ::setsockopt(handle, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(handle);
        return -1;
    }
    return handle;
}
} // namespace

// m_connected is worked out from m_handle, which relies on m_handle being declared first in the
// class.
RawClient::RawClient(quint16 port, Reading reading, int receiveBuffer, quint32 source)
    : m_handle(connectToLoopback(port, receiveBuffer, source))
    , m_connected(m_handle >= 0)
{
    m_sinceConnect.start();
    if (m_connected && reading == Reading::collect) {
        m_notifier = std::make_unique<QSocketNotifier>(m_handle, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { readWaiting(); });
    }
}

RawClient::~RawClient()
{
    m_notifier.reset();
    if (m_handle >= 0)
        ::close(m_handle);
}

// True only if the kernel took the whole block. The socket is blocking, so this can wait while the
// peer doesn't read. MSG_NOSIGNAL turns a write to a broken connection into a plain false instead
// of a SIGPIPE that would end the test.
bool RawClient::send(QByteArrayView bytes)
{
    return ::send(m_handle, bytes.data(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
}

void RawClient::endSending()
{
    ::shutdown(m_handle, SHUT_WR);
}

void RawClient::reset()
{
    m_notifier.reset();
    // On, with zero seconds: close() then sends a reset instead of an orderly end.
    const linger abort{1, 0};
    ::setsockopt(m_handle, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(m_handle);
    m_handle = -1;
    // From here on endedByBridge() returns true as well, although this side did the closing.
    m_connected = false;
}

qint64 RawClient::unread() const
{
    int count = 0;
    return ::ioctl(m_handle, FIONREAD, &count) == 0 ? count : -1;
}

bool RawClient::endedByBridge() const
{
    if (!m_connected)
        return true;
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(m_handle, IPPROTO_TCP, TCP_INFO, &info, &length) != 0)
        return true;
    // A reset leaves the connection closed; the bridge's end of the stream leaves it waiting
    // for this side's close, or, once this side has ended too, timing out.
    return info.tcpi_state == TCP_CLOSE || info.tcpi_state == TCP_CLOSE_WAIT ||
           info.tcpi_state == TCP_LAST_ACK || info.tcpi_state == TCP_TIME_WAIT;
}

void RawClient::readWaiting()
{
    // An ended stream stays readable, so an enabled notifier would fire without pause.
    if (take(64 * 1024) < 0)
        m_notifier->setEnabled(false);
}

// most must be above 0, because a recv() of no bytes returns 0, which counts here as the end of
// the stream. MSG_DONTWAIT keeps the blocking socket from waiting, and nothing available gives 0.
qint64 RawClient::take(qint64 most)
{
    QByteArray buffer(most, Qt::Uninitialized);
    const ssize_t count = ::recv(m_handle, buffer.data(), size_t(most), MSG_DONTWAIT);
    if (count > 0) {
        m_received.append(buffer.constData(), count);
        return count;
    }
    if (count < 0 && (errno == EAGAIN || errno == EINTR))
        return 0;
    // Only the first sighting sets the time; later calls still return -1 but leave it alone.
    if (m_endedAfterMs < 0)
        m_endedAfterMs = m_sinceConnect.elapsed();
    return -1;
}
