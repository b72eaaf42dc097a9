#include "window/platform/Application.h"

#include <QMessageBox>
#include <exception>

namespace {
// On X11 the window's pixels go to the display through shared memory by default, and then
// every repaint of a spot already sent (an activity indicator's step, a monitor draw) first
// waits for the display server to answer a round trip, so a busy or descheduled server
// stalls the relay on the main thread. Sent with the requests instead, the few small
// regions this window repaints cost a copy and no wait. A user's own setting is kept.
const char* const pixelTransportSetting = "QT_XCB_NO_MITSHM";
bool pixelTransportSetHere = false;

int& sendPixelsWithRequests(int& argc)
{
    if (!qEnvironmentVariableIsSet(pixelTransportSetting))
        pixelTransportSetHere = qputenv(pixelTransportSetting, "1");
    return argc;
}
} // namespace

TApplication::TApplication(int& argc, char** argv)
    : QApplication(sendPixelsWithRequests(argc), argv)
{
    // The display connection has read it by now; the programs Help opens get the user's
    // environment as it was.
    if (pixelTransportSetHere)
        qunsetenv(pixelTransportSetting);
    setApplicationName(QStringLiteral("Corvantis"));
    // Lets a desktop match the window to the installed desktop entry and its icon.
    setDesktopFileName(QStringLiteral("org.corvantis.Corvantis"));
    installEventFilter(&m_caretRest);
}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        ShowException(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        ShowException(QString());
    }
    return false;
}

void TApplication::ShowException(const QString& message)
{
    QMessageBox::critical(activeWindow(), applicationName(), message);
}
