#pragma once

#include <QByteArray>
#include <QByteArrayView>

// The text a relayed block is shown and logged as: the prefix ("RX:" for the panel's blocks,
// "<client address>: " for a local client's), then every byte as two upper-case hexadecimal
// digits followed by one space. Lines are plain ASCII, so the same bytes serve the pane (as
// text) and the log (as record data).

// Appends the line to out. Growing one reused buffer keeps the relay free of per-block
// allocations once the buffer has reached the size of the largest block.
void AppendMonitorLine(QByteArrayView prefix, QByteArrayView block, QByteArray& out);

// The line that stands for bytes relayed towards peer (a client's or the panel's address)
// that never reached it: "<peer> (<bytes> bytes not delivered)".
QByteArray UndeliveredNote(QByteArrayView peer, qint64 bytes);

// Length of the line without building it.
constexpr qsizetype MonitorLineLength(qsizetype prefixLength, qsizetype blockSize)
{
    return prefixLength + 3 * blockSize;
}
