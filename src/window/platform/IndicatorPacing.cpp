#include "window/platform/IndicatorPacing.h"

#include "platform/Clock.h"
#include "platform/Timer.h"
#include "window/platform/ProgressBar.h"

#include <QEvent>
#include <QWindow>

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
    setOnScreen(barOnScreen());
}

// A bar is on screen when it is visible and its window is shown, not minimized, and exposed:
// a window that the window manager keeps unmapped (iconified before it was ever mapped, say)
// can look restored to Qt, but it is never exposed.
bool IndicatorPacing::barOnScreen()
{
    const QWidget* window = m_bar->window();
    QWindow* handle = window->windowHandle();
    if (handle && handle != m_watchedHandle) {
        handle->installEventFilter(this);
        m_watchedHandle = handle;
    }
    return m_bar->isVisible() && !window->isMinimized() && handle && handle->isExposed();
}

// Minimizing sends the bar a hide event although it stays visible in Qt's sense.
bool IndicatorPacing::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (watched == m_bar && type == QEvent::Hide)
        setOnScreen(false);
    else if ((watched == m_bar && type == QEvent::Show) ||
             (watched == m_bar->window() &&
              (type == QEvent::WindowStateChange || type == QEvent::Show)) ||
             (watched == m_watchedHandle && type == QEvent::Expose))
        setOnScreen(barOnScreen());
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
