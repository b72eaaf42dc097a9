#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <memory>

// Reads the blocks back from CSV traffic logs: one file, or the files of one rotated session
// in order. The files are streamed in bounded pieces, so that a log of any size, or a block
// of any length, takes the same memory. Records with a type (notes) are skipped; anything
// else that is not such a log ends the reading with an error naming the file, the line and
// why.
//
//     TrafficLogReader reader(files);
//     TrafficLogReader::Piece piece;
//     while (reader.next(piece))
//         ...;
//     if (!reader.error().isEmpty())
//         ...;

// The bytes of one chunk of a file at a time, with what is left of the previous chunk in front.
class LogFileWindow {
public:
    explicit LogFileWindow(qsizetype capacity);

    bool open(const QString& path, qint64 offset = 0);
    QString openError() const { return m_file.errorString(); }
    // Makes at least count bytes available, or all that is left of the file.
    qsizetype fill(qsizetype count);
    const char* data() const { return m_buffer.constData() + m_begin; }
    qsizetype available() const { return m_end - m_begin; }
    void consume(qsizetype count) { m_begin += count; }
    // Where data() lies in the file.
    qint64 offset() const { return m_fileOffset - available(); }
    qsizetype capacity() const { return m_buffer.size(); }
    // A read failed; what was read before stays available.
    bool failed() const { return m_failed; }
    // Skips to the next line, or to the end of the file; false at the end of the file.
    bool skipLine();

private:
    QFile m_file;
    QByteArray m_buffer;
    qsizetype m_begin = 0;
    qsizetype m_end = 0;
    qint64 m_fileOffset = 0;
    bool m_failed = false;
};

class TrafficLogReader {
public:
    // Enough for the usual blocks of a panel in one piece; short of what a TCP segment in
    // IPv4 can carry.
    static constexpr qsizetype DefaultPieceBytes = 65495;

    enum class Direction { FromClient, FromPanel };

    // A part of one recorded block; bytes and client stay valid until the next call.
    struct Piece {
        Direction direction = Direction::FromPanel;
        // The client's address as recorded, for a client's block.
        QByteArrayView client;
        QByteArrayView bytes;
        // Of bytes' first byte in the block.
        qint64 offset = 0;
        // The block's last piece; an empty block is one piece with no bytes.
        bool last = false;
    };

    // bufferBytes bounds the longest line start (date, time, type and client address) and
    // each read, of the reading and of its look-ahead; tests make both small to cross every
    // boundary.
    explicit TrafficLogReader(QStringList files, qsizetype pieceBytes = DefaultPieceBytes,
                              qsizetype bufferBytes = 1024 * 1024);
    ~TrafficLogReader();

    // The next piece; false at the end of the last file and on an error.
    bool next(Piece& piece);
    // Why the reading stopped early: "<file> line <n>: <why>"; empty at a clean end.
    const QString& error() const { return m_error; }

    // Of the record the last piece belongs to: its file, its line and its number among the
    // file's records (the line less the two header lines).
    const QString& file() const;
    qint64 line() const { return m_line; }
    qint64 record() const { return m_line - 2; }
    // The record's date and time: as written, and as seconds since the epoch, read as local
    // time in the format of the file's header.
    QByteArrayView stampText() const { return m_stamp; }
    qint64 stampSeconds() const { return m_stampSeconds; }
    // The start of the current file's recording, from its header, in seconds since the epoch.
    qint64 startSeconds() const { return m_startSeconds; }
    // How many block records from the current one on, this one included, bear its date and
    // time: looks ahead in the files without moving the reading.
    qint64 blocksSharingStamp() const;

private:
    enum class State { BetweenFiles, BetweenRecords, InBlock, Done };

    bool openNextFile();
    bool readHeader();
    bool startRecord();
    bool readBytes(Piece& piece);
    bool setStamp(QByteArrayView stamp);
    bool fail(const QString& why);
    bool failAt(qint64 offset, const QString& why);

    QStringList m_files;
    qsizetype m_pieceBytes;
    LogFileWindow m_window;
    State m_state = State::BetweenFiles;
    int m_fileIndex = -1;
    qint64 m_line = 0;
    qint64 m_lineOffset = 0;
    QString m_error;

    struct StampFormat {
        QLocale locale;
        QString date;
        QString time;
    };
    StampFormat m_format;
    QByteArray m_stamp;
    qint64 m_stampSeconds = 0;
    qint64 m_startSeconds = 0;

    Direction m_direction = Direction::FromPanel;
    // The last client's address, kept while the panel speaks: the next is often the same.
    QByteArray m_client;
    QByteArray m_bytes;
    qint64 m_offset = 0;

    mutable std::unique_ptr<LogFileWindow> m_ahead;
    mutable int m_aheadFile = -1;
};
