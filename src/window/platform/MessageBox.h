#pragma once

#include <QString>
#include <functional>

class QWidget;

// Shows a failure that stops an action: caption "ERROR", one OK button, no icon, owned by
// owner. Tests install a recorder so that nothing blocks.
void ShowErrorMessage(QWidget* owner, const QString& text);
// The same with what failed below the text, after a blank line: the file or address and the
// system's reason, which the language files' texts cannot know.
void ShowErrorMessage(QWidget* owner, const QString& text, const QString& details);

using ErrorMessageHandler = std::function<void(QWidget* owner, const QString& text)>;
// Replaces how error messages are shown; an empty handler restores the message box.
void SetErrorMessageHandler(ErrorMessageHandler handler);
