/*
 * Keeps the monitor's waiting lines as a queue of line records plus one buffer of their raw bytes,
 * both changed under m_mutex. Lines enter through queueLine, which trims the oldest ones to the
 * budget; takeLines copies lines and bytes out under the lock, drops them from the queue and
 * formats the copy after unlocking. Byte positions count from m_bytesBase, so cutting the buffer's
 * front leaves the queued records valid. An adder that ends an empty queue runs the callback under
 * a second mutex, after m_mutex is released.
 */
#include "traffic/TrafficLines.h"

#include "traffic/MonitorLine.h"

#include <algorithm>
#include <utility>

namespace {
QByteArray leftOutNote(qsizetype bytesLeftOut)
{
    return QByteArray("\u2026 (+") + QByteArray::number(bytesLeftOut) + QByteArray(" bytes)");
}

// The ellipsis is three bytes of UTF-8 but one character of the monitor.
qsizetype noteLength(qsizetype bytesLeftOut)
{
    return leftOutNote(bytesLeftOut).size() - 2;
}
} // namespace

void TrafficLines::addBlock(const QString& prefix, QByteArrayView bytes)
{
    // A block of 1500 bytes after "RX:" shows 1024 bytes and leaves out 476: its length is 3 + 3 *
    // 1024 + 14 for the note, 3089 characters.
    const qsizetype shown = std::min(bytes.size(), MaxBytesShown);
    const qsizetype leftOut = bytes.size() - shown;
    // A prefix is Latin-1, one byte for each of its characters.
    const qsizetype length =
        MonitorLineLength(prefix.size(), shown) + (leftOut ? noteLength(leftOut) : 0);
    bool startedWaiting = false;
    {
        // prefixBytes returns a reference into the cached prefixes, which a later call may
        // replace, so the copy into the line is made under the lock too.
        const std::lock_guard lock(m_mutex);
        startedWaiting = queueLine(PendingLine{prefixBytes(prefix), 0, shown, leftOut, length},
                                   bytes.first(shown));
    }
    if (startedWaiting)
        tellLinesWaiting();
}

// The line is the note alone, with no bytes after it; it may hold any character, as the
// taken text is UTF-8.
void TrafficLines::addUndelivered(const QString& peer, qint64 bytes)
{
    // Both values go in with one call of arg, so a %2 inside peer is not taken for a place to
    // fill.
    addNote([&] { return m_undeliveredText.arg(peer, QString::number(bytes)).trimmed(); });
}

void TrafficLines::addRefused(const QString& peer, ClientRefusal reason, quint64 count)
{
    addNote([&] { return m_refusalWords.note(peer, reason, count); });
}

// note composes the text under the lock because it reads wording that another thread may be
// replacing. The bytes kept are UTF-8, while the length counted against the budget is in QString's
// characters.
void TrafficLines::addNote(const std::function<QString()>& note)
{
    bool startedWaiting = false;
    {
        const std::lock_guard lock(m_mutex);
        const QString line = note();
        startedWaiting = queueLine(PendingLine{line.toUtf8(), 0, 0, 0, line.size()}, {});
    }
    if (startedWaiting)
        tellLinesWaiting();
}

void TrafficLines::setUndeliveredText(const QString& text)
{
    const bool complete = text.contains(QLatin1String("%1")) && text.contains(QLatin1String("%2"));
    const std::lock_guard lock(m_mutex);
    m_undeliveredText = complete ? text : DefaultUndeliveredText;
}

void TrafficLines::setRefusalWords(const RefusalWords& words)
{
    const RefusalWords english;
    // Starts from the English words and takes over what is usable, so one missing reason does not
    // cost the others their translation.
    RefusalWords used = english;
    if (words.line.contains(QLatin1String("%1")) && words.line.contains(QLatin1String("%2")) &&
        words.line.contains(QLatin1String("%3")))
        used.line = words.line;
    for (std::size_t i = 0; i < used.reasons.size(); ++i) {
        if (!words.reasons.at(i).isEmpty())
            used.reasons.at(i) = words.reasons.at(i);
    }
    const std::lock_guard lock(m_mutex);
    m_refusalWords = used;
}

bool TrafficLines::queueLine(PendingLine line, QByteArrayView shownBytes)
{
    const bool noneWaited = m_pending.empty();
    // The position is taken before the bytes are appended, so it names the first of them; a note,
    // which has none, gets the place where the next line's bytes will start.
    line.bytesAt = m_bytesBase + m_pendingBytes.size();
    m_pendingChars += line.length + 1;
    m_pending.push_back(std::move(line));
    m_pendingBytes.append(shownBytes);
    while (std::ssize(m_pending) > MaxLines || m_pendingChars > MaxChars) {
        dropFirstPendingLine();
        m_droppedUnseen = true;
    }
    // The new line itself is dropped when it alone exceeds MaxChars, and then nothing waits that
    // the taker should hear of.
    return noneWaited && !m_pending.empty();
}

void TrafficLines::tellLinesWaiting()
{
    // As the mutex is held during the call, a callback that called setLinesWaiting would wait for
    // itself.
    const std::lock_guard lock(m_callbackMutex);
    if (m_linesWaiting)
        m_linesWaiting();
}

void TrafficLines::setLinesWaiting(std::function<void()> callback)
{
    const std::lock_guard lock(m_callbackMutex);
    m_linesWaiting = std::move(callback);
}

const QByteArray& TrafficLines::prefixBytes(const QString& prefix)
{
    for (const CachedPrefix& cached : m_prefixes) {
        if (cached.text == prefix)
            return cached.bytes;
    }
    CachedPrefix& slot = m_prefixes[m_nextPrefixSlot];
    m_nextPrefixSlot = 1 - m_nextPrefixSlot;
    slot.text = prefix;
    slot.bytes = prefix.toLatin1();
    return slot.bytes;
}

// The bytes of lines gone are cut from the front of the buffer once they outweigh the bytes
// still waiting: the buffer stays within twice what the waiting lines need, and each byte is
// moved at most once on average.
void TrafficLines::dropFirstPendingLine()
{
    m_pendingChars -= m_pending.front().length + 1;
    m_pending.pop_front();
    // With three lines of 1000 bytes waiting, the first drop leaves 1000 bytes gone against 2000
    // waiting and cuts nothing; the second makes it 2000 against 1000, so the front is cut and
    // m_bytesBase moves on by 2000.
    const qint64 firstKept =
        m_pending.empty() ? m_bytesBase + m_pendingBytes.size() : m_pending.front().bytesAt;
    const qsizetype gone = firstKept - m_bytesBase;
    if (gone >= m_pendingBytes.size() - gone) {
        m_pendingBytes.remove(0, gone);
        m_bytesBase = firstKept;
    }
}

std::vector<TrafficLines::PendingLine> TrafficLines::copyFirstLines(qsizetype lineCount,
                                                                    QByteArray& bytes) const
{
    if (lineCount == 0)
        return {};
    std::vector<PendingLine> lines(m_pending.begin(), m_pending.begin() + lineCount);
    const qint64 first = lines.front().bytesAt;
    const qint64 end = lines.back().bytesAt + lines.back().shownSize;
    bytes = m_pendingBytes.sliced(first - m_bytesBase, end - first);
    for (PendingLine& line : lines)
        line.bytesAt -= first;
    return lines;
}

TrafficLines::TakenLines TrafficLines::takeLines(qsizetype maxChars)
{
    TakenLines taken;
    std::vector<PendingLine> lines;
    QByteArray bytes;
    qsizetype chars = 0;
    {
        const std::lock_guard lock(m_mutex);
        taken.droppedUnseen = std::exchange(m_droppedUnseen, false);
        taken.waitingLines = std::ssize(m_pending);
        taken.waitingChars = m_pendingChars;
        // The first line passes whatever its length, or a small maxChars would leave the queue
        // stuck. With maxChars 100, lines of 60 and 50 characters give one line: 61 fits, 61 + 51
        // does not.
        while (taken.lineCount < taken.waitingLines &&
               (chars == 0 || chars + m_pending[taken.lineCount].length + 1 <= maxChars)) {
            chars += m_pending[taken.lineCount].length + 1;
            ++taken.lineCount;
        }
        // Copied before the drops, which may cut these bytes from the buffer.
        lines = copyFirstLines(taken.lineCount, bytes);
        for (qsizetype line = 0; line < taken.lineCount; ++line)
            dropFirstPendingLine();
    }
    // The ellipsis of a note takes two bytes more than its one character.
    taken.text.reserve(chars + 2 * std::ssize(lines));
    for (const PendingLine& line : lines) {
        if (&line != &lines.front())
            taken.text.append('\n');
        appendLine(line, bytes, taken.text);
    }
    return taken;
}

bool TrafficLines::hasWaitingLines() const
{
    const std::lock_guard lock(m_mutex);
    return !m_pending.empty();
}

TrafficLines::WaitingLines TrafficLines::waitingLines() const
{
    WaitingLines waiting;
    std::vector<PendingLine> lines;
    QByteArray bytes;
    {
        const std::lock_guard lock(m_mutex);
        waiting.droppedUnseen = m_droppedUnseen;
        lines = copyFirstLines(std::ssize(m_pending), bytes);
    }
    QByteArray text;
    for (const PendingLine& line : lines) {
        text.resize(0);
        appendLine(line, bytes, text);
        waiting.lines.append(QString::fromUtf8(text));
    }
    return waiting;
}

void TrafficLines::clear()
{
    const std::lock_guard lock(m_mutex);
    m_pending.clear();
    m_pendingChars = 0;
    // Moves past the discarded bytes, so positions go on counting from the first byte ever kept.
    m_bytesBase += m_pendingBytes.size();
    m_pendingBytes.resize(0);
    m_droppedUnseen = false;
}

void TrafficLines::appendLine(const PendingLine& line, const QByteArray& bytes, QByteArray& out)
{
    AppendMonitorLine(line.prefix, QByteArrayView(bytes).sliced(line.bytesAt, line.shownSize), out);
    if (line.bytesLeftOut > 0)
        out.append(leftOutNote(line.bytesLeftOut));
}
