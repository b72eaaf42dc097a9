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
    // Modal to its owner only, so that the tray icon, a window of its own, keeps answering.
    if (owner)
        box.setWindowModality(Qt::WindowModal);
    box.exec();
}

void SetErrorMessageHandler(ErrorMessageHandler handler)
{
    messageHandler() = std::move(handler);
}
