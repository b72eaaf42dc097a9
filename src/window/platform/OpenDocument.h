#pragma once

#include <QString>
#include <functional>

// Opens a document with the desktop's default application, without waiting for it.
// Returns false at once when the document does not exist. Where the desktop has no
// application for the document's type, or the one it starts reports at once that it cannot
// open it, onFailure is called, as soon as that is known. How a started viewer ends is not a
// failure to open.
bool OpenDocument(const QString& path, std::function<void()> onFailure);
