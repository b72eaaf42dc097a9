/*
 * Starts a dbus-daemon as a child process, reads the address it prints and hands that to programs
 * through their environment; the desktop joins such a bus with an X display. start() has to
 * succeed before environment() is of use, since the address is empty until then.
 */
#include "support/TestSessionBus.h"

#include "support/Command.h"

namespace {
constexpr int WaitMilliseconds = 15000;
}

TestSessionBus::~TestSessionBus()
{
    stopProcess(m_daemon);
}

bool TestSessionBus::start(QString* failure)
{
    m_daemon.setStandardErrorFile(QProcess::nullDevice());
    // With --nofork the daemon stays the process started here, so the destructor stops the bus
    // itself.
    m_daemon.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--session"), QStringLiteral("--nofork"),
                    QStringLiteral("--print-address=1")});
    if (!m_daemon.waitForStarted(WaitMilliseconds)) {
        *failure = QStringLiteral("dbus-daemon does not start");
        return false;
    }
    QByteArray line;
    while (!line.contains('\n') && m_daemon.waitForReadyRead(WaitMilliseconds))
        line += m_daemon.readAllStandardOutput();
    m_address = QString::fromLocal8Bit(line.trimmed());
    if (m_address.isEmpty()) {
        *failure = QStringLiteral("dbus-daemon tells no address");
        return false;
    }
    return true;
}

QProcessEnvironment TestSessionBus::environment(QProcessEnvironment environment) const
{
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
    return environment;
}

bool TestDesktop::start(QString* failure)
{
    // The bus starts only once the display is up, so failure keeps the first reason.
    return m_display.start(QSize(1024, 768), failure) && m_bus.start(failure);
}

QProcessEnvironment TestDesktop::environment() const
{
    QProcessEnvironment environment = m_bus.environment(m_display.environment());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return environment;
}
