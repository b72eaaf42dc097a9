/*
 * Runs a command with its input given up front and collects its outputs and exit code; one that
 * outlasts its time is stopped first, so what it wrote until then is still returned.
 */
#include "support/Command.h"

#include <QProcess>
#include <QtTest>

CommandRun runCommand(const QString& program, const QStringList& arguments,
                      const CommandOptions& options)
{
    QProcess process;
    if (!options.environment.isEmpty())
        process.setProcessEnvironment(options.environment);
    if (options.mergedOutput)
        process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    process.write(options.input);
    process.closeWriteChannel();
    // qWaitFor runs the event loop while waitForFinished blocks it.
    const bool finished =
        options.answering ? QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; },
                                            options.timeoutMs)
                          : process.waitForFinished(options.timeoutMs);
    if (!finished)
        stopProcess(process);
    CommandRun run{-1, process.readAllStandardOutput(), process.readAllStandardError()};
    // A command that failed to start is also NotRunning, which the answering wait takes for
    // finished, so the error is checked too.
    if (finished && process.error() != QProcess::FailedToStart &&
        process.exitStatus() == QProcess::NormalExit)
        run.exitCode = process.exitCode();
    else
        run.err += process.errorString().toUtf8();
    return run;
}

void stopProcess(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    // Each wait is bounded, so this takes about 10 s at most.
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}
