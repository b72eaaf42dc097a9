#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// A command run to its end, its two outputs kept apart.
struct CommandRun {
    // -1 when it could not start, crashed or ran out of time.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

CommandRun runCommand(const QString& program, const QStringList& arguments, int timeoutMs = 120000);
