/*
 * Generates bytes from their stream offset alone, so writer and reader need to share no data
 * beyond a position. The writer hands over chunks as Qt's buffer drains, and the reader
 * regenerates the expected bytes for whatever it takes. The reader switches between free, timed
 * and stopped reading through m_free, the timer and the socket's buffer size.
 */
#include "support/PatternStream.h"

#include <QTcpSocket>

namespace {
constexpr qint64 limitedBufferSize = 64 * 1024;
constexpr qint64 writeChunk = 64 * 1024;

// splitmix64: each group of eight bytes is a well-mixed function of its position.
quint64 mix(quint64 value)
{
    value += 0x9E3779B97F4A7C15ull;
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ull;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBull;
    return value ^ (value >> 31);
}

char byteAt(qint64 offset)
{
    // Offset 10 lies in group 1 at byte 2, so mix(1) is shifted right by 16 bits and its low byte
    // kept.
    return char(mix(quint64(offset) / 8) >> ((offset % 8) * 8));
}
} // namespace

QByteArray pattern::chunk(qint64 offset, qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = byteAt(offset + i);
    return bytes;
}

PatternWriter::PatternWriter(QTcpSocket& socket, qint64 total, qint64 buffered)
    : m_socket(socket)
    , m_total(total)
    , m_buffered(buffered)
{
    connect(&m_socket, &QTcpSocket::bytesWritten, this, &PatternWriter::topUp);
    topUp();
}

void PatternWriter::topUp()
{
    // Called once by the constructor and then on each bytesWritten. A total of 102400 goes out as
    // 65536 and then 36864 bytes, and the next offset continues where the last chunk stopped.
    while (m_handedOver < m_total && m_socket.bytesToWrite() < m_buffered) {
        const qint64 size = qMin(writeChunk, m_total - m_handedOver);
        m_socket.write(pattern::chunk(m_handedOver, size));
        m_handedOver += size;
    }
}

PatternReader::PatternReader(QTcpSocket& socket)
    : m_socket(socket)
{
    connect(&m_socket, &QTcpSocket::readyRead, this, [this] {
        if (m_free)
            take(-1);
    });
    connect(&m_tick, &QTimer::timeout, this, [this] { take(m_bytesPerTick); });
}

void PatternReader::setRate(qint64 bytesPerTick, std::chrono::milliseconds interval)
{
    m_free = false;
    m_bytesPerTick = bytesPerTick;
    m_socket.setReadBufferSize(limitedBufferSize);
    m_tick.start(interval);
}

void PatternReader::stopReading()
{
    m_free = false;
    m_tick.stop();
    m_socket.setReadBufferSize(limitedBufferSize);
}

void PatternReader::readFreely()
{
    m_free = true;
    m_tick.stop();
    // Zero removes the bound. Bytes already buffered raise no new readyRead, so they are taken
    // here.
    m_socket.setReadBufferSize(0);
    take(-1);
}

void PatternReader::take(qint64 limit)
{
    const QByteArray bytes = limit < 0 ? m_socket.readAll() : m_socket.read(limit);
    if (m_firstMismatch < 0 && bytes != pattern::chunk(m_verified, bytes.size())) {
        const QByteArray expected = pattern::chunk(m_verified, bytes.size());
        qint64 at = 0;
        // Needs no bound: both arrays have the same length and are known to differ.
        while (bytes.at(at) == expected.at(at))
            ++at;
        m_firstMismatch = m_verified + at;
    }
    // Advances after a mismatch too, though only the first one is recorded and comparing stops
    // there.
    m_verified += bytes.size();
}
