#pragma once

#include <QByteArray>
#include <QString>

// A configuration file read whole, but only when it is a regular file of bounded size: a FIFO
// would block the reader for ever and a device such as /dev/zero never ends, while both report
// a size of 0. At most limit + 1 bytes are ever read, and opening never waits for a writer.
struct BoundedFile {
    enum class State { Read, Missing, Unusable };

    State state = State::Missing;
    // The whole file when it was read.
    QByteArray content;
    // Why an existing file cannot be used, in the system's words where it gave any.
    QString problem;

    static BoundedFile Read(const QString& path, qint64 limit);
};
