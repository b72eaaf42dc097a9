#pragma once

#include <QByteArrayView>
#include <QString>
#include <cstdint>

// The only operating-system calls of the traffic log, kept together so that a port needs to
// replace this file pair alone. Handles are the descriptors a recording holds.
namespace LogFileOs {
enum class CreateResult { Created, Exists, Failed };

// Creates the folder, and any missing folder above it (the user's data folder of an installed
// copy may not exist yet); whether it worked shows when a file is created in it.
void CreateFolder(const QString& path);
// Creates path for writing at its end, failing (Exists) rather than replacing a file of that
// name, so that two recordings can never share one file. Other programs may read it meanwhile.
// The file stays taken by this recording until its handle is closed (or its program ends, in
// whatever way), so that OpenIdle passes it by. On failure, error is the system's error number.
CreateResult CreateNew(const QString& path, int& handle, int& error);
// Opens a log file for reading and writing when it is a regular file of this user's (never
// through a link) that no recording has taken; -1 otherwise. The file is then taken by the
// caller until it closes the handle.
int OpenIdle(const QString& path);
// Reads up to count bytes at offset; returns how many, or -1.
qint64 ReadAt(int handle, std::uint64_t offset, char* buffer, qint64 count);
// Writes all of bytes; returns 0, or the system's error number when not all could be written
// (a full disk lets a write stop midway).
int Write(int handle, QByteArrayView bytes);
// The file's size, or the largest value when it cannot be read.
std::uint64_t Size(int handle);
// Cuts the file back to size bytes.
void Truncate(int handle, std::uint64_t size);
// The system's description of an error number, in its own language.
QString ErrorText(int error);
void Close(int handle);
} // namespace LogFileOs
