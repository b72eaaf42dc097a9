#pragma once

// Files a hostile or careless local user can leave where the program reads its settings and
// languages: contents past the size bound or just under it, many sections, and nodes that are
// no regular files. Shared by the tests that start the window on them.

#include <QByteArray>
#include <QMap>
#include <QString>
#include <cstddef>

// A literal with its NUL bytes.
template <std::size_t N> QByteArray bytesOf(const char (&text)[N])
{
    return QByteArray(text, N - 1);
}

// content followed by a comment that takes it one byte past the size bound.
QByteArray pastTheBound(QByteArray content);
// content followed by a comment that makes it exactly size bytes long.
QByteArray paddedTo(QByteArray content, qsizetype size);
QByteArray manySections(int count);

enum class NodeKind { Regular, Fifo, LinkToDevZero, Folder };

// Puts a node of that kind at path (content only for a regular file); false if it failed.
bool placeNode(const QString& path, NodeKind kind, const QByteArray& content = {});

// Every entry of a folder and its subfolders by relative name, with its type and its bytes
// (a link's target, nothing for a FIFO or folder), to see that nothing changed.
using FolderSnapshot = QMap<QString, QByteArray>;
FolderSnapshot snapshotOf(const QString& folder);
