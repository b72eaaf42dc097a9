#pragma once

// A stream of bytes that depend on their position, written and checked on Qt sockets, so
// that a receiver notices a byte lost, repeated, reordered or changed anywhere in a long
// transfer without keeping it.

#include <QByteArray>
#include <QObject>
#include <QTimer>
#include <chrono>

class QTcpSocket;

namespace pattern {
QByteArray chunk(qint64 offset, qint64 size);
} // namespace pattern

// Writes total pattern bytes to a socket, keeping at most buffered of them in Qt's buffer.
class PatternWriter : public QObject {
    Q_OBJECT
public:
    PatternWriter(QTcpSocket& socket, qint64 total, qint64 buffered);
    qint64 handedOver() const { return m_handedOver; }

private:
    void topUp();

    QTcpSocket& m_socket;
    qint64 m_total;
    qint64 m_buffered;
    qint64 m_handedOver = 0;
};

// Reads a socket and checks every byte against the pattern, freely, at a limited rate, or
// not at all. A limited or stopped reader lets Qt hold only a little, so that the rest backs
// up into the kernel and towards the sender.
class PatternReader : public QObject {
    Q_OBJECT
public:
    explicit PatternReader(QTcpSocket& socket);

    // At most bytesPerTick every interval.
    void setRate(qint64 bytesPerTick, std::chrono::milliseconds interval);
    void stopReading();
    // Back to reading everything as it comes, with Qt's buffer unbounded again.
    void readFreely();

    qint64 verified() const { return m_verified; }
    // The offset of the first byte that broke the pattern, or -1.
    qint64 firstMismatch() const { return m_firstMismatch; }

private:
    void take(qint64 limit);

    QTcpSocket& m_socket;
    QTimer m_tick;
    qint64 m_bytesPerTick = 0;
    bool m_free = true;
    qint64 m_verified = 0;
    qint64 m_firstMismatch = -1;
};
