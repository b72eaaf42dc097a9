/*
 * Binds a non-blocking Unix datagram socket at a given path and files every datagram as a list of
 * its lines. The notifier calls readMessages() from the event loop, so the stored messages that
 * the counting and listing methods search grow only while that loop runs. If binding fails, the
 * descriptor stays -1 and no notifier exists.
 */
#include "support/NotifySocket.h"

#include <QFile>
#include <QSocketNotifier>
#include <algorithm>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

NotifySocket::NotifySocket(const QString& path, QObject* parent)
    : QObject(parent)
    , m_path(path)
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A name must leave room for the terminating NUL: where sun_path has 108 bytes, 107 still fit.
    if (name.size() >= qsizetype(sizeof address.sun_path))
        return;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const int descriptor = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(descriptor);
        return;
    }
    m_descriptor = descriptor;
    m_notifier = new QSocketNotifier(m_descriptor, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &NotifySocket::readMessages);
}

NotifySocket::~NotifySocket()
{
    // The notifier goes first so that it never watches a closed descriptor.
    delete m_notifier;
    if (m_descriptor >= 0) {
        ::close(m_descriptor);
        // Closing a bound socket leaves its file behind. An object that never bound removes
        // nothing, as the path may be another's.
        QFile::remove(m_path);
    }
}

void NotifySocket::stopReading()
{
    m_notifier->setEnabled(false);
    // The kernel raises this to its own minimum.
    const int smallest = 1;
    ::setsockopt(m_descriptor, SOL_SOCKET, SO_RCVBUF, &smallest, sizeof smallest);
}

int NotifySocket::count(const QString& line) const
{
    return int(std::count_if(m_messages.cbegin(), m_messages.cend(),
                             [&](const QStringList& message) { return message.contains(line); }));
}

QStringList NotifySocket::lines() const
{
    QStringList all;
    for (const QStringList& message : m_messages)
        all += message;
    return all;
}

QStringList NotifySocket::statuses() const
{
    QStringList values;
    for (const QString& line : lines()) {
        if (line.startsWith(QLatin1String("STATUS=")))
            values.append(line.mid(7));
    }
    return values;
}

void NotifySocket::readMessages()
{
    char buffer[4096];
    // One wake-up may stand for several datagrams, so it reads until recv() fails, normally
    // because the queue is empty.
    for (;;) {
        const ssize_t size = ::recv(m_descriptor, buffer, sizeof buffer, 0);
        if (size < 0)
            return;
        const QStringList message =
            QString::fromUtf8(buffer, size).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        m_messages.append(message);
        emit received(message);
    }
}
