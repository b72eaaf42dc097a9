/*
 * Runs the host as a child process and talks to it in lines: "ready" on its output ends start(),
 * and "stats" written to its input is answered by one line of name=value fields. Memory,
 * descriptors and processor time come instead from /proc under the child's process id, so they
 * need no answer from the host. start(), waitForLine() and stats() read the same output stream,
 * and a line one of them passes over is gone for the others.
 */
#include "support/BridgeProcess.h"

#include "support/Command.h"
#include "support/TestData.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <sys/resource.h>
#include <unistd.h>

namespace {
qint64 field(const QByteArray& line, const QByteArray& name)
{
    // The blank before and the "=" after make only a whole name match. In "stats lag=12
    // clients=3", lag is found at 5, its value begins at 5 + 3 + 2 = 10 and ends at 12. A missing
    // name gives -1, and the last field runs to the end of the line.
    const qsizetype at = line.indexOf(' ' + name + '=');
    if (at < 0)
        return -1;
    const qsizetype begin = at + name.size() + 2;
    const qsizetype end = line.indexOf(' ', begin);
    return line.mid(begin, end < 0 ? -1 : end - begin).trimmed().toLongLong();
}
} // namespace

BridgeProcess::BridgeProcess(QStringList extraArguments)
    : m_extraArguments(std::move(extraArguments))
{}

BridgeProcess::~BridgeProcess()
{
    // Ends a host still running before the members go, the temporary folder it works in among
    // them; after a successful stop() this does nothing.
    stopProcess(m_process);
}

bool BridgeProcess::start(quint16 panelPort)
{
    const QString host = qEnvironmentVariable("CORVANTIS_BRIDGE_HOST");
    if (host.isEmpty())
        return false;
    m_listenPort = closedPort();
    if (m_descriptorLimit > 0) {
        const rlimit capped{rlim_t(m_descriptorLimit), rlim_t(m_hardDescriptorLimit)};
        // Runs in the child before the host program is loaded, so the test's own limit stays as it
        // was.
        m_process.setChildProcessModifier([capped] { ::setrlimit(RLIMIT_NOFILE, &capped); });
    }
    m_process.start(host, QStringList{"--folder", m_folder.path(), "--listen-port",
                                      QString::number(m_listenPort), "--panel-port",
                                      QString::number(panelPort)} +
                              m_extraArguments);
    QElapsedTimer waited;
    waited.start();
    // A host still starting counts as alive here, which isRunning() would deny; one that has ended
    // stops the wait early.
    while (waited.elapsed() < 20000 && m_process.state() != QProcess::NotRunning) {
        if (m_process.canReadLine() || m_process.waitForReadyRead(100)) {
            if (m_process.readLine().trimmed() == "ready")
                return true;
        }
    }
    return false;
}

bool BridgeProcess::stop()
{
    m_process.terminate();
    // A host that outlasts the 30 s is left running for the destructor to stop.
    if (!m_process.waitForFinished(30000))
        return false;
    return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
}

QByteArray BridgeProcess::waitForLine(const QByteArray& start, int timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < timeoutMs && isRunning()) {
        // Lines already buffered are taken first, as waiting would look only for new output.
        if (!m_process.canReadLine() && !m_process.waitForReadyRead(100))
            continue;
        const QByteArray line = m_process.readLine().trimmed();
        if (line.startsWith(start))
            return line;
    }
    return {};
}

QByteArray BridgeProcess::errorOutput()
{
    // Reading drains the channel, so the text is gathered here for later calls to return whole.
    m_errorOutput += m_process.readAllStandardError();
    return m_errorOutput;
}

BridgeProcess::Stats BridgeProcess::stats()
{
    // Without an answer within 10 s the figures stay at their defaults; a field missing from an
    // answer reads as -1.
    Stats stats;
    m_process.write("stats\n");
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 10000 && isRunning()) {
        if (!m_process.canReadLine() && !m_process.waitForReadyRead(100))
            continue;
        const QByteArray line = m_process.readLine().trimmed();
        if (!line.startsWith("stats "))
            continue;
        stats.lagMs = field(line, "lag");
        stats.clients = int(field(line, "clients"));
        stats.open = field(line, "open") == 1;
        stats.connected = field(line, "connected") == 1;
        stats.queued = field(line, "queued");
        stats.peakQueued = field(line, "peakQueued");
        break;
    }
    return stats;
}

int BridgeProcess::descriptorCount() const
{
    // The entries are links, many to sockets and pipes, which are listed only with QDir::System.
    return int(QDir(QStringLiteral("/proc/%1/fd").arg(m_process.processId()))
                   .entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)
                   .size());
}

int BridgeProcess::descriptorLimit() const
{
    QFile file(QStringLiteral("/proc/%1/limits").arg(m_process.processId()));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith("Max open files"))
            return line.mid(int(sizeof "Max open files") - 1)
                .simplified()
                .split(' ')
                .first()
                .toInt();
    }
    return -1;
}

std::chrono::milliseconds BridgeProcess::processorTime() const
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(m_process.processId()));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The fields after the command name, which is in parentheses and may hold blanks.
    const QByteArray text = file.readAll();
    // Skipping ") " puts the process state at index 0, so 11 and 12 are the user and system time
    // in clock ticks. At 100 ticks a second, 250 ticks give 2500 ms.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    const qint64 ticks = fields.value(11).toLongLong() + fields.value(12).toLongLong();
    return std::chrono::milliseconds(ticks * 1000 / ::sysconf(_SC_CLK_TCK));
}

qint64 BridgeProcess::statusField(const char* name) const
{
    QFile file(QStringLiteral("/proc/%1/status").arg(m_process.processId()));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : file.readAll().split('\n')) {
        // The name includes its colon; "VmRSS: 5120 kB" gives 5120.
        if (line.startsWith(name))
            return line.mid(qstrlen(name)).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}
