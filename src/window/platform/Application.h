#pragma once

#include "window/platform/CaretRest.h"

#include <QApplication>

// The application object: an exception that escapes an event handler is shown with its
// message and the event loop goes on, as the old class library did.
class TApplication : public QApplication {
public:
    TApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
    static void ShowException(const QString& message);

private:
    CaretRest m_caretRest;
};
