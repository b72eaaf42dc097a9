#include "traffic/LogFileOs.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

void LogFileOs::CreateFolder(const QString& path)
{
    QDir().mkpath(path);
}

LogFileOs::CreateResult LogFileOs::CreateNew(const QString& path, int& handle)
{
    handle = ::open(QFile::encodeName(path).constData(),
                    O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (handle >= 0)
        return CreateResult::Created;
    return errno == EEXIST ? CreateResult::Exists : CreateResult::Failed;
}

void LogFileOs::Write(int handle, QByteArrayView bytes)
{
    [[maybe_unused]] const ssize_t written = ::write(handle, bytes.data(), bytes.size());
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
