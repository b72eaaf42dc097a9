#include "window/platform/DesktopNotification.h"

#include <QGuiApplication>
#include <QString>
#include <QVariantMap>

#ifdef CORVANTIS_DESKTOP_BUS
#include <QDBusConnection>
#include <QDBusMessage>
#endif

void SendDesktopNotification(const QString& summary, const QString& body, int timeoutMilliseconds)
{
#ifdef CORVANTIS_DESKTOP_BUS
    QDBusMessage notify = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // The desktop entry gives the service the program's name and icon; the icon is the
    // installed one of the same name.
    const QString entry = QGuiApplication::desktopFileName();
    const QVariantMap hints = {{QStringLiteral("desktop-entry"), entry},
                               {QStringLiteral("urgency"), QVariant::fromValue(uchar(1))}};
    // A service may read markup in the body, and the texts come from language files.
    notify << QGuiApplication::applicationName() << uint(0) << entry << summary
           << body.toHtmlEscaped() << QStringList() << hints << qint32(timeoutMilliseconds);
    QDBusConnection::sessionBus().send(notify);
#else
    Q_UNUSED(summary);
    Q_UNUSED(body);
    Q_UNUSED(timeoutMilliseconds);
#endif
}
