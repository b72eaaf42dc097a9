#pragma once

class QString;

// Shows a notification through the desktop's notification service (D-Bus
// org.freedesktop.Notifications), which a desktop without a notification area still has. The
// message is sent without waiting for an answer; nothing is shown where no service runs.
void SendDesktopNotification(const QString& summary, const QString& body, int timeoutMilliseconds);
