#pragma once

#include "bridge/ClientAdmission.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

// The traffic monitor's lines that wait to be shown: one line per relayed block, the prefix
// followed by the bytes in hexadecimal ("%02X " each).
//
// The relay may deliver a gigabyte a minute for weeks, so only the most recent lines within a
// fixed budget are kept, and a block is kept as the raw start of its bytes and formatted only
// when it is taken: a block costs the relay a copy of at most MaxBytesShown bytes.
// A block longer than MaxBytesShown shows its start and the number of bytes left out; the
// log always receives whole lines.
//
// The relay adds blocks on its own thread while the view takes lines on the window's, so that
// relaying never waits for the window or the display server: one mutex guards the lines, and
// it is held only to copy bytes in or out, never to format.
class TrafficLines {
public:
    // Budget of the monitor (shown and waiting lines together), each line counted with its
    // line break.
    static constexpr int MaxLines = 5000;
    static constexpr qsizetype MaxChars = 2 * 1024 * 1024;
    // Bytes of one block that the monitor shows; the rest is summed up in a note.
    static constexpr qsizetype MaxBytesShown = 1024;

    // What a take hands over.
    struct TakenLines {
        // The taken lines joined with line breaks (UTF-8: the note's ellipsis is not ASCII).
        QByteArray text;
        qsizetype lineCount = 0;
        // Lines were dropped unseen since the last take, so the lines taken before them no
        // longer belong to the most recent ones.
        bool droppedUnseen = false;
        // What waited when the lines were taken, the taken ones included, so that the view can
        // make room for all of it at once.
        qsizetype waitingLines = 0;
        qsizetype waitingChars = 0;
    };

    struct WaitingLines {
        QStringList lines;
        bool droppedUnseen = false;
    };

    // prefix is "RX:" for the panel's blocks or "<client address>: " for a local client's.
    // Safe to call from any thread.
    void addBlock(const QString& prefix, QByteArrayView bytes);
    // The line for bytes relayed towards peer that never reached it, in the words of
    // setUndeliveredText. Safe to call from any thread.
    void addUndelivered(const QString& peer, qint64 bytes);
    // The user's language for that line: %1 stands for the peer, %2 for the bytes. A text
    // without both keeps the English one. Safe to call from any thread.
    void setUndeliveredText(const QString& text);
    static inline const QString DefaultUndeliveredText =
        QStringLiteral("%1 (%2 bytes not delivered)");
    // The line for clients from peer that were refused count times, in the words of
    // setRefusalWords. Safe to call from any thread.
    void addRefused(const QString& peer, ClientRefusal reason, quint64 count);
    // The user's language for that line; a line without %1, %2 and %3 keeps the English one,
    // and so does an empty reason. Safe to call from any thread.
    void setRefusalWords(const RefusalWords& words);
    // Called on the adding thread, with no lock held, when lines start waiting after none
    // did; it should only hand the news to the taker's thread. Once this returns, the
    // previous callback is not running and will not be called again, so its owner may go.
    void setLinesWaiting(std::function<void()> callback);
    // Takes the oldest waiting lines, as many as fit maxChars (line breaks counted) and at
    // least one.
    TakenLines takeLines(qsizetype maxChars);
    bool hasWaitingLines() const;
    // The waiting lines, formatted, without taking them.
    WaitingLines waitingLines() const;
    void clear();

private:
    // A waiting line's bytes are kept back to back in one buffer, so that a block costs no
    // allocation of its own.
    struct PendingLine {
        QByteArray prefix;
        // Where its shown bytes start, counted from the first byte ever kept (see m_bytesBase).
        qint64 bytesAt;
        qsizetype shownSize;
        qsizetype bytesLeftOut;
        // Characters of the line as shown, without its line break.
        qsizetype length;
    };

    const QByteArray& prefixBytes(const QString& prefix);
    // With m_mutex held: queues line, whose shown bytes are shownBytes, and drops the oldest
    // lines beyond the budget. Returns whether lines now wait after none did.
    bool queueLine(PendingLine line, QByteArrayView shownBytes);
    // Queues the line that note gives, with m_mutex held: the note alone, with no bytes.
    void addNote(const std::function<QString()>& note);
    void tellLinesWaiting();
    void dropFirstPendingLine();
    // The first lineCount waiting lines, and in bytes a copy of what they show, so that they
    // can be formatted without the lock; their bytesAt then count from the copy's start.
    std::vector<PendingLine> copyFirstLines(qsizetype lineCount, QByteArray& bytes) const;
    static void appendLine(const PendingLine& line, const QByteArray& bytes, QByteArray& out);

    mutable std::mutex m_mutex;
    std::deque<PendingLine> m_pending;
    qsizetype m_pendingChars = 0;
    QByteArray m_pendingBytes;
    // Position of m_pendingBytes[0] in the count of all bytes ever kept; moves on when the
    // bytes of lines gone are cut from the front of the buffer.
    qint64 m_bytesBase = 0;
    bool m_droppedUnseen = false;
    // Blocks alternate between the panel's prefix and a client's: both stay converted, which
    // spares a conversion per block.
    struct CachedPrefix {
        QString text;
        QByteArray bytes;
    };
    CachedPrefix m_prefixes[2];
    int m_nextPrefixSlot = 0;
    QString m_undeliveredText = DefaultUndeliveredText;
    RefusalWords m_refusalWords;

    // Held while the callback runs, apart from m_mutex so that adding never waits for it: the
    // callback's owner may go on another thread, and must not while a call is under way.
    std::mutex m_callbackMutex;
    std::function<void()> m_linesWaiting;
};
