#include "window/traffic/TrafficMonitor.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>

namespace {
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
    // A direct call when the lines come from the pane's own thread, a queued one otherwise.
    m_lines->setLinesWaiting(
        [this] { QMetaObject::invokeMethod(this, &TrafficMonitor::scheduleDraw); });
}

TrafficMonitor::~TrafficMonitor()
{
    m_lines->setLinesWaiting({});
}

void TrafficMonitor::addBlock(const QString& prefix, QByteArrayView bytes)
{
    m_lines->addBlock(prefix, bytes);
}

// Drawing is most of the pane's cost and the pane is hidden most of the time: while it
// cannot be seen, the budget keeps the waiting lines bounded and nothing is drawn.
void TrafficMonitor::scheduleDraw()
{
    if (isVisible() && !m_drawTimer.isActive() && m_lines->hasWaitingLines())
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
    m_lines->clear();
    m_drawTimer.stop();
    clear();
}

QStringList TrafficMonitor::lines() const
{
    const TrafficLines::WaitingLines waiting = m_lines->waitingLines();
    QStringList result;
    if (!waiting.droppedUnseen && !document()->isEmpty())
        result = toPlainText().split(QLatin1Char('\n'));
    result.append(waiting.lines);
    return budgetTail(result);
}

void TrafficMonitor::drawPendingLines()
{
    const TrafficLines::TakenLines taken = m_lines->takeLines(MaxCharsPerDraw);
    if (taken.droppedUnseen)
        clear();
    if (taken.lineCount == 0)
        return;

    trimShownLines(taken.waitingLines, taken.waitingChars);
    appendPlainText(QString::fromUtf8(taken.text));
    const bool behind = taken.droppedUnseen || taken.lineCount < taken.waitingLines;
    m_drawTimer.setInterval(behind ? BehindDrawIntervalMs : DrawIntervalMs);
    scheduleDraw();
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
