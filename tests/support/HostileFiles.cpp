/*
 * Builds awkward file contents, places them or special nodes on disk, and records a folder tree so
 * that two states can be compared. The snapshot determines an entry's type before reading it, so a
 * FIFO or a link to an endless device is noted by type and not opened.
 */
#include "support/HostileFiles.h"

#include "platform/IniFile.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>
#include <unistd.h>

QByteArray pastTheBound(QByteArray content)
{
    return paddedTo(std::move(content), TIniFile::MaxFileSize + 1);
}

// content must be shorter than size, since the ';' is added in any case. Three bytes padded to 10
// become four with the ';' and then take six 'x'.
QByteArray paddedTo(QByteArray content, qsizetype size)
{
    content += ';';
    content.append(size - content.size(), 'x');
    return content;
}

QByteArray manySections(int count)
{
    QByteArray content;
    for (int i = 0; i < count; ++i)
        content += "[S" + QByteArray::number(i) + "]\nk=" + QByteArray::number(i) + "\n";
    return content;
}

// A FIFO, link or folder fails if path already exists, while a regular file replaces the old
// contents.
bool placeNode(const QString& path, NodeKind kind, const QByteArray& content)
{
    const QByteArray name = QFile::encodeName(path);
    switch (kind) {
    case NodeKind::Fifo:
        return ::mkfifo(name.constData(), 0600) == 0;
    case NodeKind::LinkToDevZero:
        return ::symlink("/dev/zero", name.constData()) == 0;
    case NodeKind::Folder:
        return QDir().mkdir(path);
    case NodeKind::Regular:
        break;
    }
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

FolderSnapshot snapshotOf(const QString& folder)
{
    FolderSnapshot snapshot;
    QDirIterator entries(folder,
                         QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString path = entries.next();
        const QString name = QDir(folder).relativeFilePath(path);
        struct stat status {};
        // lstat describes the link itself; following one to /dev/zero would lead to a read without
        // end. It fails if the entry vanished after being listed.
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0) {
            snapshot.insert(name, "gone");
        } else if (S_ISLNK(status.st_mode)) {
            snapshot.insert(name, "link to " + QFile::encodeName(QFileInfo(path).symLinkTarget()));
        } else if (S_ISFIFO(status.st_mode)) {
            snapshot.insert(name, "FIFO");
        } else if (S_ISDIR(status.st_mode)) {
            snapshot.insert(name, "folder");
        } else {
            QFile file(path);
            snapshot.insert(name, file.open(QIODevice::ReadOnly) ? "file " + file.readAll()
                                                                 : "unreadable file");
        }
    }
    // The map is sorted by name, so the order in which the folder was listed does not affect a
    // comparison.
    return snapshot;
}
