#include "platform/BoundedFile.h"

#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {
BoundedFile unusable(QString problem)
{
    return {BoundedFile::State::Unusable, {}, std::move(problem)};
}

BoundedFile tooLarge(qint64 limit)
{
    return unusable(QStringLiteral("larger than %1 bytes").arg(limit));
}

const QString notRegular = QStringLiteral("not a regular file");

#ifdef Q_OS_UNIX
QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The type is checked on the opened descriptor, so that a file swapped for a FIFO between a
// check and the open cannot block; without O_NONBLOCK the open itself would wait for a writer.
BoundedFile readDescriptor(int handle, qint64 limit)
{
    struct stat status {};
    if (::fstat(handle, &status) != 0)
        return unusable(systemReason(errno));
    if (!S_ISREG(status.st_mode))
        return unusable(notRegular);
    if (status.st_size > limit)
        return tooLarge(limit);
    // The size may change while the file is read, so the bound is kept by the reads themselves.
    QByteArray content(limit + 1, Qt::Uninitialized);
    qint64 filled = 0;
    while (filled < content.size()) {
        const ssize_t count =
            ::read(handle, content.data() + filled, size_t(content.size() - filled));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return unusable(systemReason(errno));
        if (count == 0)
            break;
        filled += count;
    }
    if (filled > limit)
        return tooLarge(limit);
    content.truncate(filled);
    return {BoundedFile::State::Read, content, {}};
}
#endif
} // namespace

BoundedFile BoundedFile::Read(const QString& path, qint64 limit)
{
#ifdef Q_OS_UNIX
    const int handle =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (handle < 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR)
            return {};
        return unusable(systemReason(error));
    }
    BoundedFile file = readDescriptor(handle, limit);
    ::close(handle);
    return file;
#else
    const QFileInfo info(path);
    if (!info.exists())
        return {};
    if (!info.isFile())
        return unusable(notRegular);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return unusable(file.errorString());
    QByteArray content = file.read(limit + 1);
    if (content.size() > limit)
        return tooLarge(limit);
    return {State::Read, content, {}};
#endif
}
