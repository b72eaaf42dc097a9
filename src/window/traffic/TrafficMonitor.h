#pragma once

#include "traffic/TrafficLines.h"

#include <QByteArrayView>
#include <QPlainTextEdit>
#include <QStringList>
#include <QTimer>
#include <memory>

// The traffic monitor pane: shows the lines of a TrafficLines buffer, which the relay fills
// from its own thread.
//
// The pane never lets the text control set the relay's pace: a short timer draws the waiting
// lines as one append of bounded size while the pane can be seen, and the oldest text is
// trimmed in one cut. While the pane is hidden, or nothing waits, no timer runs. A pane that
// cannot keep up (a draw left lines waiting, or lines went unseen) draws less often: the lines
// of a flood pass too fast to be read anyway, and the drawing, the display server's share
// included, would otherwise take the core the relay needs on a machine with few.
class TrafficMonitor : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int MaxLines = TrafficLines::MaxLines;
    static constexpr qsizetype MaxChars = TrafficLines::MaxChars;
    static constexpr qsizetype MaxBytesShown = TrafficLines::MaxBytesShown;
    // What one draw may add to the text control, so that a draw never stalls the window.
    static constexpr qsizetype MaxCharsPerDraw = 32 * 1024;
    static constexpr int DrawIntervalMs = 50;
    static constexpr int BehindDrawIntervalMs = 250;

    explicit TrafficMonitor(QWidget* parent = nullptr);
    ~TrafficMonitor() override;

    // The buffer the pane shows; whoever adds blocks from another thread keeps it, so that it
    // outlives the pane.
    std::shared_ptr<TrafficLines> lineBuffer() const { return m_lines; }
    // prefix is "RX:" for the panel's blocks or "<client address>: " for a local client's.
    void addBlock(const QString& prefix, QByteArrayView bytes);
    void Clear();
    // The lines the pane holds, including any not yet drawn.
    QStringList lines() const;
    // Draws the waiting lines (as much as one draw may), as the draw timer does.
    void drawPendingLines();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void trimShownLines(qsizetype linesToAdd, qsizetype charsToAdd);
    void scheduleDraw();

    std::shared_ptr<TrafficLines> m_lines = std::make_shared<TrafficLines>();
    QTimer m_drawTimer;
};
