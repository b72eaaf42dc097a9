#include "window/platform/MessageBox.h"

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
    // The texts come from language files and name files and addresses: never markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void ShowErrorMessage(QWidget* owner, const QString& text, const QString& details)
{
    ShowErrorMessage(owner, text + QStringLiteral("\n\n") + details);
}

void SetErrorMessageHandler(ErrorMessageHandler handler)
{
    messageHandler() = std::move(handler);
}
