#pragma once

#include <QByteArrayView>
#include <QString>
#include <cstdint>

// The only operating-system calls of the traffic log, kept together so that a port needs to
// replace this file pair alone. Handles are the values LogFileHandle holds.
namespace LogFileOs {
enum class CreateResult { Created, Exists, Failed };

// Creates the folder, and any missing folder above it (the user's data folder of an installed
// copy may not exist yet); whether it worked shows when a file is created in it.
void CreateFolder(const QString& path);
// Creates path for writing at its end, failing (Exists) rather than replacing a file of that
// name, so that two recordings can never share one file. Other programs may read it meanwhile.
// On failure, error is the system's error number.
CreateResult CreateNew(const QString& path, int& handle, int& error);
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
