#include "window/platform/InputWatch.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>
#include <QWindow>

namespace {
bool isUserInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::InputMethod:
    case QEvent::TouchBegin:
    case QEvent::TabletPress:
        return true;
    default:
        return false;
    }
}
} // namespace

InputWatch::InputWatch(QWidget* window, std::function<void()> onInput)
    : QObject(window)
    , m_window(window)
    , m_onInput(std::move(onInput))
{
    QCoreApplication::instance()->installEventFilter(this);
}

InputWatch::~InputWatch()
{
    if (QCoreApplication* application = QCoreApplication::instance())
        application->removeEventFilter(this);
}

bool InputWatch::eventFilter(QObject* watched, QEvent* event)
{
    if (isUserInput(event->type()) && m_window && m_window->isVisible() &&
        !m_window->isMinimized() && belongsToWindow(watched))
        m_onInput();
    return QObject::eventFilter(watched, event);
}

// The window system hands input to a top-level window, which passes it on to a control;
// either may be the receiver seen here, and a dialog or pop-up is a window of its own whose
// parent is the watched one.
bool InputWatch::belongsToWindow(QObject* receiver) const
{
    if (auto* widget = qobject_cast<QWidget*>(receiver)) {
        for (; widget; widget = widget->parentWidget()) {
            if (widget == m_window)
                return true;
        }
        return false;
    }
    if (auto* window = qobject_cast<QWindow*>(receiver)) {
        for (; window; window = window->transientParent()) {
            if (window == m_window->windowHandle())
                return true;
        }
    }
    return false;
}
