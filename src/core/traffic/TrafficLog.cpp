#include "traffic/TrafficLog.h"

#include "app/SharedTables.h"
#include "platform/AppPaths.h"
#include "platform/Clock.h"
#include "traffic/LogFileOs.h"
#include "traffic/LogFormat.h"
#include "traffic/MonitorLine.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace {
// What one escaped data byte becomes: control bytes as "|XX|", ";" as "," (it would split
// the field), everything else, 128..255 included, as itself.
struct EscapedByte {
    std::array<char, 4> text;
    qsizetype length;
};

constexpr std::array<EscapedByte, 256> escapeTable()
{
    constexpr char digits[] = "0123456789ABCDEF";
    std::array<EscapedByte, 256> table{};
    for (int byte = 0; byte < 256; ++byte) {
        if (byte < 32)
            table[byte] = {{'|', digits[byte >> 4], digits[byte & 15], '|'}, 4};
        else if (byte == ';')
            table[byte] = {{',', 0, 0, 0}, 1};
        else
            table[byte] = {{static_cast<char>(byte), 0, 0, 0}, 1};
    }
    return table;
}

constexpr auto EscapeTable = escapeTable();

struct LogWriter {
    // The caption and the folder of the recording, for the file that replaces a full one.
    QString caption;
    QString folder;
    // The file being recorded, for the report of a write that fails.
    QString path;
    // Reused for every record so that logging allocates nothing per block once the buffer
    // has grown.
    QByteArray record;
    // "date;time;" of the last record: formatting the clock is the costliest part of a
    // small record, and at bulk rates many records share one second.
    QDate stampDate;
    int stampSecond = -1;
    QByteArray stamp;
    // The records of an open batch, and how many they are.
    bool batching = false;
    QByteArray batch;
    qint64 batchRecords = 0;
};

LogWriter& writer()
{
    static LogWriter state;
    return state;
}

QString logFileName(const QString& caption, const QDateTime& moment, int copy)
{
    const QDate date = moment.date();
    const QTime time = moment.time();
    QString name =
        caption + QLatin1String(" Fecha ") + QString::number(date.day()) + QLatin1Char('_') +
        QString::number(date.month()) + QLatin1Char('_') + QString::number(date.year()) +
        QLatin1String("-Hora ") + QString::number(time.hour()) + QLatin1Char('_') +
        QString::number(time.minute()) + QLatin1Char('_') + QString::number(time.second());
    if (copy > 1)
        name += QLatin1String(" (") + QString::number(copy) + QLatin1Char(')');
    return name + QLatin1String(".csv");
}

const QByteArray& recordStamp(const QDateTime& moment)
{
    LogWriter& state = writer();
    const int second = moment.time().msecsSinceStartOfDay() / 1000;
    if (second != state.stampSecond || moment.date() != state.stampDate) {
        state.stamp = (Clock::DateText(moment) + QLatin1Char(';') + Clock::TimeText(moment) +
                       QLatin1Char(';'))
                          .toUtf8();
        state.stampDate = moment.date();
        state.stampSecond = second;
    }
    return state.stamp;
}

void appendEscaped(QByteArrayView data, QByteArray& out)
{
    const qsizetype start = out.size();
    out.resize(start + 4 * data.size());
    char* cursor = out.data() + start;
    for (char byte : data) {
        const EscapedByte& escaped = EscapeTable[static_cast<unsigned char>(byte)];
        std::memcpy(cursor, escaped.text.data(), 4);
        cursor += escaped.length;
    }
    out.resize(cursor - out.constData());
}

int openLogFile(const QString& caption, const QString& folder, LogFailure* failure);

bool writeRecord(int& handle, const QByteArray& record, LogFailure* failure);

// The records of a batch go to the file in one piece; if it fails, all of them are lost.
bool writeBatch(int& handle, LogFailure* failure)
{
    LogWriter& state = writer();
    const qint64 records = std::exchange(state.batchRecords, 0);
    if (state.batch.isEmpty())
        return true;
    const bool written = writeRecord(handle, state.batch, failure);
    state.batch.resize(0);
    if (!written && failure)
        failure->lostRecords = records;
    return written;
}

// A full file is closed and the recording goes on in a new one, which handle then names; what
// the batch holds goes to the full one first. A size that cannot be read counts as full.
bool makeRoom(int& handle, LogFailure* failure)
{
    if (LogFileOs::Size(handle) + std::uint64_t(writer().batch.size()) <= LogFileSizeLimit)
        return true;
    if (!writeBatch(handle, failure))
        return false;
    CloseLogFile(handle);
    handle = NoFileHandle;
    handle = openLogFile(writer().caption, writer().folder, failure);
    return handle != NoFileHandle;
}

// A record that could not be written whole is cut off again, so that the file still ends with
// its last whole record; the file is then closed, as nothing more can be recorded in it.
bool writeRecord(int& handle, const QByteArray& record, LogFailure* failure)
{
    const std::uint64_t size = LogFileOs::Size(handle);
    const int error = LogFileOs::Write(handle, record);
    if (error == 0)
        return true;
    LogFileOs::Truncate(handle, size);
    CloseLogFile(handle);
    handle = NoFileHandle;
    if (failure)
        *failure = {writer().path, LogFileOs::ErrorText(error)};
    return false;
}

// Writes one record "date;time;type;data" CR LF with one write call, the data appended by
// appendData into the reused record buffer.
template <class AppendData>
bool appendRecord(int& handle, QByteArrayView type, const AppendData& appendData,
                  LogFailure* failure, const QDateTime& moment)
{
    if (handle == NoFileHandle)
        return true;
    if (!makeRoom(handle, failure))
        return false;

    LogWriter& state = writer();
    QByteArray& record = state.batching ? state.batch : state.record;
    if (!state.batching)
        record.resize(0);
    record.append(recordStamp(moment.isValid() ? moment : Clock::Now()));
    record.append(type);
    record.append(';');
    appendData(record);
    record.append("\r\n", 2);
    if (state.batching) {
        ++state.batchRecords;
        return true;
    }
    return writeRecord(handle, record, failure);
}
// Where the file's last whole record ends: after its last CR LF, looked for from the end.
std::uint64_t endOfLastWholeRecord(int handle, std::uint64_t size)
{
    // Nearly every file ends whole: two bytes tell.
    char tail[2] = {};
    if (size >= 2 && LogFileOs::ReadAt(handle, size - 2, tail, 2) == 2 && tail[0] == '\r' &&
        tail[1] == '\n')
        return size;
    constexpr std::uint64_t pieceSize = 64 * 1024;
    QByteArray piece;
    std::uint64_t end = size;
    while (end > 0) {
        const std::uint64_t begin = end > pieceSize ? end - pieceSize : 0;
        // With one byte past the piece, a CR LF split between two pieces is seen too.
        piece.resize(qsizetype(std::min(size, end + 1) - begin));
        if (LogFileOs::ReadAt(handle, begin, piece.data(), piece.size()) != piece.size())
            return size;
        const qsizetype lineEnd = piece.lastIndexOf("\r\n");
        if (lineEnd >= 0)
            return begin + std::uint64_t(lineEnd) + 2;
        end = begin;
    }
    return 0;
}

// A recording killed while writing (kill -9, a crash) can end its file inside a record: the
// kernel copies a long record into the file page by page and stops between two pages when the
// process is killed, and no size of write is safe from that in a regular file. It also leaves
// the disk space it had reserved ahead taken. The program never writes such a file again, so
// the next recording cuts it back to its last whole record, as a failed write does at once,
// which gives the reserve back too. A file a recording has taken (this one's, or a second
// copy's of the program) is passed by.
void cutBackKilledRecordings(const QString& folder)
{
    const QStringList names = QDir(folder).entryList({QStringLiteral("* Fecha *-Hora *.csv")},
                                                     QDir::Files | QDir::NoSymLinks);
    for (const QString& name : names) {
        const int handle = LogFileOs::OpenIdle(folder + QLatin1Char('/') + name);
        if (handle < 0)
            continue;
        const std::uint64_t size = LogFileOs::Size(handle);
        const std::uint64_t whole = endOfLastWholeRecord(handle, size);
        if (whole < size || LogFileOs::HoldsReserve(handle))
            LogFileOs::Truncate(handle, whole);
        LogFileOs::Close(handle);
    }
}
int openLogFile(const QString& caption, const QString& folder, LogFailure* failure)
{
    const QDateTime moment = Clock::Now();
    LogFileOs::CreateFolder(folder);

    int handle = NoFileHandle;
    QString path;
    for (int copy = 1;; ++copy) {
        path = folder + QLatin1Char('/') + logFileName(caption, moment, copy);
        int error = 0;
        const auto result = LogFileOs::CreateNew(path, handle, error);
        if (result == LogFileOs::CreateResult::Created)
            break;
        if (result == LogFileOs::CreateResult::Failed) {
            if (failure)
                *failure = {path, LogFileOs::ErrorText(error)};
            return NoFileHandle;
        }
    }

    writer().caption = caption;
    writer().folder = folder;
    writer().path = path;
    const QString header = caption + QLatin1String(LogFormat::DateMark) + Clock::DateText(moment) +
                           QLatin1String(LogFormat::TimeMark) + Clock::TimeText(moment) +
                           QLatin1String("\r\n") + QLatin1String(LogFormat::ColumnNames) +
                           QLatin1String("\r\n");
    // A file without its whole header is no log: it goes again.
    if (!writeRecord(handle, header.toUtf8(), failure)) {
        LogFileOs::Remove(path);
        return NoFileHandle;
    }
    return handle;
}
} // namespace

// A recording that starts also mends what killed ones left; the file that follows a full one
// needs no such look.
int OpenTrafficLog(const QString& caption, LogFailure* failure, const QString& folder,
                   QString* path)
{
    const QString logFolder = folder.isEmpty() ? AppPaths::LogFolder() : folder;
    cutBackKilledRecordings(logFolder);
    const int handle = openLogFile(caption, logFolder, failure);
    if (path && handle != NoFileHandle)
        *path = writer().path;
    return handle;
}

bool AppendTrafficLog(int& handle, QByteArrayView type, QByteArrayView data, LogFailure* failure,
                      const QDateTime& moment)
{
    return appendRecord(
        handle, type, [data](QByteArray& record) { appendEscaped(data, record); }, failure, moment);
}

// Hexadecimal digits and spaces never need escaping, so the block's line goes straight into
// the record: one pass over the block instead of formatting and then escaping it.
bool LogTrafficBlock(int& handle, const QString& prefix, QByteArrayView block, LogFailure* failure,
                     const QDateTime& moment)
{
    return appendRecord(
        handle, {},
        [&](QByteArray& record) {
            appendEscaped(prefix.toLatin1(), record);
            AppendMonitorLine({}, block, record);
        },
        failure, moment);
}

void BeginTrafficLogBatch()
{
    writer().batching = true;
}

bool EndTrafficLogBatch(int& handle, LogFailure* failure)
{
    LogWriter& state = writer();
    state.batching = false;
    if (handle == NoFileHandle) {
        const qint64 dropped = std::exchange(state.batchRecords, 0);
        state.batch.resize(0);
        if (failure)
            failure->lostRecords += dropped;
        return dropped == 0;
    }
    return writeBatch(handle, failure);
}

QString TrafficLogFile()
{
    return writer().path;
}

void CloseLogFile(int handle)
{
    LogFileOs::Release(handle);
    LogFileOs::Close(handle);
}
