#include "platform/Clock.h"

#include <QElapsedTimer>
#include <QLocale>
#include <QRegularExpression>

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

QString fourDigitYear(QString format)
{
    if (!format.contains(QLatin1String("yyyy")))
        format.replace(QLatin1String("yy"), QLatin1String("yyyy"));
    return format;
}

// Some locales put the zone in brackets ("H:mm:ss (t)" in Spain), which must go with it.
QString withoutTimeZone(QString format)
{
    static const QRegularExpression zone(QStringLiteral("\\s*\\(?t+\\)?\\s*"));
    return format.replace(zone, QString()).trimmed();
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
    return locale.toString(moment.date(), fourDigitYear(locale.dateFormat(QLocale::ShortFormat)));
}

QString Clock::TimeText(const QDateTime& moment)
{
    const QLocale locale;
    return locale.toString(moment.time(), withoutTimeZone(locale.timeFormat(QLocale::LongFormat)));
}
