#pragma once

#include <QByteArrayView>
#include <QString>
#include <chrono>
#include <cstdint>

// The only operating-system calls of the traffic log, kept together so that a port needs to
// replace this file pair alone. Handles are the descriptors a recording holds.
//
// A disk that stops answering (a pulled USB stick, a hung network mount, a frozen or dying
// disk) holds whoever writes to it in the kernel, beyond the reach of any signal, until it
// answers again: a thread of the program's so held would keep the whole program from ending.
// Every call that changes the disk is therefore made by a small process of its own, which the
// program waits for at most StallBound; a call it does not answer in time fails with
// StalledError, and that process is left to end by itself once its disk answers.
namespace LogFileOs {
enum class CreateResult { Created, Exists, Failed };

inline constexpr std::chrono::milliseconds StallBound{2000};
// The error of a call the disk did not answer within StallBound.
inline constexpr int StalledError = -1;
// The error of a write refused because it would leave the file system less free space than
// FreeSpaceFloor: the log must never take the last free space of a disk that the system and
// other programs share.
inline constexpr int FloorError = -2;
// The free space a write must leave: the larger of 1 % of the file system and 256 MiB, or a
// quarter of a file system too small for that (a USB stick of 512 MiB keeps 128 MiB free).
std::uint64_t FreeSpaceFloor(std::uint64_t fileSystemBytes);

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
// A write of at least BulkWriteBytes also reserves the file's next ReserveBytes of disk, where
// the file system can and the free space allows it: the disk's work per page is then much less.
// What is reserved and not yet written counts as used space until Release.
inline constexpr qsizetype BulkWriteBytes = 64 * 1024;
inline constexpr std::uint64_t ReserveBytes = 16 * 1024 * 1024;
// Writes all of bytes; returns 0, or the system's error number when not all could be written
// (a full disk lets a write stop midway), StalledError or FloorError.
int Write(int handle, QByteArrayView bytes);
// Whether the file holds disk space reserved beyond its end: one that its recording did not
// release, because it was killed or its disk stalled.
bool HoldsReserve(int handle);
// Gives back the disk space reserved beyond the file's end.
void Release(int handle);
// The file's size, or the largest value when it cannot be read.
std::uint64_t Size(int handle);
// Cuts the file back to size bytes.
void Truncate(int handle, std::uint64_t size);
// The system's description of an error number, in its own language; what StalledError and
// FloorError mean.
QString ErrorText(int error);
// Removes a file.
void Remove(const QString& path);
void Close(int handle);
} // namespace LogFileOs
