/*
 * Blocks until the program ends; a failed start, a timeout or a crash gives code -1 with Qt's
 * error string and no output.
 */
#include "support/Command.h"

#include <QProcess>

CommandRun runCommand(const QString& program, const QStringList& arguments, int timeoutMs)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(timeoutMs) || process.exitStatus() != QProcess::NormalExit)
        return {-1, {}, process.errorString().toUtf8()};
    return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
}
