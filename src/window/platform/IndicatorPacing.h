#pragma once

#include <QObject>
#include <QPointer>

class QWindow;
class TProgressBar;
class Timer;

// Ties an activity indicator's step timer to whether its bar can be seen. The bar steps every
// tick for the whole run, but steps nobody sees need no wake-up: while the bar is off screen
// (hidden itself, or its window hidden, minimized or not exposed) the timer is held, and when the
// bar shows again it takes the steps it missed, so that it stands where the ticks would have put
// it. The missed steps count from the moment the bar went off screen or, if later, from the last
// write of its position.
class IndicatorPacing : public QObject {
    Q_OBJECT
public:
    // Lives as long as the bar; the timer's handler must step the bar once.
    IndicatorPacing(TProgressBar* bar, Timer* timer);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool barOnScreen();
    void setOnScreen(bool onScreen);
    void takeMissedSteps();

    TProgressBar* m_bar;
    Timer* m_timer;
    // The window's native counterpart, which alone hears of exposure; it comes with the first
    // show and may be replaced.
    QPointer<QWindow> m_watchedHandle;
    // Since when the position stands still although it should step.
    qint64 m_stillSince = 0;
};
