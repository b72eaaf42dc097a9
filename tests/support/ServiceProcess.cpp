/*
 * Starts the service program through a shell with a controlled environment and gathers its
 * standard error as lines. start() builds the environment and prepares descriptors in the child,
 * and the shell script from launcher() adds the variables that need the process id. Output reaches
 * readLines() through the event loop, which the waiting methods keep running while they poll.
 */
#include "support/ServiceProcess.h"

#include <QFileInfo>
#include <QtTest>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {
// The shell stands between the test and the service only to set what depends on the
// service's own process before it runs, then replaces itself with it (same process id).
QString launcher(const ServiceProcess::Options& options)
{
    QString script;
    if (options.listener >= 0)
        script += QStringLiteral("export LISTEN_FDS=1 LISTEN_PID=$$; ");
    // The value is the device and inode of the shell's own standard error, as in 8:1234. Going
    // through $$ matters because inside the substitution stat is a process of its own, and -L
    // follows the link to the open file.
    if (options.journal)
        script += QStringLiteral("export JOURNAL_STREAM=$(stat -L -c %d:%i /proc/$$/fd/2); ");
    // With sh -c, the first argument after the script becomes $0, here the program, and the rest
    // become $@. The quotes keep paths with spaces whole.
    return script + QStringLiteral("exec \"$0\" \"$@\"");
}
} // namespace

ServiceProcess::ServiceProcess()
{
    connect(&m_process, &QProcess::readyReadStandardError, this, &ServiceProcess::readLines);
}

ServiceProcess::~ServiceProcess()
{
    if (running()) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

// Returns an empty string, and fills error if one is given, when the variable is unset or the file
// can't be executed.
QString ServiceProcess::program(QString* error)
{
    const QString folder = qEnvironmentVariable("CORVANTIS_DIST_DIR");
    const QString path = folder + QStringLiteral("/corvantisd");
    if (folder.isEmpty() || !QFileInfo(path).isExecutable()) {
        if (error)
            *error = QStringLiteral("corvantisd not found in CORVANTIS_DIST_DIR (%1)").arg(folder);
        return {};
    }
    return path;
}

bool ServiceProcess::start(const QString& settingsFile, const Options& options)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The test run may itself have been started by a service manager; its variables must not leak
    // into the service.
    for (const char* name : {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID", "LISTEN_FDS",
                             "LISTEN_PID", "LISTEN_FDNAMES", "JOURNAL_STREAM", "LOGS_DIRECTORY"})
        environment.remove(QLatin1String(name));
    if (!options.notifySocket.isEmpty())
        environment.insert(QStringLiteral("NOTIFY_SOCKET"), options.notifySocket);
    if (options.watchdog.count() > 0)
        environment.insert(QStringLiteral("WATCHDOG_USEC"),
                           QString::number(options.watchdog.count()));
    // Inserted last, so a test's own variables win over those set above.
    environment.insert(options.environment);
    m_process.setProcessEnvironment(environment);
    const int listener = options.listener;
    const int standardError = options.standardError;
    // Runs in the child between fork and exec, hence plain system calls on copied integers. It
    // comes after QProcess has set up its pipes, so a given standardError replaces the pipe and no
    // lines are collected.
    m_process.setChildProcessModifier([listener, standardError] {
        if (standardError >= 0)
            ::dup2(standardError, STDERR_FILENO);
        // The service expects its listener at descriptor 3. dup2() clears close-on-exec on the
        // copy but does nothing when both numbers are equal, so for 3 the flag is cleared
        // directly.
        if (listener == 3)
            ::fcntl(3, F_SETFD, 0);
        else if (listener >= 0)
            ::dup2(listener, 3);
    });
    QStringList arguments{QStringLiteral("-c"), launcher(options), program(),
                          QStringLiteral("--config"), settingsFile};
    m_process.start(QStringLiteral("/bin/sh"), arguments + options.arguments);
    return m_process.waitForStarted();
}

void ServiceProcess::signal(int number)
{
    // A process id of 0 would make kill() signal the test's own process group.
    if (running())
        ::kill(pid_t(pid()), number);
}

// Lines that arrived before the call count too, so an earlier match returns at once.
bool ServiceProcess::waitForLine(const QString& text, int timeoutMs)
{
    return QTest::qWaitFor([&] { return !lineWith(text).isEmpty(); }, timeoutMs);
}

QString ServiceProcess::lineWith(const QString& text) const
{
    for (const QString& line : m_lines) {
        if (line.contains(text))
            return line;
    }
    return {};
}

// Returns -1 both on a timeout and when the process was ended by a signal. The last read picks up
// output still waiting at exit.
int ServiceProcess::waitForExit(int timeoutMs)
{
    if (!QTest::qWaitFor([&] { return !running(); }, timeoutMs))
        return -1;
    readLines();
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

void ServiceProcess::readLines()
{
    // Reads can split a line anywhere: "one\ntw" yields the line "one" and keeps "tw" for the next
    // call. Decoding only whole lines also keeps a multi-byte character from being cut in two.
    m_partial += m_process.readAllStandardError();
    qsizetype end = 0;
    while ((end = m_partial.indexOf('\n')) >= 0) {
        m_lines.append(QString::fromUtf8(m_partial.left(end)));
        m_partial.remove(0, end + 1);
    }
}
