#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QPlainTextEdit>
#include <QStringList>
#include <QTimer>
#include <deque>

// The traffic monitor pane: one line per relayed block, the prefix followed by the bytes in
// hexadecimal ("%02X " each).
//
// The relay may deliver a gigabyte a minute for weeks, so the pane keeps only the most recent
// lines within a fixed budget and never lets the text control set the pace: a block is kept
// as the raw start of its bytes and formatted only when it is drawn, a short timer draws the
// waiting lines as one append of bounded size while the pane can be seen, and the oldest
// text is trimmed in one cut.
// A block longer than MaxBytesShown shows its start and the number of bytes left out; the
// log always receives whole lines.
class TrafficMonitor : public QPlainTextEdit {
    Q_OBJECT
public:
    // Budget of the pane (shown and waiting lines together), each line counted with its
    // line break.
    static constexpr int MaxLines = 5000;
    static constexpr qsizetype MaxChars = 2 * 1024 * 1024;
    // Bytes of one block that the pane shows; the rest is summed up in a note.
    static constexpr qsizetype MaxBytesShown = 1024;
    // What one draw may add to the text control, so that a draw never stalls the window.
    static constexpr qsizetype MaxCharsPerDraw = 32 * 1024;
    static constexpr int DrawIntervalMs = 50;

    explicit TrafficMonitor(QWidget* parent = nullptr);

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
    // A waiting line's bytes are kept back to back in one buffer, so that a block costs the
    // pane no allocation of its own.
    struct PendingLine {
        QByteArray prefix;
        // Where its shown bytes start, counted from the first byte ever kept (see m_bytesBase).
        qint64 bytesAt;
        qsizetype shownSize;
        qsizetype bytesLeftOut;
        // Characters of the line as drawn, without its line break.
        qsizetype length;
    };

    const QByteArray& prefixBytes(const QString& prefix);
    void appendLine(const PendingLine& line, QByteArray& out) const;
    void dropFirstPendingLine();
    void trimShownLines(qsizetype linesToAdd, qsizetype charsToAdd);
    void scheduleDraw();

    std::deque<PendingLine> m_pending;
    qsizetype m_pendingChars = 0;
    QByteArray m_pendingBytes;
    // Position of m_pendingBytes[0] in the count of all bytes ever kept; moves on when the
    // bytes of lines gone are cut from the front of the buffer.
    qint64 m_bytesBase = 0;
    // Waiting lines were dropped unseen, so the lines drawn before them no longer belong to
    // the most recent ones.
    bool m_shownLinesStale = false;
    QTimer m_drawTimer;
    QByteArray m_batch;
    // Blocks alternate between the panel's prefix and a client's: both stay converted, which
    // spares a conversion per block.
    struct CachedPrefix {
        QString text;
        QByteArray bytes;
    };
    CachedPrefix m_prefixes[2];
    int m_nextPrefixSlot = 0;
};
