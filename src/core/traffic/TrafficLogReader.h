#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

// Reads the blocks back from CSV traffic logs: one file, or the files of one rotated session
// in order (OrderSession puts them in it). The files are streamed in bounded pieces, so that a
// log of any size, or a block of any length, takes the same memory. Records with a type
// (notes) are skipped; anything else that is not such a log ends the reading with an error
// naming the file, the line and why. What a log may hold and still be read is warned of, with
// its file and line: a client's block without the client's address (written so by versions
// that asked a client that reset at once for it too late), a date or time that cannot be read
// (the record keeps the time of the one before), a time that goes back (the records keep their
// order).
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

class TrafficLogReader;

// The files of one recorded session in the order of the session's own clock: by the start
// each file's header gives, files started within one second by their copy number (" (2)"),
// whatever order their names sort in. Files that cannot be one session are refused, with
// why: a file given twice, files of different captions, or one that starts before the
// records of the file before it end.
struct SessionOrder {
    QStringList files;
    // Empty when the files are one session.
    QString error;
};
SessionOrder OrderSession(const QStringList& files);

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

    // Called with each warning, "<file> line <n>: <what>", up to ShownWarnings of them; then
    // once more to say that further ones are counted (warningCount), not shown.
    static constexpr qint64 ShownWarnings = 20;
    void setWarningHandler(std::function<void(const QString&)> handler)
    {
        m_warned = std::move(handler);
    }
    qint64 warningCount() const { return m_warnings; }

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
    // The start of the current file's recording, from its header, in seconds since the epoch,
    // and the header's caption.
    qint64 startSeconds() const { return m_startSeconds; }
    const QString& caption() const { return m_caption; }
    // How many block records from the current one on, this one included, bear its date and
    // time: looks ahead in the files without moving the reading.
    qint64 blocksSharingStamp() const;
    // The time of the current file's last record, read from its end without moving the
    // reading; false when it has none that can be read.
    bool lastRecordSeconds(qint64& seconds) const;

private:
    enum class State { BetweenFiles, BetweenRecords, InBlock, Done };

    bool openNextFile();
    bool readHeader();
    bool startRecord();
    bool readBytes(Piece& piece);
    bool setStamp(QByteArrayView stamp);
    bool stampSecondsOf(QByteArrayView stamp, qint64& seconds) const;
    bool fail(const QString& why);
    bool failAt(qint64 offset, const QString& why);
    void warn(const QString& what);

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
    QString m_caption;
    // A record's time has been read in this session.
    bool m_stamped = false;
    std::function<void(const QString&)> m_warned;
    qint64 m_warnings = 0;

    Direction m_direction = Direction::FromPanel;
    // The last client's address, kept while the panel speaks: the next is often the same.
    QByteArray m_client;
    QByteArray m_bytes;
    qint64 m_offset = 0;

    mutable std::unique_ptr<LogFileWindow> m_ahead;
    mutable int m_aheadFile = -1;
};
