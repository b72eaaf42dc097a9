// Feeds 64 KiB blocks through the traffic monitor (hidden or shown) and the log formatter,
// each block from its own event as the relay delivers them, and reports the throughput, the
// peak resident memory and the worst event-loop lag.
//
// usage: monitor_bench [none|hidden|shown|log|all] [MiB to feed, default 1024]
//                      [feed rate in MB/s, default 0: as fast as the monitor takes it]
//                      [block size in bytes, default 65536]
//   none    the feeding loop alone, as a baseline
//   hidden  the monitor while its pane is hidden
//   shown   the monitor while its pane is shown
//   log     the shown monitor and a CSV log record per block (written to /dev/null)

#include "app/SharedTables.h"
#include "traffic/TrafficLog.h"
#include "window/traffic/TrafficMonitor.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTimer>
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

namespace {
// The traffic log the test records into, as a recording holds it.
int LogFileHandle = NoFileHandle;
qsizetype BlockSize = 64 * 1024;

qint64 statusKiB(const char* key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qstrlen(key)).trimmed().split(' ').first().toLongLong();
    return -1;
}

// Lets the peak resident size start again from the current one.
void resetPeakMemory()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    if (clearRefs.open(QIODevice::WriteOnly))
        clearRefs.write("5");
}

struct Result {
    double seconds;
    double maxLagMs;
    double maxCpuLagMs;
};

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

Result feed(qint64 totalBytes, double rateMBps, TrafficMonitor* monitor, bool log)
{
    QByteArray block(BlockSize, Qt::Uninitialized);
    QRandomGenerator generator(42);
    for (char& byte : block)
        byte = static_cast<char>(generator.bounded(256));

    QEventLoop loop;
    QElapsedTimer clock;
    qint64 fed = 0;
    auto feedBlock = [&] {
        if (monitor)
            monitor->addBlock(QStringLiteral("RX:"), block);
        if (log)
            LogTrafficBlock(LogFileHandle, QStringLiteral("RX:"), block);
        fed += BlockSize;
        if (fed >= totalBytes)
            loop.quit();
    };
    // Unpaced, every block is its own event, as one socket read gives one block. Paced, a
    // 1 ms tick feeds the blocks that are due, as a link of that rate would deliver them.
    QTimer feeder;
    feeder.setTimerType(Qt::PreciseTimer);
    feeder.setInterval(rateMBps > 0 ? 1 : 0);
    QObject::connect(&feeder, &QTimer::timeout, [&] {
        if (rateMBps <= 0)
            return feedBlock();
        const qint64 due = static_cast<qint64>(clock.nsecsElapsed() / 1e3 * rateMBps);
        // A bounded catch-up keeps the feeder's own tick from showing up as lag.
        const qint64 tickEnd = std::min({due, totalBytes, fed + (1 << 20)});
        while (fed < tickEnd)
            feedBlock();
    });

    constexpr int probeMs = 10;
    QElapsedTimer sinceProbe;
    double maxLagMs = 0;
    // On a shared machine the wall-clock lag includes time the scheduler gave to others; the
    // thread's own CPU time between two ticks shows what the event loop itself was busy with.
    double maxCpuLagMs = 0;
    double cpuAtProbe = threadCpuMs();
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(probeMs);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        maxLagMs = std::max(maxLagMs, sinceProbe.nsecsElapsed() / 1e6 - probeMs);
        sinceProbe.restart();
        const double cpu = threadCpuMs();
        maxCpuLagMs = std::max(maxCpuLagMs, cpu - cpuAtProbe - probeMs);
        cpuAtProbe = cpu;
    });

    clock.start();
    sinceProbe.start();
    feeder.start();
    probe.start();
    loop.exec();
    const double feedSeconds = clock.nsecsElapsed() / 1e9;
    feeder.stop();
    // Let the last draws land, as the window would right after the transfer.
    QTimer::singleShot(4 * TrafficMonitor::DrawIntervalMs, &loop, &QEventLoop::quit);
    loop.exec();
    return {feedSeconds, maxLagMs, maxCpuLagMs};
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void run(const QString& mode, qint64 totalBytes, double rateMBps)
{
    resetPeakMemory();
    TrafficMonitor monitor;
    monitor.resize(521, 227);
    if (mode == QLatin1String("shown") || mode == QLatin1String("log"))
        monitor.show();
    const bool log = mode == QLatin1String("log");
    if (log)
        LogFileHandle = ::open("/dev/null", O_WRONLY | O_CLOEXEC);

    const double cpuBefore = cpuSeconds();
    const Result result =
        feed(totalBytes, rateMBps, mode == QLatin1String("none") ? nullptr : &monitor, log);
    const double cpu = cpuSeconds() - cpuBefore;
    std::printf("%-7s %7.1f MiB in %7.2f s: %8.1f MB/s, CPU %6.2f s, peak RSS %6.1f MiB, max "
                "event-loop lag %6.1f ms (own CPU %6.1f ms), pane %5d lines / %7d chars\n",
                qPrintable(mode), totalBytes / 1048576.0, result.seconds,
                totalBytes / 1e6 / result.seconds, cpu, statusKiB("VmHWM:") / 1024.0,
                result.maxLagMs, result.maxCpuLagMs, monitor.document()->blockCount(),
                monitor.document()->characterCount());
    std::fflush(stdout);
    if (log) {
        CloseLogFile(LogFileHandle);
        LogFileHandle = NoFileHandle;
    }
}
} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString mode = args.size() > 1 ? args[1] : QStringLiteral("all");
    const qint64 totalBytes =
        static_cast<qint64>((args.size() > 2 ? args[2].toDouble() : 1024) * (1 << 20));
    const double rateMBps = args.size() > 3 ? args[3].toDouble() : 0;
    if (args.size() > 4)
        BlockSize = args[4].toLongLong();
    const QStringList modes = mode == QLatin1String("all")
                                  ? QStringList{"none", "hidden", "shown", "log"}
                                  : QStringList{mode};
    for (const QString& each : modes)
        run(each, totalBytes, rateMBps);
    return 0;
}
