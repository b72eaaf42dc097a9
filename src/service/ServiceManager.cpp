#include "ServiceManager.h"

#include <QByteArray>
#include <cstring>
#include <ctime>
#include <sys/socket.h>
#include <systemd/sd-daemon.h>

namespace {
void notify(const QByteArray& state)
{
    sd_notify(0, state.constData());
}

QByteArray statusLine(const QString& status)
{
    QByteArray text = status.toUtf8();
    text.replace('\n', ' ');
    return "STATUS=" + text;
}
} // namespace

void ServiceManager::notifyReady(const QString& status)
{
    notify("READY=1\n" + statusLine(status));
}

// The monotonic time lets a manager that waits for the reload's end (Type=notify-reload) tell
// this reload from an earlier one.
void ServiceManager::notifyReloading()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const qulonglong microseconds =
        qulonglong(now.tv_sec) * 1000000 + qulonglong(now.tv_nsec) / 1000;
    notify("RELOADING=1\nMONOTONIC_USEC=" + QByteArray::number(microseconds));
}

void ServiceManager::notifyStopping()
{
    notify("STOPPING=1");
}

void ServiceManager::notifyStatus(const QString& status)
{
    notify(statusLine(status));
}

void ServiceManager::notifyAlive()
{
    notify("WATCHDOG=1");
}

std::optional<std::chrono::microseconds> ServiceManager::watchdogInterval()
{
    uint64_t microseconds = 0;
    if (sd_watchdog_enabled(0, &microseconds) <= 0 || microseconds == 0)
        return std::nullopt;
    return std::chrono::microseconds(microseconds);
}

ServiceManager::HandedListener ServiceManager::takeHandedListener()
{
    const int count = sd_listen_fds(1);
    if (count == 0)
        return {};
    if (count < 0)
        return {-1, QStringLiteral("the sockets handed over cannot be read: %1")
                        .arg(QString::fromLocal8Bit(std::strerror(-count)))};
    if (count > 1)
        return {-1, QStringLiteral("%1 sockets handed over; the bridge serves one").arg(count)};
    const int descriptor = SD_LISTEN_FDS_START;
    if (sd_is_socket_inet(descriptor, AF_INET, SOCK_STREAM, 1, 0) <= 0)
        return {-1, QStringLiteral("the socket handed over is no listening IPv4 TCP socket "
                                   "(ListenStream= needs an IPv4 address, such as "
                                   "127.0.0.1:10001)")};
    return {descriptor, {}};
}
