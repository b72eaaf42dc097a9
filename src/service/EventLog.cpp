#include "EventLog.h"

#include <QByteArray>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr std::chrono::seconds window{1};

const char* kindName(EventLog::Kind kind)
{
    switch (kind) {
    case EventLog::Kind::service:
        return "service";
    case EventLog::Kind::settings:
        return "settings";
    case EventLog::Kind::listening:
        return "listening";
    case EventLog::Kind::client:
        return "client";
    case EventLog::Kind::refused:
        return "refused";
    case EventLog::Kind::panel:
        return "panel";
    case EventLog::Kind::recording:
        return "recording";
    case EventLog::Kind::undelivered:
        return "undelivered";
    }
    return "";
}

// systemd sets JOURNAL_STREAM to the device and inode of the stream it connects to standard
// error; a process whose standard error was redirected since (to a file, a pipe, a terminal)
// inherits the variable but not the stream.
bool standardErrorIsJournal()
{
    const QByteArray stream = qgetenv("JOURNAL_STREAM");
    const qsizetype colon = stream.indexOf(':');
    if (colon <= 0)
        return false;
    bool deviceOk = false;
    bool inodeOk = false;
    const qulonglong device = stream.left(colon).toULongLong(&deviceOk);
    const qulonglong inode = stream.mid(colon + 1).toULongLong(&inodeOk);
    struct stat status {};
    return deviceOk && inodeOk && ::fstat(STDERR_FILENO, &status) == 0 &&
           qulonglong(status.st_dev) == device && qulonglong(status.st_ino) == inode;
}
} // namespace

EventLog::EventLog(QObject* parent)
    : QObject(parent)
    , m_toJournal(standardErrorIsJournal())
{
    // The journal's stream is the service's own (systemd connects one per service): making it
    // non-blocking touches nobody else's descriptor, as it would a terminal's.
    if (m_toJournal)
        ::fcntl(STDERR_FILENO, F_SETFL, ::fcntl(STDERR_FILENO, F_GETFL) | O_NONBLOCK);
    for (int kind = 0; kind < kindCount; ++kind) {
        QTimer& summary = m_shares[kind].summary;
        summary.setSingleShot(true);
        connect(&summary, &QTimer::timeout, this, [this, kind] { summarize(Kind(kind)); });
    }
}

void EventLog::write(Kind kind, Priority priority, const QString& line)
{
    Share& share = m_shares[int(kind)];
    const auto now = std::chrono::steady_clock::now();
    if (now - share.windowStart >= window && share.heldBack == 0) {
        share.windowStart = now;
        share.written = 0;
    }
    if (share.written < linesPerSecond) {
        ++share.written;
        emitLine(priority, line);
        return;
    }
    if (share.heldBack++ == 0) {
        share.heldPriority = priority;
        share.summary.start(std::chrono::duration_cast<std::chrono::milliseconds>(
            share.windowStart + window - now));
    } else {
        share.heldPriority = std::min(share.heldPriority, priority);
    }
}

void EventLog::flush()
{
    for (int kind = 0; kind < kindCount; ++kind)
        summarize(Kind(kind));
}

// The next second starts with the summary, so that a flood goes on at the same few lines a
// second.
void EventLog::summarize(Kind kind)
{
    Share& share = m_shares[int(kind)];
    share.summary.stop();
    if (share.heldBack == 0)
        return;
    emitLine(share.heldPriority, QStringLiteral("%1 more %2 lines held back in the last second")
                                     .arg(share.heldBack)
                                     .arg(QLatin1String(kindName(kind))));
    share.heldBack = 0;
    share.windowStart = std::chrono::steady_clock::now();
    share.written = 1;
}

QByteArray EventLog::line(Priority priority, const QString& text) const
{
    QByteArray bytes;
    if (m_toJournal)
        bytes = '<' + QByteArray::number(int(priority)) + '>';
    bytes += text.toUtf8();
    bytes.replace('\n', ' ');
    return bytes + '\n';
}

void EventLog::emitLine(Priority priority, const QString& text)
{
    if (m_lost > 0) {
        if (!writeOut(
                line(Priority::warning,
                     QStringLiteral("%1 lines lost: the journal did not take them").arg(m_lost)))) {
            ++m_lost;
            return;
        }
        m_lost = 0;
    }
    if (!writeOut(line(priority, text)))
        ++m_lost;
}

// One write per line, so that a line reaches the journal whole, with its priority. A line the
// journal took in part is finished, waiting a little for it: a cut line would run into the next.
bool EventLog::writeOut(const QByteArray& bytes) const
{
    constexpr int finishMilliseconds = 100;
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t result =
            ::write(STDERR_FILENO, bytes.constData() + written, size_t(bytes.size() - written));
        if (result > 0) {
            written += result;
            continue;
        }
        if (result < 0 && errno == EINTR)
            continue;
        if (result < 0 && errno == EAGAIN && written > 0) {
            pollfd ready{STDERR_FILENO, POLLOUT, 0};
            if (::poll(&ready, 1, finishMilliseconds) > 0)
                continue;
        }
        return false;
    }
    return true;
}
