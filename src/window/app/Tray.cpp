// Life in the notification area: the window hides itself after three minutes without the
// user's input, and the tray icon's menu brings it back.

#include "platform/Timer.h"
#include "window/app/Bridge.h"
#include "window/app/TrayPresenter.h"
#include "window/platform/WindowFrame.h"

#include <QCoreApplication>
#include <QCursor>
#include <QMenu>

namespace {

void bringToFront(QWidget& window)
{
    window.raise();
    window.activateWindow();
}
} // namespace

// Only an icon the user can see can bring a hidden window back; without one the window is
// minimized instead, so that it always stays within reach.
void TForm1::hideMainWindow()
{
    if (m_tray->iconInSight())
        hide();
    else
        showMinimized();
    TimerHide->setEnabled(false);
}

// The status bar that showed the icon has gone: the window must not stay where nothing can
// bring it back.
void TForm1::trayIconLost()
{
    if (!isVisible())
        showMinimized();
}

void TForm1::AddTrayIcon()
{
    m_tray->showIcon();
}

void TForm1::RemoveTrayIcon()
{
    m_tray->hideIcon();
}

void TForm1::TrayIconMessage(QSystemTrayIcon::ActivationReason reason)
{
    // A press of either button opens the same menu; moves, double clicks and the middle
    // button open nothing. The icon opens its context menu on the right button itself (where
    // the desktop's status bar shows it, as the desktop's own); the left one opens it here.
    if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::Context)
        return;
    if (isVisible())
        bringToFront(*this);
    if (reason == QSystemTrayIcon::Trigger)
        PUInicio->popup(QCursor::pos());
}

void TForm1::BHideClick()
{
    hideMainWindow();
}

void TForm1::FormDblClick()
{
    hideMainWindow();
}

void TForm1::TimerHideTimer()
{
    hideMainWindow();
}

void TForm1::FormMouseMove()
{
    restartHideCountdown();
}

// Any input in the window counts, not only pointer movement over its free area: a user who
// types or clicks in the controls for minutes must not see the window vanish while in use.
void TForm1::restartHideCountdown()
{
    TimerHide->setEnabled(false);
    TimerHide->setInterval(HideCountdownMilliseconds);
    TimerHide->setEnabled(true);
}

void TForm1::FormMouseDown()
{
    TimerHide->setEnabled(false);
}

// Under the Windows class library a second, hidden application window stands behind the main
// window, and every show hides it again so that its task-bar button never joins the main
// window's. Qt has no such window, so there is nothing to hide.
void TForm1::FormShow() {}

// Every paint hides that application window too, as every show does; with Qt there is none.
void TForm1::FormPaint() {}

void TForm1::OpenCorvantis1Click()
{
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    bringToFront(*this);
}

void TForm1::startHidden()
{
    hideMainWindow();
    m_frame->startedOutOfSight();
}

void TForm1::CloseCorvantis1Click()
{
    // The program ends, so that a window hidden in the tray can always be stopped. Closing a
    // hidden window does not end the event loop by itself, hence the explicit quit. The
    // shutdown steps run once, when the window is destroyed.
    if (close())
        QCoreApplication::quit();
}
