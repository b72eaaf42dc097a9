#pragma once

// Inputs that begin with "#!fifo", "#!dev-zero" or "#!folder" stand for a file that is no
// regular file: a FIFO without a writer, a link to /dev/zero or a folder. Everything else is
// written as a regular file. The fuzzers check that such a node is read as a missing file,
// without blocking, and left exactly as it was.

#include <QByteArrayView>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

enum class FileNode { Regular, Fifo, DeviceLink, Folder };

inline FileNode fileNodeOf(QByteArrayView input)
{
    if (input.startsWith("#!fifo"))
        return FileNode::Fifo;
    if (input.startsWith("#!dev-zero"))
        return FileNode::DeviceLink;
    if (input.startsWith("#!folder"))
        return FileNode::Folder;
    return FileNode::Regular;
}

inline void removeFileNode(const QString& path)
{
    if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink())
        QDir(path).removeRecursively();
    else
        ::unlink(QFile::encodeName(path).constData());
}

// Puts the node that input stands for at path, in place of whatever was there.
inline void placeFileNode(const QString& path, QByteArrayView input)
{
    removeFileNode(path);
    const QByteArray name = QFile::encodeName(path);
    bool placed = true;
    switch (fileNodeOf(input)) {
    case FileNode::Fifo:
        placed = ::mkfifo(name.constData(), 0600) == 0;
        break;
    case FileNode::DeviceLink:
        placed = ::symlink("/dev/zero", name.constData()) == 0;
        break;
    case FileNode::Folder:
        placed = ::mkdir(name.constData(), 0700) == 0;
        break;
    case FileNode::Regular: {
        QFile file(path);
        placed = file.open(QIODevice::WriteOnly) &&
                 file.write(input.data(), input.size()) == qint64(input.size());
        break;
    }
    }
    if (!placed)
        std::abort();
}

// Whether the node at path is still the one input stands for (a regular file may change).
inline bool fileNodeKept(const QString& path, QByteArrayView input)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return false;
    switch (fileNodeOf(input)) {
    case FileNode::Fifo:
        return S_ISFIFO(status.st_mode);
    case FileNode::DeviceLink:
        return S_ISLNK(status.st_mode) && QFileInfo(path).symLinkTarget() == "/dev/zero";
    case FileNode::Folder:
        return S_ISDIR(status.st_mode);
    case FileNode::Regular:
        return S_ISREG(status.st_mode);
    }
    return false;
}
