#pragma once

#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <cstdint>

// The CSV traffic log: one file per recording in the folder "Log" beside the executable,
// named "<caption> Fecha D_M_YYYY-Hora H_M_S.csv", UTF-8 without a byte-order mark, lines
// ended by CR LF, fields separated by ";" and never quoted. Each record is handed to the file
// system before its call returns; nothing is held back in memory.
//
// A block's record holds its monitor line: the prefix "RX:" for the panel's blocks or
// "<dotted client address>: " for a local client's, then the bytes in hexadecimal.

// A file above this size is closed before the next record, which goes into a fresh file.
inline constexpr std::uint64_t LogFileSizeLimit = 4294901760u;

// Why the log cannot go on: the file concerned and the system's reason, and how many records
// handed to the log for it were not written.
struct LogFailure {
    QString file;
    QString reason;
    qint64 lostRecords = 0;
};

// Creates a new log file and writes its two header lines. An existing file is never
// replaced: a name already taken gets " (2)", " (3)", ... before ".csv". Returns the
// handle, or NoFileHandle when no file could be created, with failure (if given) saying why.
// Log files that a recording killed while writing ended inside a record are first cut back
// to their last whole record.
// The file goes into folder, or into the program's own log folder when folder is empty; path,
// when given, receives its path.
int OpenTrafficLog(const QString& caption, LogFailure* failure = nullptr,
                   const QString& folder = {}, QString* path = nullptr);

// The file the records go to now: the one OpenTrafficLog made, or the one that replaced it
// when it was full. For the thread that appends the records.
QString TrafficLogFile();

// Appends one record "date;time;type;data" to the log file handle, which only its recording
// uses (NoFileHandle does nothing). A file above LogFileSizeLimit is replaced by a new one
// first, and handle follows it (NoFileHandle when the new file fails). Returns false when the
// record could not be written: a part written is cut off again, the file is closed, handle
// becomes NoFileHandle and failure says why. The record's date and time are those of moment,
// or of the clock now when it is not given.
bool AppendTrafficLog(int& handle, QByteArrayView type, QByteArrayView data,
                      LogFailure* failure = nullptr, const QDateTime& moment = {});

// Appends the block's monitor line as a record with an empty type, with the result of
// AppendTrafficLog.
bool LogTrafficBlock(int& handle, const QString& prefix, QByteArrayView block,
                     LogFailure* failure = nullptr, const QDateTime& moment = {});

// Records appended from BeginTrafficLogBatch on are held, and go to the file together, with
// one call to the disk, at EndTrafficLogBatch (or before a full file is replaced). Ending
// returns false as a record that failed does, with failure's lostRecords the records of the
// batch that were not written; a batch begun on a handle that failed meanwhile is dropped.
// The batch belongs to the one recording that uses the handle.
void BeginTrafficLogBatch();
bool EndTrafficLogBatch(int& handle, LogFailure* failure = nullptr);

// The record type of a note that bytes relayed towards a peer never reached it; its data is
// the note's line (UndeliveredNote). Blocks have an empty type.
inline constexpr char UndeliveredRecordType[] = "Undelivered";
// The record type of a note that clients were refused; its data is the note's line in English
// (RefusalWords).
inline constexpr char RefusedRecordType[] = "Refused";

// Closes an open traffic log file, giving back the disk space it reserved beyond its end.
void CloseLogFile(int handle);
