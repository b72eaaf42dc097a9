/*
 * Event handlers run here through a local copy of the std::function, and system error numbers
 * become either a log line or an exception.
 */
#include "platform/SocketEvents.h"

#include <QtDebug>

void raiseNotify(const TSocketNotifyEvent& handler, QObject* sender, TCustomWinSocket* socket)
{
    if (const TSocketNotifyEvent call = handler)
        call(sender, socket);
}

void raiseError(const TSocketErrorEvent& handler, QObject* sender, TCustomWinSocket* socket,
                TErrorEvent event, int code)
{
    // The handler gets this copy by reference and sets it to 0 to mark the error as handled; with
    // no handler, code itself is logged.
    int errorCode = code;
    if (const TSocketErrorEvent call = handler)
        call(sender, socket, event, errorCode);
    if (errorCode != 0)
        qWarning("Unhandled socket error %d (%s), event %d", errorCode,
                 qPrintable(socketos::errorText(errorCode)), int(event));
}

ESocketError socketError(int code, const char* api)
{
    const QString reason = socketos::errorText(code);
    const QString text = QStringLiteral("Socket error %1: %2, on API '%3'")
                             .arg(code)
                             .arg(reason, QLatin1String(api));
    return ESocketError(text.toStdString(), reason);
}
