#pragma once

#include <QDateTime>
#include <QString>
#include <functional>

// The local clock, replaceable in tests (midnight, same-second restarts).
namespace Clock {
QDateTime Now();
void SetForTesting(std::function<QDateTime()> now);

// Milliseconds on a clock that only moves forward, for measuring spans; replaceable in tests.
qint64 MonotonicMs();
void SetMonotonicForTesting(std::function<qint64()> now);

// The date as the user's short date format writes it, with a four-digit year.
QString DateText(const QDateTime& moment);
// The time as the user's long time format writes it, without a time-zone name.
QString TimeText(const QDateTime& moment);
} // namespace Clock
