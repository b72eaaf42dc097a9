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
// A port on 127.0.0.1 where nothing listens, and which no other test's connections take.
quint16 closedPort();
// How many of this process's descriptors name a file in folder.
int descriptorsOpenIn(const QString& folder);

// A session recorded in three files by an older version, in the folder: the names carry
// unpadded numbers (started at 23:30:09, again within that second, and at 23:30:19), so
// that they sort by name as 19, 9 (2), 9; a client's record lacks its address; and the
// clock goes back once. The panel says "a", "b", "c", "d" in the session's order, each after
// a client's block; returns the files sorted by name, as a shell's glob gives them.
struct ScatteredSession {
    QStringList files;
    QByteArray clientBytes;
    QByteArray panelBytes;
    // Where, as "<file name> line <n>", the missing address and the time going back lie.
    QString missingAddress;
    QString timeGoingBack;
};
ScatteredSession writeScatteredSession(const QString& folder);
