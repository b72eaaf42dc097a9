#include "platform/MessageBox.h"

#include <QMessageBox>

namespace {
ErrorMessageHandler& messageHandler()
{
    static ErrorMessageHandler handler;
    return handler;
}
} // namespace

void ShowErrorMessage(QWidget* owner, const QString& text)
{
    if (messageHandler()) {
        messageHandler()(owner, text);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("ERROR"), text, QMessageBox::Ok, owner);
    box.exec();
}

void SetErrorMessageHandler(ErrorMessageHandler handler)
{
    messageHandler() = std::move(handler);
}
