#include "window/platform/CaretRest.h"

#include <QApplication>
#include <QEvent>

CaretRest::CaretRest(std::chrono::milliseconds restAfter, QObject* parent)
    : QObject(parent)
    , m_flashTime(QApplication::cursorFlashTime())
{
    m_restTimer.setSingleShot(true);
    m_restTimer.setInterval(restAfter);
    connect(&m_restTimer, &QTimer::timeout, this, &CaretRest::rest);
    // Without a blink there is nothing to stop, so the timer stays idle; wake() keeps to the same
    // rule.
    if (m_flashTime > 0)
        m_restTimer.start();
}

bool CaretRest::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::Wheel:
    case QEvent::InputMethod:
    case QEvent::FocusIn:
        wake();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void CaretRest::wake()
{
    if (m_flashTime <= 0)
        return;
    if (m_resting) {
        m_resting = false;
        QApplication::setCursorFlashTime(m_flashTime);
    }
    // Starting a running timer begins its interval anew, so the rest counts from the last input.
    m_restTimer.start();
}

// A flash time of 0 is Qt's "caret always shown".
void CaretRest::rest()
{
    m_resting = true;
    QApplication::setCursorFlashTime(0);
}
