// Speed and memory of the tools that read traffic logs: records a log of the given size with
// the program's own writer, then times panel-sim --replay against a client that says what the
// log holds, and corvantis-pcap exporting it, each with the peak memory of its process.
//
//   log_bench PANEL_SIM CORVANTIS_PCAP FOLDER MIB small|large
//
// "small" blocks are a panel's usual traffic (8-byte commands, 32-byte answers); "large" ones
// (1 KiB commands, 16 KiB answers) show the reading of long lines. Speeds are in MB (10^6
// bytes) of log per second.

#include "app/SharedTables.h"
#include "platform/AppPaths.h"
#include "platform/Clock.h"
#include "traffic/TrafficLog.h"

#include <QDir>
#include <QElapsedTimer>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// The traffic log the test records into, as a recording holds it.
int LogFileHandle = NoFileHandle;
// A session's records per second of its clock: the records of one second are spread over it.
constexpr int recordsPerSecond = 1000;

struct Session {
    int clientSize;
    int panelSize;
};

QByteArray block(int size, qint64 index)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((index * 131 + i * 7) & 0xFF);
    return bytes;
}

// Records client blocks each answered by the panel until the file reaches the size; the
// number of exchanges.
qint64 recordLog(const QString& folder, qint64 bytes, const Session& session, QString& path)
{
    AppPaths::SetExeNameForTesting(folder + QStringLiteral("/corvantis"));
    qint64 readings = 0;
    // In UTC, which moves a second on without consulting the time zone: the texts are the
    // same.
    const QDateTime start(QDate(2024, 3, 7), QTime(9, 0, 0), Qt::UTC);
    Clock::SetForTesting([&] { return start.addSecs(readings++ / recordsPerSecond); });
    LogFileHandle = OpenTrafficLog(QStringLiteral("Corvantis Rev. 1.0.1"));
    if (LogFileHandle == NoFileHandle)
        return -1;
    const QString clientPrefix = QStringLiteral("127.0.0.1: ");
    const QString panelPrefix = QStringLiteral("RX:");
    const qint64 exchangeBytes = 2 * 22 + clientPrefix.size() + panelPrefix.size() +
                                 3 * (session.clientSize + session.panelSize) + 4;
    const qint64 exchanges = bytes / exchangeBytes;
    for (qint64 i = 0; i < exchanges; ++i) {
        LogTrafficBlock(LogFileHandle, clientPrefix, block(session.clientSize, i));
        LogTrafficBlock(LogFileHandle, panelPrefix, block(session.panelSize, ~i));
    }
    CloseLogFile(LogFileHandle);
    LogFileHandle = NoFileHandle;
    Clock::SetForTesting({});
    path = QDir(folder + QStringLiteral("/Log")).entryInfoList(QDir::Files).value(0).filePath();
    return exchanges;
}

struct Run {
    pid_t pid = -1;
    int output = -1;
};

Run start(const QByteArray& program, const QList<QByteArray>& arguments)
{
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeEnds[1], STDOUT_FILENO);
        ::close(pipeEnds[0]);
        std::vector<char*> argv{const_cast<char*>(program.constData())};
        for (const QByteArray& argument : arguments)
            argv.push_back(const_cast<char*>(argument.constData()));
        argv.push_back(nullptr);
        ::execv(program.constData(), argv.data());
        ::_exit(127);
    }
    ::close(pipeEnds[1]);
    return {pid, pipeEnds[0]};
}

struct Usage {
    long peakKiB = 0;
    qint64 processorMs = 0;
};

// Waits for the process; its exit code, peak resident memory and processor time.
int finish(const Run& run, Usage& used)
{
    int status = 0;
    rusage usage{};
    ::wait4(run.pid, &status, 0, &usage);
    used.peakKiB = usage.ru_maxrss;
    used.processorMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000 +
                       (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
    ::close(run.output);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The port from panel-sim's first line, "Listening on 127.0.0.1:PORT".
int listeningPort(int output)
{
    QByteArray line;
    char byte = 0;
    while (::read(output, &byte, 1) == 1 && byte != '\n')
        line += byte;
    return line.mid(line.lastIndexOf(':') + 1).toInt();
}

// Says every client block of the session as fast as the link takes it, reading everything
// the panel sends back, until the panel ends the link; the panel's bytes.
qint64 playClient(int port, qint64 exchanges, const Session& session)
{
    const int link = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(link, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return -1;
    ::fcntl(link, F_SETFL, O_NONBLOCK);
    QByteArray pending;
    qsizetype sent = 0;
    qint64 next = 0;
    qint64 received = 0;
    std::vector<char> buffer(256 * 1024);
    bool writing = true;
    for (;;) {
        if (writing && sent == pending.size()) {
            pending.clear();
            sent = 0;
            while (next < exchanges && pending.size() < 256 * 1024)
                pending += block(session.clientSize, next++);
            if (pending.isEmpty())
                writing = false;
        }
        pollfd wait{link, short(POLLIN | (writing ? POLLOUT : 0)), 0};
        ::poll(&wait, 1, -1);
        if (wait.revents & POLLOUT) {
            const ssize_t written = ::send(link, pending.constData() + sent,
                                           size_t(pending.size() - sent), MSG_NOSIGNAL);
            if (written > 0)
                sent += written;
        }
        if (wait.revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t read = ::recv(link, buffer.data(), buffer.size(), 0);
            if (read == 0 || (read < 0 && errno != EAGAIN))
                break;
            if (read > 0)
                received += read;
        }
    }
    ::close(link);
    return received;
}

// The speed over the time it took, and over the processor time the tool had: on a busy
// machine the two differ.
void report(const char* what, qint64 logBytes, qint64 elapsedMs, const Usage& used, int exitCode)
{
    const auto rate = [logBytes](qint64 ms) {
        return double(logBytes) / 1e3 / double(std::max<qint64>(ms, 1));
    };
    std::printf("%-8s %7.1f MB/s in %5.1f s, %7.1f MB/s of processor time (%5.1f s), peak %5.1f "
                "MiB, exit %d\n",
                what, rate(elapsedMs), double(elapsedMs) / 1e3, rate(used.processorMs),
                double(used.processorMs) / 1e3, double(used.peakKiB) / 1024.0, exitCode);
    std::fflush(stdout);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: log_bench PANEL_SIM CORVANTIS_PCAP FOLDER MIB small|large\n");
        return 2;
    }
    const QByteArray panelSim = argv[1];
    const QByteArray exporter = argv[2];
    const QString folder = QString::fromLocal8Bit(argv[3]);
    const qint64 size = QByteArray(argv[4]).toLongLong() * 1024 * 1024;
    const Session session = qstrcmp(argv[5], "large") == 0 ? Session{1024, 16384} : Session{8, 32};

    QString log;
    QElapsedTimer timer;
    timer.start();
    const qint64 exchanges = recordLog(folder, size, session, log);
    if (exchanges < 0 || log.isEmpty())
        return 1;
    const qint64 logBytes = QFileInfo(log).size();
    std::printf("log      %.1f MiB, %lld exchanges of %d and %d bytes, recorded in %.1f s\n",
                double(logBytes) / 1048576.0, static_cast<long long>(exchanges), session.clientSize,
                session.panelSize, double(timer.elapsed()) / 1e3);

    Usage used;
    timer.restart();
    const Run replay = start(panelSim, {"--port", "0", "--replay", QFile::encodeName(log)});
    const int port = listeningPort(replay.output);
    const qint64 panelBytes = playClient(port, exchanges, session);
    const int replayExit = finish(replay, used);
    report("replay", logBytes, timer.elapsed(), used, replayExit);
    if (panelBytes != exchanges * session.panelSize)
        std::printf("replay   the client got %lld of %lld panel bytes\n",
                    static_cast<long long>(panelBytes),
                    static_cast<long long>(exchanges * session.panelSize));

    timer.restart();
    const QByteArray capture = QFile::encodeName(folder + QStringLiteral("/session.pcapng"));
    const Run exporting = start(exporter, {"-o", capture, QFile::encodeName(log)});
    const int exportExit = finish(exporting, used);
    report("export", logBytes, timer.elapsed(), used, exportExit);
    QFile::remove(QString::fromLocal8Bit(capture));
    QFile::remove(log);
    return replayExit == 0 && exportExit == 0 ? 0 : 1;
}
