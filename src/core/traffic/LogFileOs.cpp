#include "traffic/LogFileOs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// Panel traffic can hold user codes, so what the log creates is its owner's alone whatever the
// umask (which may take bits away, hence the explicit mode afterwards). A folder or file that
// already exists keeps the permissions someone gave it.
void LogFileOs::CreateFolder(const QString& path)
{
    // The folders above it are the user's own, made as any other program makes them.
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray name = QFile::encodeName(path);
    if (::mkdir(name.constData(), S_IRWXU) == 0)
        ::chmod(name.constData(), S_IRWXU);
}

LogFileOs::CreateResult LogFileOs::CreateNew(const QString& path, int& handle, int& error)
{
    handle = ::open(QFile::encodeName(path).constData(),
                    O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (handle >= 0) {
        ::fchmod(handle, S_IRUSR | S_IWUSR);
        // A file just created is nobody else's yet.
        ::flock(handle, LOCK_EX | LOCK_NB);
        return CreateResult::Created;
    }
    error = errno;
    return error == EEXIST ? CreateResult::Exists : CreateResult::Failed;
}

// Not blocking: a FIFO under a log's name must not hold the program up.
int LogFileOs::OpenIdle(const QString& path)
{
    const int handle =
        ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (handle < 0)
        return -1;
    struct stat status {};
    if (::fstat(handle, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid() &&
        ::flock(handle, LOCK_EX | LOCK_NB) == 0)
        return handle;
    ::close(handle);
    return -1;
}

qint64 LogFileOs::ReadAt(int handle, std::uint64_t offset, char* buffer, qint64 count)
{
    qint64 done = 0;
    while (done < count) {
        const ssize_t read =
            ::pread(handle, buffer + done, size_t(count - done), off_t(offset + done));
        if (read < 0 && errno == EINTR)
            continue;
        if (read < 0)
            return -1;
        if (read == 0)
            break;
        done += read;
    }
    return done;
}

int LogFileOs::Write(int handle, QByteArrayView bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(handle, bytes.data() + done, size_t(bytes.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return errno;
        // Nothing written without an error: only a full device does that.
        if (written == 0)
            return ENOSPC;
        done += written;
    }
    return 0;
}

void LogFileOs::Truncate(int handle, std::uint64_t size)
{
    [[maybe_unused]] const int result = ::ftruncate(handle, off_t(size));
}

QString LogFileOs::ErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

std::uint64_t LogFileOs::Size(int handle)
{
    struct stat status {};
    if (::fstat(handle, &status) != 0)
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(status.st_size);
}

void LogFileOs::Close(int handle)
{
    ::close(handle);
}
