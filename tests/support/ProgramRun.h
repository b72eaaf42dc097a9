#pragma once

#include <QApplication>
#include <QTimer>
#include <functional>

// The exit code of a run that the watchdog had to stop.
inline constexpr int ProgramRunTimedOut = 99;

// Runs the application's event loop, as the entry routine does, with the action as its first
// event, until the program ends or the watchdog gives up after the given time.
inline int runUntilProgramEnds(const std::function<void()>& action, int watchdogMilliseconds)
{
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout,
                     [] { QCoreApplication::exit(ProgramRunTimedOut); });
    watchdog.start(watchdogMilliseconds);
    QTimer::singleShot(0, action);
    return QApplication::exec();
}
