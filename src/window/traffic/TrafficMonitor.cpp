#include "traffic/TrafficMonitor.h"

#include "traffic/MonitorLine.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>

namespace {
QByteArray leftOutNote(qsizetype bytesLeftOut)
{
    return QByteArray("\u2026 (+") + QByteArray::number(bytesLeftOut) + QByteArray(" bytes)");
}

// The ellipsis is three bytes of UTF-8 but one character of the pane.
qsizetype noteLength(qsizetype bytesLeftOut)
{
    return leftOutNote(bytesLeftOut).size() - 2;
}

// Keeps the most recent lines that fit the budget; each line counts with its line break.
QStringList budgetTail(const QStringList& lines)
{
    qsizetype chars = 0;
    qsizetype first = lines.size();
    while (first > 0 && lines.size() - first < TrafficMonitor::MaxLines) {
        const qsizetype next = lines[first - 1].size() + 1;
        if (chars + next > TrafficMonitor::MaxChars)
            break;
        chars += next;
        --first;
    }
    return lines.mid(first);
}
} // namespace

TrafficMonitor::TrafficMonitor(QWidget* parent)
    : QPlainTextEdit(parent)
{
    // The lines are digits, capitals, dots, colons and spaces, which need no shaping to look
    // right; laying out a long wrapped line with shaping costs milliseconds a draw. Only the
    // strategy is set, so the rest still follows the window's font.
    QFont unshaped;
    unshaped.setStyleStrategy(QFont::PreferNoShaping);
    setFont(unshaped);
    setUndoRedoEnabled(false);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_drawTimer.setSingleShot(true);
    m_drawTimer.setInterval(DrawIntervalMs);
    connect(&m_drawTimer, &QTimer::timeout, this, &TrafficMonitor::drawPendingLines);
}

void TrafficMonitor::addBlock(const QString& prefix, QByteArrayView bytes)
{
    const qsizetype shown = std::min(bytes.size(), MaxBytesShown);
    const qsizetype leftOut = bytes.size() - shown;
    PendingLine line{prefixBytes(prefix), m_bytesBase + m_pendingBytes.size(), shown, leftOut, 0};
    line.length =
        MonitorLineLength(line.prefix.size(), shown) + (leftOut ? noteLength(leftOut) : 0);
    m_pendingBytes.append(bytes.first(shown));
    m_pendingChars += line.length + 1;
    m_pending.push_back(std::move(line));

    while (std::ssize(m_pending) > MaxLines || m_pendingChars > MaxChars) {
        dropFirstPendingLine();
        m_shownLinesStale = true;
    }
    scheduleDraw();
}

const QByteArray& TrafficMonitor::prefixBytes(const QString& prefix)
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
void TrafficMonitor::dropFirstPendingLine()
{
    m_pendingChars -= m_pending.front().length + 1;
    m_pending.pop_front();
    const qint64 firstKept =
        m_pending.empty() ? m_bytesBase + m_pendingBytes.size() : m_pending.front().bytesAt;
    const qsizetype gone = firstKept - m_bytesBase;
    if (gone >= m_pendingBytes.size() - gone) {
        m_pendingBytes.remove(0, gone);
        m_bytesBase = firstKept;
    }
}

// Drawing is most of the pane's cost and the pane is hidden most of the time: while it
// cannot be seen, the budget keeps the waiting lines bounded and nothing is drawn.
void TrafficMonitor::scheduleDraw()
{
    if (isVisible() && !m_pending.empty() && !m_drawTimer.isActive())
        m_drawTimer.start();
}

void TrafficMonitor::showEvent(QShowEvent* event)
{
    QPlainTextEdit::showEvent(event);
    scheduleDraw();
}

void TrafficMonitor::hideEvent(QHideEvent* event)
{
    QPlainTextEdit::hideEvent(event);
    m_drawTimer.stop();
}

void TrafficMonitor::Clear()
{
    m_pending.clear();
    m_pendingChars = 0;
    m_bytesBase += m_pendingBytes.size();
    m_pendingBytes.resize(0);
    m_shownLinesStale = false;
    m_drawTimer.stop();
    clear();
}

QStringList TrafficMonitor::lines() const
{
    QStringList result;
    if (!m_shownLinesStale && !document()->isEmpty())
        result = toPlainText().split(QLatin1Char('\n'));
    QByteArray text;
    for (const PendingLine& line : m_pending) {
        text.resize(0);
        appendLine(line, text);
        result.append(QString::fromUtf8(text));
    }
    return budgetTail(result);
}

void TrafficMonitor::drawPendingLines()
{
    if (m_shownLinesStale) {
        clear();
        m_shownLinesStale = false;
    }
    if (m_pending.empty())
        return;

    trimShownLines(std::ssize(m_pending), m_pendingChars);
    m_batch.resize(0);
    qsizetype chars = 0;
    while (!m_pending.empty() &&
           (chars == 0 || chars + m_pending.front().length + 1 <= MaxCharsPerDraw)) {
        const PendingLine& line = m_pending.front();
        if (chars > 0)
            m_batch.append('\n');
        appendLine(line, m_batch);
        chars += line.length + 1;
        dropFirstPendingLine();
    }

    appendPlainText(QString::fromUtf8(m_batch));
    scheduleDraw();
}

void TrafficMonitor::appendLine(const PendingLine& line, QByteArray& out) const
{
    const QByteArrayView shownBytes(m_pendingBytes.constData() + (line.bytesAt - m_bytesBase),
                                    line.shownSize);
    AppendMonitorLine(line.prefix, shownBytes, out);
    if (line.bytesLeftOut > 0)
        out.append(leftOutNote(line.bytesLeftOut));
}

// Cuts, in one removal, the oldest lines that the waiting ones push out of the budget, before
// any is added: the text control never holds more than the budget, nor a line that the
// waiting ones have already displaced.
void TrafficMonitor::trimShownLines(qsizetype linesToAdd, qsizetype charsToAdd)
{
    QTextDocument* doc = document();
    if (doc->isEmpty())
        return;
    qsizetype excessLines = doc->blockCount() + linesToAdd - MaxLines;
    qsizetype excessChars = doc->characterCount() + charsToAdd - MaxChars;
    QTextBlock firstKept = doc->firstBlock();
    while (firstKept.isValid() && (excessLines > 0 || excessChars > 0)) {
        excessLines -= 1;
        excessChars -= firstKept.length();
        firstKept = firstKept.next();
    }
    if (firstKept == doc->firstBlock())
        return;
    if (!firstKept.isValid()) {
        clear();
        return;
    }
    QTextCursor cursor(doc);
    cursor.setPosition(firstKept.position(), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}
