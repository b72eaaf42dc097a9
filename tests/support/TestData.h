#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <initializer_list>

// The bytes of values, each 0 to 255.
QByteArray bytes(std::initializer_list<int> values);
// An independent reference for the hexadecimal part of a monitor line: "%02X " for each byte.
QString printfHex(QByteArrayView block);
// What lines take of the monitor's character budget: each counts with its line break.
qsizetype budgetChars(const QStringList& lines);
// Every byte value once, 0 to 255 in order.
QByteArray allByteValues();
// A port on 127.0.0.1 where nothing listens (just released by the system).
quint16 closedPort();
// How many of this process's descriptors name a file in folder.
int descriptorsOpenIn(const QString& folder);
