#include "LogReplay.h"

#include "support/PanelServer.h"

#include <QFileInfo>
#include <algorithm>

namespace {
// What may wait to be sent before the log is read further.
constexpr qint64 sendBacklog = 1024 * 1024;
// Bytes shown of each side of a difference.
constexpr qsizetype shownBytes = 16;
// Beyond this many, differences are counted but no longer printed one by one.
constexpr qint64 shownDifferences = 100;

QString counted(qint64 count, const char* what)
{
    return QStringLiteral("%1 %2%3").arg(count).arg(QLatin1String(what),
                                                    QLatin1String(count == 1 ? "" : "s"));
}

QByteArray hex(QByteArrayView bytes)
{
    return bytes.first(std::min(bytes.size(), shownBytes)).toByteArray().toHex(' ').toUpper();
}
} // namespace

LogReplay::LogReplay(PanelServer& panel, QStringList files, bool strict, QTextStream& out,
                     QTextStream& warnings)
    : m_panel(panel)
    , m_files(files)
    , m_reader(std::move(files))
    , m_out(out)
    , m_strict(strict)
{
    m_reader.setWarningHandler(
        [&warnings](const QString& warning) { warnings << "panel-sim: " << warning << Qt::endl; });
    connect(&panel, &PanelServer::accepted, this, &LogReplay::accepted);
    connect(&panel, &PanelServer::bytesReceived, this, &LogReplay::received);
    connect(&panel, &PanelServer::bytesSent, this, &LogReplay::sent);
    connect(&panel, &PanelServer::closed, this, &LogReplay::closed);
}

bool LogReplay::check(QString& error)
{
    // Each file gets a reader of its own, so m_reader stays at the start of the log. Only the
    // error decides: a file that gives no piece and no error passes.
    for (const QString& file : m_files) {
        TrafficLogReader reader({file});
        TrafficLogReader::Piece piece;
        reader.next(piece);
        error = reader.error();
        if (!error.isEmpty())
            return false;
    }
    return true;
}

void LogReplay::accepted(int connection)
{
    // m_link is not reset when the link closes, so later connections are refused too.
    if (m_link >= 0) {
        m_out << connection << " refused: the recorded session has one panel link" << Qt::endl;
        m_panel.close(connection);
        return;
    }
    m_link = connection;
    advance();
}

void LogReplay::received(int connection, const QByteArray& bytes)
{
    if (connection != m_link || m_ending)
        return;
    if (m_logDone) {
        if (m_extraBytes == 0 && m_shownDifferences++ < shownDifferences)
            m_out << "difference after the last record: received " << hex(bytes) << Qt::endl;
        // All bytes after the log count as one difference, so the sum is raised only after both
        // tests for zero.
        m_differences += m_extraBytes == 0 ? 1 : 0;
        m_extraBytes += bytes.size();
        return;
    }
    // Unused bytes remain only while sending is backed up; otherwise the buffer starts again here
    // instead of growing.
    if (m_pendingUsed == m_pending.size()) {
        m_pending.resize(0);
        m_pendingUsed = 0;
    }
    m_pending += bytes;
    advance();
}

void LogReplay::sent(int connection)
{
    if (connection == m_link && !m_reading && !sendingBackedUp())
        advance();
}

void LogReplay::closed(int connection)
{
    if (connection != m_link || m_finished)
        return;
    const bool cut = !m_logDone && !m_ending;
    if (cut)
        m_out << "the link ended before the log did, at record " << m_reader.record() << " ("
              << QFileInfo(m_reader.file()).fileName() << " line " << m_reader.line() << ")"
              << Qt::endl;
    // A link cut short without a differing byte has m_differences 0, yet still exits 1 because
    // m_logDone is false.
    const bool matched = m_differences == 0 && m_logDone && !m_ending;
    if (matched)
        m_out << "Replay matched the log: ";
    else
        m_out << "Replay differs from the log: " << counted(m_differences, "difference")
              << (cut ? " and the rest of the log not said; " : "; ");
    m_out << counted(m_done.clientBlocks, "client block") << " ("
          << counted(m_done.clientBytes, "byte") << ") received, "
          << counted(m_done.panelBlocks, "panel block") << " ("
          << counted(m_done.panelBytes, "byte") << ") sent" << Qt::endl;
    finish(m_unreadable ? 2 : matched ? 0 : 1);
}

bool LogReplay::sendingBackedUp() const
{
    return m_panel.bytesToWrite(m_link) > sendBacklog;
}

void LogReplay::advance()
{
    while (!m_ending && !m_finished) {
        if (!m_hasPiece) {
            if (!m_reader.next(m_piece)) {
                if (!m_reader.error().isEmpty()) {
                    // What was sent still reaches the client before the link ends.
                    m_out << "panel-sim: " << m_reader.error() << Qt::endl;
                    m_unreadable = true;
                    m_ending = true;
                    m_panel.close(m_link);
                } else {
                    endOfLog();
                }
                return;
            }
            m_hasPiece = true;
            m_compared = 0;
        }
        if (m_piece.direction == TrafficLogReader::Direction::FromPanel) {
            // Reading stops with sending, or the client's bytes would pile up in m_pending while
            // the log stands still. sent resumes once the backlog is down to 1048576 bytes or
            // less.
            if (sendingBackedUp()) {
                m_reading = false;
                m_panel.setReading(false);
                return;
            }
            m_panel.sendTo(m_link, m_piece.bytes.toByteArray());
            m_done.panelBlocks += m_piece.last ? 1 : 0;
            m_done.panelBytes += m_piece.bytes.size();
            m_hasPiece = false;
            continue;
        }
        // Tested before looking for client bytes, so a finished or empty piece never waits for
        // more.
        if (m_compared == m_piece.bytes.size()) {
            m_done.clientBlocks += m_piece.last ? 1 : 0;
            m_hasPiece = false;
            continue;
        }
        if (m_pendingUsed == m_pending.size()) {
            if (!m_reading) {
                m_reading = true;
                m_panel.setReading(true);
            }
            return;
        }
        if (!compareWithRecord())
            return;
    }
}

// Compares what has arrived with the current client's piece, as far as both go; false when
// a strict replay ends the link.
bool LogReplay::compareWithRecord()
{
    const QByteArrayView expected = m_piece.bytes.sliced(m_compared);
    const QByteArrayView got = QByteArrayView(m_pending).sliced(m_pendingUsed);
    const qsizetype count = std::min(expected.size(), got.size());
    // Only the overlap is compared: with 5 bytes expected and 3 received, count is 3 and the other
    // 2 wait for the next arrival.
    const auto difference = std::mismatch(expected.begin(), expected.begin() + count, got.begin());
    if (difference.first != expected.begin() + count) {
        const qsizetype at = difference.first - expected.begin();
        // With a piece offset of 4096, 10 bytes compared and a mismatch at 3, the byte reported is
        // 4109.
        reportDifference(m_piece.offset + m_compared + at, expected.sliced(at, count - at),
                         got.sliced(at, count - at));
        if (m_strict) {
            m_out << "--strict: ending the link at the first difference" << Qt::endl;
            m_ending = true;
            m_panel.close(m_link);
            return false;
        }
    }
    m_compared += count;
    m_pendingUsed += count;
    m_done.clientBytes += count;
    return true;
}

void LogReplay::reportDifference(qint64 offset, QByteArrayView expected, QByteArrayView got)
{
    // A record counts once however many of its pieces or arrivals differ; the first differing byte
    // is the one shown.
    if (m_reader.file() == m_differentFile && m_reader.line() == m_differentLine)
        return;
    m_differentFile = m_reader.file();
    m_differentLine = m_reader.line();
    ++m_differences;
    // The 101st difference prints the notice, since the count is then 101; later ones print
    // nothing.
    if (m_shownDifferences++ >= shownDifferences) {
        if (m_shownDifferences == shownDifferences + 1)
            m_out << "further differences are counted, not shown" << Qt::endl;
        return;
    }
    m_out << "difference at record " << m_reader.record() << " ("
          << QFileInfo(m_reader.file()).fileName() << " line " << m_reader.line() << "), byte "
          << offset << ": expected " << hex(expected) << ", received " << hex(got) << Qt::endl;
}

// Everything recorded has been said: what arrived beyond it differs, and the link ends once
// the panel's last blocks have left.
void LogReplay::endOfLog()
{
    // Set first, so that received counts the rest as extra instead of putting it back into
    // m_pending and calling advance.
    m_logDone = true;
    if (m_pendingUsed < m_pending.size()) {
        const QByteArray rest = m_pending.sliced(m_pendingUsed);
        m_pending.clear();
        m_pendingUsed = 0;
        received(m_link, rest);
    }
    if (!m_reading) {
        m_reading = true;
        m_panel.setReading(true);
    }
    m_panel.close(m_link);
}

void LogReplay::finish(int exitCode)
{
    if (m_finished)
        return;
    m_finished = true;
    emit finished(exitCode);
}
