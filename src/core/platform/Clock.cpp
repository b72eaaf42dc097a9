/*
 * Supplies wall-clock and monotonic time, each through a replaceable function, and formats moments
 * in the default locale. An empty function, the initial state, selects the real clock.
 */
#include "platform/Clock.h"

#include "traffic/LogFormat.h"

#include <QElapsedTimer>
#include <QLocale>

namespace {
std::function<QDateTime()>& clockOverride()
{
    static std::function<QDateTime()> now;
    return now;
}

std::function<qint64()>& monotonicOverride()
{
    static std::function<qint64()> now;
    return now;
}
} // namespace

QDateTime Clock::Now()
{
    return clockOverride() ? clockOverride()() : QDateTime::currentDateTime();
}

void Clock::SetForTesting(std::function<QDateTime()> now)
{
    clockOverride() = std::move(now);
}

qint64 Clock::MonotonicMs()
{
    if (monotonicOverride())
        return monotonicOverride()();
    // The timer starts at the first call that gets here, which therefore returns about 0; only the
    // difference between two readings means anything.
    static const QElapsedTimer sinceStart = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return sinceStart.elapsed();
}

void Clock::SetMonotonicForTesting(std::function<qint64()> now)
{
    monotonicOverride() = std::move(now);
}

QString Clock::DateText(const QDateTime& moment)
{
    const QLocale locale;
    return locale.toString(moment.date(), LogFormat::DateFormat(locale));
}

QString Clock::TimeText(const QDateTime& moment)
{
    const QLocale locale;
    return locale.toString(moment.time(), LogFormat::TimeFormat(locale));
}
