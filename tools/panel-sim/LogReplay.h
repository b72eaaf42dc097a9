#pragma once

#include "traffic/TrafficLogReader.h"

#include <QObject>
#include <QTextStream>

class PanelServer;

// Plays the panel of a recorded session: on its one link, waits for each client's block of
// the log (however the bytes arrive), then sends the panel's blocks that followed it, in
// order. Differences are reported where they are, and the replay goes on as recorded unless
// it is strict, which ends the link at the first. The log is streamed, and the panel stops
// reading while what it sends backs up, so that memory stays bounded.
class LogReplay : public QObject {
    Q_OBJECT
public:
    // Warnings of the log go to warnings as the reading reaches them.
    LogReplay(PanelServer& panel, QStringList files, bool strict, QTextStream& out,
              QTextStream& warnings);

    // Reads the start of each file before any link, so that a file that is not a traffic log
    // fails at once: false with why. A fault further on ends the replay when it is reached.
    bool check(QString& error);

signals:
    // 0 when the link said exactly what the log holds, 1 when it did not, 2 when the log
    // could not be read.
    void finished(int exitCode);

private:
    struct Totals {
        qint64 clientBlocks = 0;
        qint64 clientBytes = 0;
        qint64 panelBlocks = 0;
        qint64 panelBytes = 0;
    };

    void accepted(int connection);
    void received(int connection, const QByteArray& bytes);
    void sent(int connection);
    void closed(int connection);
    void advance();
    bool compareWithRecord();
    void reportDifference(qint64 offset, QByteArrayView expected, QByteArrayView got);
    void endOfLog();
    void finish(int exitCode);
    bool sendingBackedUp() const;

    PanelServer& m_panel;
    QStringList m_files;
    TrafficLogReader m_reader;
    QTextStream& m_out;
    bool m_strict;

    Totals m_done;
    TrafficLogReader::Piece m_piece;
    bool m_hasPiece = false;
    // Of the current client's piece, the bytes compared so far.
    qsizetype m_compared = 0;
    QByteArray m_pending;
    qsizetype m_pendingUsed = 0;

    int m_link = -1;
    bool m_reading = true;
    bool m_logDone = false;
    // The link is being ended early: at a difference when strict, or at a fault in the log.
    bool m_ending = false;
    bool m_unreadable = false;
    bool m_finished = false;
    qint64 m_differences = 0;
    qint64 m_shownDifferences = 0;
    qint64 m_extraBytes = 0;
    QString m_differentFile;
    qint64 m_differentLine = -1;
};
