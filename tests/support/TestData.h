#pragma once

#include <QByteArray>
#include <QtGlobal>

// Every byte value once, 0 to 255 in order.
QByteArray allByteValues();
// A port on 127.0.0.1 where nothing listens (just released by the system).
quint16 closedPort();
