// Feeds arbitrary bytes to the traffic log reader as a file (or as a node that is no regular
// file, see FileNode.h). Besides the sanitizers it checks that the blocks and the error do not
// depend on how the reading is cut into pieces and reads, and that a node that is no regular
// file gives an error at once; it aborts (a finding) when one does not hold.

#include "FileNode.h"
#include "traffic/TrafficLogReader.h"

#include <QTemporaryDir>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {
void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "property violated: %s\n", what);
        std::abort();
    }
}

// Every whole block as direction, client, line and bytes, then the error.
QByteArrayList readLog(const QString& path, qsizetype pieceBytes, qsizetype bufferBytes)
{
    TrafficLogReader reader({path}, pieceBytes, bufferBytes);
    TrafficLogReader::Piece piece;
    QByteArrayList blocks;
    qint64 expectedOffset = 0;
    while (reader.next(piece)) {
        require(piece.bytes.size() <= pieceBytes, "piece longer than asked for");
        require(piece.offset == expectedOffset, "pieces of a block not in a row");
        if (piece.offset == 0) {
            require(reader.blocksSharingStamp() >= 1, "a record shares its second with none");
            blocks.append(QByteArray::number(int(piece.direction)) + ' ' +
                          piece.client.toByteArray() + ' ' + QByteArray::number(reader.line()) +
                          ' ');
        }
        blocks.last() += piece.bytes.toByteArray();
        expectedOffset = piece.last ? 0 : piece.offset + piece.bytes.size();
    }
    // The pieces of a block cut short by a fault are given out before the fault is found,
    // as many as fit before it: only whole blocks compare.
    if (expectedOffset != 0)
        blocks.removeLast();
    blocks.append(reader.error().toUtf8());
    return blocks;
}

QString scratchPath()
{
    static QTemporaryDir folder;
    return folder.filePath(QStringLiteral("fuzz.csv"));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView input(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString path = scratchPath();
    placeFileNode(path, input);

    // As large a buffer as a header may need, and no larger: allocating is most of the cost.
    const qsizetype headerBuffer = 64 * 1024;
    const QByteArrayList whole = readLog(path, TrafficLogReader::DefaultPieceBytes, headerBuffer);
    if (fileNodeOf(input) != FileNode::Regular)
        require(whole.size() == 1 && !whole.last().isEmpty(),
                "a node that is no regular file read as a log");
    require(readLog(path, 3, headerBuffer) == whole, "blocks depend on the piece size");
    // A small buffer may refuse long lines, but whatever it reads must be the same.
    const QByteArrayList small = readLog(path, 5, 256);
    require(!small.last().isEmpty() || small == whole, "blocks depend on the buffer size");
    return 0;
}
