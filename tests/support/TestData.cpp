/*
 * Makes test inputs without keeping state; closedPort frees its system-chosen port when probe is
 * destroyed on return.
 */
#include "support/TestData.h"

#include <QTcpServer>

QByteArray allByteValues()
{
    QByteArray bytes(256, '\0');
    for (int value = 0; value < 256; ++value)
        bytes[value] = char(value);
    return bytes;
}

quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}
