#include "ServiceManager.h"

#include <QByteArray>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <sys/socket.h>
#include <systemd/sd-daemon.h>
#include <thread>

namespace {
// libsystemd sends each message with a blocking call, which waits while the manager's socket is
// full: a manager that does not read (PID 1 busy reloading, a stuck test) would hold up the
// event loop or the relay. The messages go out on a thread of their own instead, in order; what
// waits meanwhile is coalesced and bounded: the latest status, one ping, and the last few
// changes of state.
class Messenger {
public:
    static Messenger& instance()
    {
        static Messenger* messenger = new Messenger;
        return *messenger;
    }

    void changeState(QByteArray message)
    {
        const std::lock_guard locker(m_lock);
        if (m_states.size() == MostStates)
            m_states.pop_front();
        m_states.push_back(std::move(message));
        m_changed.notify_one();
    }

    void setStatus(QByteArray status)
    {
        const std::lock_guard locker(m_lock);
        m_status = std::move(status);
        m_changed.notify_one();
    }

    void ping()
    {
        const std::lock_guard locker(m_lock);
        m_ping = true;
        m_changed.notify_one();
    }

    // Waits until what was handed over has gone out, for at most timeout.
    void flush(std::chrono::milliseconds timeout)
    {
        std::unique_lock locker(m_lock);
        m_changed.wait_for(locker, timeout, [this] { return idle(); });
    }

private:
    static constexpr std::size_t MostStates = 16;

    // Never destroyed: the thread may be stuck in a send when the process ends.
    Messenger()
    {
        if (qEnvironmentVariableIsSet("NOTIFY_SOCKET"))
            std::thread([this] { send(); }).detach();
    }

    bool idle() const { return m_states.empty() && m_status.isNull() && !m_ping && !m_sending; }

    void send()
    {
        std::unique_lock locker(m_lock);
        for (;;) {
            m_changed.wait(locker,
                           [this] { return !m_states.empty() || !m_status.isNull() || m_ping; });
            QByteArray message;
            if (!m_states.empty()) {
                message = std::move(m_states.front());
                m_states.pop_front();
            } else if (!m_status.isNull()) {
                message = std::exchange(m_status, QByteArray());
            } else {
                m_ping = false;
                message = "WATCHDOG=1";
            }
            m_sending = true;
            locker.unlock();
            sd_notify(0, message.constData());
            locker.lock();
            m_sending = false;
            m_changed.notify_all();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<QByteArray> m_states;
    QByteArray m_status;
    bool m_ping = false;
    bool m_sending = false;
};

QByteArray statusLine(const QString& status)
{
    QByteArray text = status.toUtf8();
    text.replace('\n', ' ');
    return "STATUS=" + text;
}
} // namespace

void ServiceManager::notifyReady(const QString& status)
{
    Messenger::instance().changeState("READY=1");
    Messenger::instance().setStatus(statusLine(status));
}

// The monotonic time lets a manager that waits for the reload's end (Type=notify-reload) tell
// this reload from an earlier one.
void ServiceManager::notifyReloading()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const qulonglong microseconds =
        qulonglong(now.tv_sec) * 1000000 + qulonglong(now.tv_nsec) / 1000;
    Messenger::instance().changeState("RELOADING=1\nMONOTONIC_USEC=" +
                                      QByteArray::number(microseconds));
}

void ServiceManager::notifyStopping()
{
    Messenger::instance().changeState("STOPPING=1");
}

void ServiceManager::notifyStatus(const QString& status)
{
    Messenger::instance().setStatus(statusLine(status));
}

void ServiceManager::notifyAlive()
{
    Messenger::instance().ping();
}

void ServiceManager::flush(std::chrono::milliseconds timeout)
{
    Messenger::instance().flush(timeout);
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
