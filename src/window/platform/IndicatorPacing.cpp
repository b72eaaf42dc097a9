#include "platform/IndicatorPacing.h"

#include "platform/Clock.h"
#include "platform/ProgressBar.h"
#include "platform/Timer.h"

#include <QEvent>

IndicatorPacing::IndicatorPacing(TProgressBar* bar, Timer* timer)
    : QObject(bar)
    , m_bar(bar)
    , m_timer(timer)
{
    bar->installEventFilter(this);
    bar->window()->installEventFilter(this);
    connect(bar, &TProgressBar::positionWritten, this, [this] {
        if (m_timer->isHeld())
            m_stillSince = Clock::MonotonicMs();
    });
    setOnScreen(bar->isVisible() && !bar->window()->isMinimized());
}

// Minimizing leaves the bar visible in Qt's sense; where the platform sends no hide event for
// it, the window's change of state tells.
bool IndicatorPacing::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_bar && event->type() == QEvent::Show)
        setOnScreen(!m_bar->window()->isMinimized());
    else if (watched == m_bar && event->type() == QEvent::Hide)
        setOnScreen(false);
    else if (watched == m_bar->window() && event->type() == QEvent::WindowStateChange)
        setOnScreen(m_bar->isVisible() && !m_bar->window()->isMinimized());
    return false;
}

void IndicatorPacing::setOnScreen(bool onScreen)
{
    if (onScreen == !m_timer->isHeld())
        return;
    if (!onScreen) {
        m_stillSince = Clock::MonotonicMs();
        m_timer->setHeld(true);
        return;
    }
    m_timer->setHeld(false);
    takeMissedSteps();
}

void IndicatorPacing::takeMissedSteps()
{
    if (!m_timer->Enabled() || m_timer->Interval() <= 0)
        return;
    const qint64 missed = (Clock::MonotonicMs() - m_stillSince) / m_timer->Interval();
    if (missed <= 0)
        return;
    // Within one pass the bar reaches a position on its cycle; from there the cycle repeats, so
    // weeks off screen cost at most two passes.
    const qint64 cycle = (m_bar->Max() - m_bar->Min()) / m_bar->Step();
    const qint64 steps = missed <= 2 * cycle ? missed : cycle + (missed - cycle) % cycle;
    for (qint64 i = 0; i < steps; ++i)
        m_timer->fire();
}
