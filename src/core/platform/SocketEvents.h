#pragma once

// Raising the socket components' events, shared by the server and the client.

#include "platform/Sockets.h"

// Calls handler if one is set. The handler is copied first, so that it may replace itself.
void raiseNotify(const TSocketNotifyEvent& handler, QObject* sender, TCustomWinSocket* socket);
// Raises an error event. An error code the handler leaves non-zero is logged as unhandled;
// it is not thrown, so that no exception unwinds through the event loop or leaves a
// component half-changed.
void raiseError(const TSocketErrorEvent& handler, QObject* sender, TCustomWinSocket* socket,
                TErrorEvent event, int code);
// The exception for a failed system call: "Socket error <code>: <text>, on API '<api>'".
ESocketError socketError(int code, const char* api);
