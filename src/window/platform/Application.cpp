#include "platform/Application.h"

#include <QMessageBox>
#include <exception>

TApplication::TApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{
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
