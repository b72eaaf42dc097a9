/*
 * Turns a termination signal into an orderly quit: the handler sets a flag and writes a byte to a
 * pipe, and the event loop, watching the other end, calls quit() outside signal context.
 */
#include "platform/TerminationSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <csignal>
#include <unistd.h>

namespace {
constexpr int TerminationSignals[] = {SIGTERM, SIGINT, SIGHUP};
int signalPipe[2] = {-1, -1};
volatile std::sig_atomic_t terminationRequested = 0;

void onSignal(int)
{
    terminationRequested = 1;
    RestoreDefaultTerminationSignals();
    const char byte = 0;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}
} // namespace

void QuitOnTerminationSignals(QObject* owner)
{
    // Without a pipe no handler is installed and the signals keep the action they had; a later
    // call reuses a pipe already open.
    if (signalPipe[0] < 0 && ::pipe(signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, owner, [] {
        char byte;
        // Left unread, the byte would make the notifier fire again and again.
        [[maybe_unused]] const auto read = ::read(signalPipe[0], &byte, 1);
        QCoreApplication::quit();
    });
    for (int signal : TerminationSignals)
        std::signal(signal, onSignal);
}

bool TerminationRequested()
{
    return terminationRequested != 0;
}

// Called from the signal handler too: signal() is safe there.
void RestoreDefaultTerminationSignals()
{
    for (int signal : TerminationSignals)
        std::signal(signal, SIG_DFL);
}
#else
void QuitOnTerminationSignals(QObject*) {}
bool TerminationRequested()
{
    return false;
}
void RestoreDefaultTerminationSignals() {}
#endif
