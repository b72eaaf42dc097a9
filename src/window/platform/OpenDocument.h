#pragma once

#include <QString>
#include <functional>

// Opens a document with the desktop's default application, without waiting for it.
// Returns false at once when the document does not exist or no opener can be started; a
// failure to start a viewer that the opener reports later (no application for the type)
// calls onFailure. How a started viewer ends is not a failure to open.
bool OpenDocument(const QString& path, std::function<void()> onFailure);
