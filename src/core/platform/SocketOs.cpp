#include "platform/SocketOs.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#ifdef __linux__
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <linux/sockios.h>
#endif
#include <sys/socket.h>
#include <unistd.h>

namespace socketos {

namespace {

sockaddr_in ipv4Endpoint(quint32 address, quint16 port)
{
    sockaddr_in endpoint{};
    endpoint.sin_family = AF_INET;
    endpoint.sin_addr.s_addr = htonl(address);
    endpoint.sin_port = htons(port);
    return endpoint;
}

// The result of the call is dropped: an option the system refuses keeps its former value, and the
// caller is not told.
void setIntOption(Handle handle, int level, int name, int value)
{
    ::setsockopt(handle, level, name, reinterpret_cast<const char*>(&value), sizeof value);
}

#ifdef __linux__
// One socket for the kernel's socket diagnostics, for the whole run, opened with the first
// listener: a question must not need a descriptor of its own, which may be the last one free
// when clients have used up the others. The kernel answers within the send, so the answer
// waits when it is read.
int diagnosticsSocket()
{
    // The static is initialised once, so a failed open stays -1 for the run and peerUnreadBytes
    // then answers -1.
    static const int diag =
        ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_SOCK_DIAG);
    return diag;
}
#endif

QString addressText(const sockaddr_in& endpoint)
{
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &endpoint.sin_addr, text, sizeof text);
    return QString::fromLatin1(text);
}

bool setNonBlocking(Handle handle)
{
    int on = 1;
    return ::ioctl(handle, FIONBIO, &on) == 0;
}

} // namespace

int lastError()
{
    // Must be asked straight after the failed call, because a later call may overwrite errno.
    return errno;
}

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool isWouldBlock(int error)
{
    // EINTR counts too: the interrupted call moved nothing, so waiting for the next readiness is
    // enough.
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

bool isTransientAcceptError(int error)
{
    // Running out of descriptors (EMFILE) is not in this list, since it would hit the next
    // connection just the same.
    return error == ECONNABORTED || error == EINTR || error == EPROTO || error == EPERM;
}

bool isPeerGone(int error)
{
    return error == ECONNRESET || error == EPIPE;
}

int missingAddressError()
{
    return EDESTADDRREQ;
}

int hostNotFoundError()
{
    return EHOSTUNREACH;
}

int timedOutError()
{
    return ETIMEDOUT;
}

bool parseIPv4(const QString& text, quint32& address)
{
    in_addr parsed{};
    // inet_pton returns 1 only for four complete decimal parts, so "10.1" is refused and address
    // keeps its old value.
    if (::inet_pton(AF_INET, text.toLatin1().constData(), &parsed) != 1)
        return false;
    address = ntohl(parsed.s_addr);
    return true;
}

Handle openStream(int& error)
{
    Handle handle = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (handle == invalidHandle) {
        error = lastError();
        return invalidHandle;
    }
    if (!setNonBlocking(handle)) {
        // Saved before closeHandle, which could change errno.
        error = lastError();
        closeHandle(handle);
        return invalidHandle;
    }
    return handle;
}

int largestBacklog()
{
    return SOMAXCONN;
}

// Systems keep the soft limit low (1024) for the sake of programs that still wait on their
// descriptors with select(), and leave it to a program that needs more to raise it. These
// components wait with poll, and a bridge holds a descriptor for every client, every client
// still receiving after it ended among them: a burst of short clients would otherwise hold
// them all and leave new clients waiting to be accepted.
void raiseDescriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

bool listenOn(Handle handle, quint32 address, quint16 port, int backlog, int& error)
{
    // Lets the bridge reopen at once after a close leaves connections in TIME_WAIT; a port
    // another program listens on stays refused.
    setIntOption(handle, SOL_SOCKET, SO_REUSEADDR, 1);
#ifdef __linux__
    diagnosticsSocket();
#endif
    const sockaddr_in endpoint = ipv4Endpoint(address, port);
    // listen runs only after bind succeeded, so lastError belongs to the call that failed. The
    // handle stays open on failure and is still the caller's to close.
    if (::bind(handle, reinterpret_cast<const sockaddr*>(&endpoint), sizeof endpoint) != 0 ||
        ::listen(handle, backlog) != 0) {
        error = lastError();
        return false;
    }
    return true;
}

quint16 localPort(Handle handle)
{
    quint32 address = 0;
    quint16 port = 0;
    return localEndpoint(handle, address, port) ? port : 0;
}

bool localEndpoint(Handle handle, quint32& address, quint16& port)
{
    sockaddr_in endpoint{};
    socklen_t length = sizeof endpoint;
    if (::getsockname(handle, reinterpret_cast<sockaddr*>(&endpoint), &length) != 0 ||
        endpoint.sin_family != AF_INET)
        return false;
    address = ntohl(endpoint.sin_addr.s_addr);
    port = ntohs(endpoint.sin_port);
    return true;
}

bool prepareInheritedListener(Handle handle, int& error)
{
#ifdef __linux__
    diagnosticsSocket();
#endif
    const int flags = ::fcntl(handle, F_GETFD);
    if (flags < 0 || ::fcntl(handle, F_SETFD, flags | FD_CLOEXEC) != 0 || !setNonBlocking(handle)) {
        error = lastError();
        return false;
    }
    return true;
}

Handle acceptConnection(Handle listener, QString& peer, int& error)
{
    sockaddr_in endpoint{};
    socklen_t length = sizeof endpoint;
    Handle handle = ::accept4(listener, reinterpret_cast<sockaddr*>(&endpoint), &length,
                              SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (handle == invalidHandle) {
        error = lastError();
        return handle;
    }
    peer = endpoint.sin_family == AF_INET ? addressText(endpoint) : QString();
    return handle;
}

bool startConnect(Handle handle, quint32 address, quint16 port, int& error)
{
    const sockaddr_in endpoint = ipv4Endpoint(address, port);
    if (::connect(handle, reinterpret_cast<const sockaddr*>(&endpoint), sizeof endpoint) == 0)
        return true;
    error = lastError();
    // An interrupted connect goes on in the background just like one in progress. In both cases
    // error is non-zero although the result is true, so only the result tells of failure.
    return error == EINPROGRESS || error == EINTR;
}

int pendingError(Handle handle)
{
    // Reading SO_ERROR also clears it: a second call would return 0, so the caller has to keep the
    // first answer.
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(handle, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0)
        return lastError();
    return error;
}

QString peerAddress(Handle handle)
{
    sockaddr_in endpoint{};
    socklen_t length = sizeof endpoint;
    if (::getpeername(handle, reinterpret_cast<sockaddr*>(&endpoint), &length) != 0 ||
        endpoint.sin_family != AF_INET)
        return {};
    return addressText(endpoint);
}

void setNoDelay(Handle handle)
{
    setIntOption(handle, IPPROTO_TCP, TCP_NODELAY, 1);
}

void setUnsentLimit(Handle handle, int bytes)
{
#ifdef TCP_NOTSENT_LOWAT
    setIntOption(handle, IPPROTO_TCP, TCP_NOTSENT_LOWAT, bytes);
#else
    Q_UNUSED(handle);
    Q_UNUSED(bytes);
#endif
}

void setKeepAlive(Handle handle, int idleSeconds, int intervalSeconds, int probes)
{
    setIntOption(handle, SOL_SOCKET, SO_KEEPALIVE, 1);
    // With KeepAlive's defaults (30, 10, 3) probing starts after 30 silent seconds and fails after
    // three unanswered probes 10 seconds apart; the bound below is then (30 + 10 * 3) * 1000 =
    // 60000 ms.
    setIntOption(handle, IPPROTO_TCP, TCP_KEEPIDLE, idleSeconds);
    setIntOption(handle, IPPROTO_TCP, TCP_KEEPINTVL, intervalSeconds);
    setIntOption(handle, IPPROTO_TCP, TCP_KEEPCNT, probes);
#ifdef TCP_USER_TIMEOUT
    // Probes are only sent while nothing sent waits for its acknowledgement: without this
    // bound a peer that vanished with bytes in flight holds the connection open for the
    // whole retransmission series, about a quarter of an hour.
    setIntOption(handle, IPPROTO_TCP, TCP_USER_TIMEOUT,
                 (idleSeconds + intervalSeconds * probes) * 1000);
#endif
}

qint64 bytesAvailable(Handle handle)
{
    int count = 0;
    // A failed query looks like an empty queue here, unlike in unacknowledgedBytes, where 0 would
    // claim that everything was acknowledged.
    return ::ioctl(handle, FIONREAD, &count) == 0 ? qint64(count) : 0;
}

qint64 unacknowledgedBytes(Handle handle)
{
#ifdef __linux__
    int count = 0;
    return ::ioctl(handle, SIOCOUTQ, &count) == 0 ? qint64(count) : -1;
#else
    Q_UNUSED(handle);
    return -1;
#endif
}

// The kernel's socket diagnostics find the peer's socket by its four addresses, seen from its
// side; a peer on another machine is simply not found.
qint64 peerUnreadBytes(Handle handle)
{
#ifdef __linux__
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t length = sizeof local;
    if (::getsockname(handle, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return -1;
    length = sizeof peer;
    if (::getpeername(handle, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
        return -1;
    // Netlink expects the request right behind its header in one message; the fields not set below
    // stay zero.
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } query{};
    query.header.nlmsg_len = sizeof query;
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    query.header.nlmsg_flags = NLM_F_REQUEST;
    query.request.sdiag_family = AF_INET;
    query.request.sdiag_protocol = IPPROTO_TCP;
    query.request.idiag_states =
        1u << TCP_ESTABLISHED | 1u << TCP_FIN_WAIT1 | 1u << TCP_FIN_WAIT2 | 1u << TCP_CLOSE_WAIT;
    // Source and destination are swapped on purpose: for a local port 5000 and a client port 40000
    // the query asks for 40000 to 5000, the client's socket. Unswapped, it would describe this
    // handle's own. The values stay in network byte order, as the kernel wants them.
    query.request.id.idiag_sport = peer.sin_port;
    query.request.id.idiag_dport = local.sin_port;
    query.request.id.idiag_src[0] = peer.sin_addr.s_addr;
    query.request.id.idiag_dst[0] = local.sin_addr.s_addr;
    // No cookie is known for the peer's socket, so the addresses and ports alone must identify it.
    query.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    query.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    const int diag = diagnosticsSocket();
    if (diag < 0)
        return -1;
    if (::send(diag, &query, sizeof query, 0) != qint64(sizeof query))
        return -1;
    alignas(nlmsghdr) char answer[1024];
    const auto received = ::recv(diag, answer, sizeof answer, 0);
    const auto* header = reinterpret_cast<const nlmsghdr*>(answer);
    // The length is tested first, so the header is read only once it has been filled. The cast
    // keeps the comparison signed, which makes a recv result of -1 count as too short. A socket
    // that is not found is answered with an error message of another type.
    if (received < qint64(NLMSG_LENGTH(sizeof(inet_diag_msg))) ||
        header->nlmsg_type != SOCK_DIAG_BY_FAMILY)
        return -1;
    return static_cast<const inet_diag_msg*>(NLMSG_DATA(header))->idiag_rqueue;
#else
    Q_UNUSED(handle);
    return -1;
#endif
}

bool peerHasEnded(Handle handle)
{
#ifdef __linux__
    tcp_info info{};
    socklen_t length = sizeof info;
    // A connection the kernel cannot describe is treated as ended.
    if (::getsockopt(handle, IPPROTO_TCP, TCP_INFO, &info, &length) != 0)
        return true;
    // The peer's end moves the state to CLOSE_WAIT and a reset to CLOSE. This side's own
    // shutdownWrite leaves ESTABLISHED as well, so the answer speaks of the peer only while this
    // side is still sending.
    return info.tcpi_state != TCP_ESTABLISHED;
#else
    Q_UNUSED(handle);
    return false;
#endif
}

bool peerHasReset(Handle handle)
{
#ifdef __linux__
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(handle, IPPROTO_TCP, TCP_INFO, &info, &length) != 0)
        return true;
    return info.tcpi_state == TCP_CLOSE;
#else
    Q_UNUSED(handle);
    return false;
#endif
}

qint64 acknowledgedBytes(Handle handle)
{
#ifdef __linux__
    // Linux's own layout of the figures, which the C library's copy stops short of: the count
    // of acknowledged bytes lies 120 bytes in, in every kernel since 4.1.
    constexpr socklen_t acknowledgedAt = 120;
    alignas(8) unsigned char info[256] = {};
    socklen_t length = sizeof info;
    if (::getsockopt(handle, IPPROTO_TCP, TCP_INFO, info, &length) != 0 ||
        length < acknowledgedAt + sizeof(quint64))
        return -1;
    quint64 acknowledged = 0;
    std::memcpy(&acknowledged, info + acknowledgedAt, sizeof acknowledged);
    return qint64(acknowledged);
#else
    Q_UNUSED(handle);
    return -1;
#endif
}

qint64 receive(Handle handle, void* buffer, qint64 count, int& error)
{
    // count must be positive and fit an int: a request for 0 bytes would return 0, which reads as
    // the end of the stream.
    const auto received = ::recv(handle, static_cast<char*>(buffer), int(count), 0);
    if (received < 0)
        error = lastError();
    return received;
}

qint64 peek(Handle handle, int& error)
{
    char byte = 0;
    // MSG_PEEK leaves the byte in the queue for the next receive, so 1 means data waits and 0
    // means the stream ended with nothing left to read.
    const auto received = ::recv(handle, &byte, 1, MSG_PEEK);
    if (received < 0)
        error = lastError();
    return received;
}

qint64 send(Handle handle, const void* buffer, qint64 count, int& error)
{
    // Without MSG_NOSIGNAL, sending to a peer that has gone would raise SIGPIPE, which by default
    // ends the program; with it the call fails with EPIPE, which isPeerGone knows. Fewer than
    // count bytes may be taken, and the rest is the caller's to send again.
    const auto sent = ::send(handle, static_cast<const char*>(buffer), int(count), MSG_NOSIGNAL);
    if (sent < 0)
        error = lastError();
    return sent;
}

bool shutdownWrite(Handle handle)
{
#ifdef __linux__
    // Only a connection still open for sending gets an end of stream to count.
    tcp_info info{};
    socklen_t length = sizeof info;
    const bool endCounted =
        ::getsockopt(handle, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 &&
        (info.tcpi_state == TCP_ESTABLISHED || info.tcpi_state == TCP_CLOSE_WAIT);
    ::shutdown(handle, SHUT_WR);
    return endCounted;
#else
    ::shutdown(handle, SHUT_WR);
    return false;
#endif
}

void closeHandle(Handle handle)
{
    ::close(handle);
}

void abortHandle(Handle handle)
{
    // Lingering switched on with a time of zero makes close send a reset, so the option has to be
    // set before the handle is closed. The handle is invalid afterwards.
    linger reset{};
    reset.l_onoff = 1;
    reset.l_linger = 0;
    ::setsockopt(handle, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&reset),
                 sizeof reset);
    closeHandle(handle);
}

} // namespace socketos
