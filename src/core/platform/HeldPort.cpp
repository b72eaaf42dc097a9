// The local port kept bound between two openings of the bridge. Closing the listener for the
// wait would let any other program on the machine bind the port and receive what reconnecting
// clients send (user codes among it); holding it refuses them instead.

#include "platform/SocketEvents.h"
#include "platform/Sockets.h"

#include <QTimer>
#include <string>
#include <utility>

namespace {
// Connections refused per notification, so that a crowd of them cannot hold up the event loop.
constexpr int refuseBurst = 64;
// Out of descriptors, nothing can be accepted to be refused: the pending connections wait in
// the backlog and refusing is tried again after this pause instead of spinning.
constexpr std::chrono::milliseconds refuseRetryDelay{200};
} // namespace

void TServerSocket::holdPort()
{
    if (!Active())
        return;
    m_holdOnStop = true;
    stopListening(HeldBytes::read);
}

void TServerSocket::closeListener()
{
    if (!std::exchange(m_holdOnStop, false)) {
        closeOwnListener(m_listener);
        return;
    }
    m_heldListener = m_listener;
    m_heldAddress = m_listenAddress;
    m_heldNotifier = new QSocketNotifier(qintptr(m_heldListener), QSocketNotifier::Read, this);
    connect(m_heldNotifier, &QSocketNotifier::activated, this,
            &TServerSocket::refuseHeldConnections);
}

bool TServerSocket::serveHeldPort()
{
    if (!holdsPort())
        return false;
    if (m_heldAddress != m_listenAddress ||
        (m_port != 0 && socketos::localPort(m_heldListener) != m_port)) {
        releasePort();
        return false;
    }
    delete std::exchange(m_heldNotifier, nullptr);
    acceptOn(std::exchange(m_heldListener, socketos::invalidHandle));
    return true;
}

void TServerSocket::releasePort()
{
    if (!holdsPort())
        return;
    delete std::exchange(m_heldNotifier, nullptr);
    closeOwnListener(std::exchange(m_heldListener, socketos::invalidHandle));
}

void TServerSocket::closeOwnListener(socketos::Handle listener)
{
    if (listener != m_adoptedListener)
        socketos::closeHandle(listener);
}

// The port is then the service manager's: held while this process lives by the listener
// itself, and across its restarts by the manager's own copy of it.
void TServerSocket::adoptListener(socketos::Handle listener)
{
    quint32 address = 0;
    quint16 port = 0;
    if (!socketos::localEndpoint(listener, address, port))
        throw ESocketError("Descriptor " + std::to_string(listener) +
                           " is not a socket bound to an IPv4 address");
    int error = 0;
    if (!socketos::prepareInheritedListener(listener, error))
        throw socketError(error, "fcntl");
    setActive(false);
    m_adoptedListener = listener;
    m_listenAddress = QHostAddress(address);
    m_port = port;
}

// Closed as soon as it is taken, unread: the client learns at once that nobody serves it, and
// what it sent goes nowhere (the kernel answers it with a reset). A reset before the client
// has seen its connection complete would make some (Qt's among them) try again at once,
// over and over, for as long as the wait lasts.
void TServerSocket::refuseHeldConnections()
{
    for (int refused = 0; refused < refuseBurst && holdsPort(); ++refused) {
        int error = 0;
        QString peer;
        const socketos::Handle handle = socketos::acceptConnection(m_heldListener, peer, error);
        if (handle != socketos::invalidHandle) {
            socketos::closeHandle(handle);
            continue;
        }
        if (socketos::isWouldBlock(error))
            return;
        if (socketos::isTransientAcceptError(error))
            continue;
        m_heldNotifier->setEnabled(false);
        QTimer::singleShot(refuseRetryDelay, m_heldNotifier,
                           [notifier = m_heldNotifier] { notifier->setEnabled(true); });
        return;
    }
}
