/*
 * Builds the stalled port from two raw sockets that live as long as the object. Nothing accepts
 * the filler's connection, so it stays queued until the destructor closes both ends.
 */
#include "support/SilentPanel.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

SilentPanel::SilentPanel()
    : m_listener(::socket(AF_INET, SOCK_STREAM, 0))
    , m_filler(::socket(AF_INET, SOCK_STREAM, 0))
{
    sockaddr_in endpoint{};
    endpoint.sin_family = AF_INET;
    endpoint.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof endpoint;
    auto* address = reinterpret_cast<sockaddr*>(&endpoint);
    // Order matters: bind takes port 0, getsockname writes the port the system picked back into
    // endpoint, and connect then aims at it.
    if (::bind(m_listener, address, sizeof endpoint) != 0 || ::listen(m_listener, 0) != 0 ||
        ::getsockname(m_listener, address, &length) != 0 ||
        ::connect(m_filler, address, sizeof endpoint) != 0)
        qFatal("cannot set up a listener that stalls handshakes");
    m_port = ntohs(endpoint.sin_port);
}

SilentPanel::~SilentPanel()
{
    ::close(m_filler);
    ::close(m_listener);
}
