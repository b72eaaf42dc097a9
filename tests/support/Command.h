#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

class QProcess;

// A command run to its end, its two outputs kept apart unless asked otherwise.
struct CommandRun {
    // -1 when it could not start, crashed or ran out of time; its error output then ends
    // with the reason.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

struct CommandOptions {
    // Empty runs it in this process's environment.
    QProcessEnvironment environment = {};
    // Written to its input, which then ends.
    QByteArray input = {};
    int timeoutMs = 120000;
    // Keeps this process's event loop going meanwhile, for a command that asks this process
    // something (over D-Bus, say) and would otherwise wait for an answer that never comes.
    bool answering = false;
    // Its error output goes into out with its standard output, in the order it wrote them.
    bool mergedOutput = false;
};

CommandRun runCommand(const QString& program, const QStringList& arguments,
                      const CommandOptions& options = {});

// Stops a process, politely first.
void stopProcess(QProcess& process);
