/*
 * Counts through a filter on the application object, which sees events for objects in the main
 * thread and lets them all pass.
 */
#include "support/TimerEvents.h"

#include <QCoreApplication>
#include <QEvent>

TimerEventCounter::TimerEventCounter(const QObject* watched)
    : m_watched(watched)
{
    QCoreApplication::instance()->installEventFilter(this);
}

bool TimerEventCounter::eventFilter(QObject* receiver, QEvent* event)
{
    if (event->type() != QEvent::Timer)
        return false;
    // With nothing watched the receiver itself matches, and the break keeps its parents from
    // adding to the count.
    for (const QObject* object = receiver; object; object = object->parent()) {
        if (!m_watched || object == m_watched) {
            ++m_count;
            break;
        }
    }
    return false;
}
