/*
 * Counts with a QTimer whose state restart() derives anew from enabled, held and interval whenever
 * a setter changes one.
 */
#include "platform/Timer.h"

Timer::Timer(QObject* parent, int interval, bool enabled)
    : QObject(parent)
    , m_interval(interval)
    , m_enabled(enabled)
{
    connect(&m_timer, &QTimer::timeout, this, &Timer::fire);
    restart();
}

void Timer::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    restart();
}

void Timer::setInterval(int interval)
{
    if (interval == m_interval)
        return;
    m_interval = interval;
    restart();
}

void Timer::setHeld(bool held)
{
    if (held == m_held)
        return;
    m_held = held;
    restart();
}

void Timer::fire()
{
    if (OnTimer)
        OnTimer();
}

void Timer::restart()
{
    // QTimer would take 0 as firing on every pass of the event loop, so 0 stops it instead.
    if (m_enabled && !m_held && m_interval > 0)
        m_timer.start(m_interval);
    else
        m_timer.stop();
}
