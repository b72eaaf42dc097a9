/*
 * Turns payloads into a made-up TCP conversation, collecting finished pcapng blocks in a buffer
 * that goes to the device in pieces. begin must come first, since packet blocks refer to the
 * interface it describes. open, send and close then build their frames through segment, which
 * takes the sequence numbers from the two Side records and advances them, so the calls must follow
 * the order of the stream. segment empties the buffer when it grows large; the caller needs a last
 * flush for the remainder and to learn of a failed write.
 */
#include "PanelCapture.h"

#include <QtEndian>
#include <cstring>

namespace {
// Reads the same in either byte order, so a reader can recognize it before it knows the section's
// order.
constexpr quint32 sectionHeaderType = 0x0A0D0D0A;
constexpr quint32 interfaceType = 1;
constexpr quint32 packetType = 6;
constexpr quint16 linkTypeEthernet = 1;
constexpr quint16 commentOption = 1;
constexpr quint16 applicationOption = 4;
constexpr quint16 interfaceNameOption = 2;
constexpr quint16 timeResolutionOption = 9;
// A negative power of ten: time stamps count units of 10^-9 seconds.
constexpr quint8 nanoseconds = 9;

constexpr quint8 finFlag = 0x01;
constexpr quint8 synFlag = 0x02;
constexpr quint8 pushFlag = 0x08;
constexpr quint8 ackFlag = 0x10;
constexpr quint16 window = 65535;
constexpr qsizetype headersLength = 14 + 20 + 20;
// Buffered output is handed over in pieces of about this size.
constexpr qsizetype flushSize = 1024 * 1024;

// The argument's type sets the number of bytes written, which is why callers cast even plain
// constants.
template <class T> void append(QByteArray& out, T value)
{
    const T little = qToLittleEndian(value);
    out.append(reinterpret_cast<const char*>(&little), sizeof little);
}

// Goes by the size of the whole array, so what is already in it must have started on a multiple of
// four. Five bytes get three zeros, eight get none.
void pad(QByteArray& out)
{
    out.append((4 - out.size() % 4) % 4, '\0');
}

constexpr qsizetype padded(qsizetype length)
{
    return (length + 3) & ~qsizetype(3);
}

char* put(char* out, quint32 value)
{
    qToLittleEndian(value, out);
    return out + 4;
}

// The length field holds the value's own size; the padding is not counted in it.
void option(QByteArray& out, quint16 code, QByteArrayView value)
{
    append(out, code);
    append(out, quint16(value.size()));
    out.append(value);
    pad(out);
}

// The ones' complement sum of big-endian 16-bit words, unfolded: summing 32-bit words into
// 64 bits keeps the carries, and the fold at the end turns them back into 16-bit sums.
quint64 sum(const uchar* data, qsizetype size, quint64 total = 0)
{
    qsizetype i = 0;
    for (; i + 4 <= size; i += 4)
        total += qFromBigEndian<quint32>(data + i);
    for (; i + 2 <= size; i += 2)
        total += qFromBigEndian<quint16>(data + i);
    // An odd last byte is the high half of a word: 0x41 counts as 0x4100. So only the last part of
    // a chained sum may have an odd length.
    if (i < size)
        total += quint64(data[i]) << 8;
    return total;
}

quint16 checksum(quint64 total)
{
    // One fold can carry again: 0x1FFFF gives 0x10000, then 1, and the result is 0xFFFE.
    while (total >> 16)
        total = (total & 0xFFFF) + (total >> 16);
    return quint16(~total);
}
} // namespace

PanelCapture::PanelCapture(QIODevice& out, Endpoint bridge, Endpoint panel)
    : m_out(out)
    , m_bridge{bridge, {0x02, 0, 0, 0, 0, 0x01}, 0x1000, 0x1000}
    , m_panel{panel, {0x02, 0, 0, 0, 0, 0x02}, 0x8000, 0x8000}
{
    // Room for a buffer just short of flushSize plus one frame of the largest payload, so that it
    // need not be reallocated.
    m_buffer.reserve(flushSize + headersLength + MaxPayload + 1024);
}

void PanelCapture::begin(const QByteArray& comment, const QByteArray& application)
{
    QByteArray section;
    // Written little-endian like the other fields; a reader learns the section's byte order from
    // it.
    append(section, quint32(0x1A2B3C4D));
    append(section, quint16(1));
    append(section, quint16(0));
    // The section's length is left unstated, as its packets are still to come.
    append(section, qint64(-1));
    option(section, commentOption, comment);
    option(section, applicationOption, application);
    append(section, quint32(0));
    block(sectionHeaderType, section);

    QByteArray interface;
    append(interface, linkTypeEthernet);
    append(interface, quint16(0));
    append(interface, quint32(0));
    option(interface, interfaceNameOption, "panel link");
    option(interface, timeResolutionOption, QByteArrayView(&nanoseconds, 1));
    append(interface, quint32(0));
    block(interfaceType, interface);
}

// A SYN takes up one sequence number: the bridge goes from 0x1000 to 0x1001, which the panel's
// answer acknowledges and where the first payload byte is numbered.
void PanelCapture::open(qint64 time)
{
    segment(m_bridge, m_panel, synFlag, {}, time, {});
    segment(m_panel, m_bridge, synFlag | ackFlag, {}, time, {});
    segment(m_bridge, m_panel, ackFlag, {}, time, {});
}

// With 40000 bytes unacknowledged, another 30000 would reach 70000, so the receiver first sends an
// empty acknowledgement, which brings the count back to zero. The unsigned 32-bit difference stays
// right when sequence numbers wrap.
void PanelCapture::send(bool toPanel, QByteArrayView payload, qint64 time, QByteArrayView comment)
{
    Side& from = toPanel ? m_bridge : m_panel;
    Side& to = toPanel ? m_panel : m_bridge;
    // The receiver acknowledges before the sender would fill its window.
    if (quint32(from.sequence - from.acknowledged) + quint64(payload.size()) >= window)
        segment(to, from, ackFlag, {}, time, {});
    segment(from, to, pushFlag | ackFlag, payload, time, comment);
}

void PanelCapture::close(qint64 time)
{
    segment(m_bridge, m_panel, finFlag | ackFlag, {}, time, {});
    segment(m_panel, m_bridge, finFlag | ackFlag, {}, time, {});
    segment(m_bridge, m_panel, ackFlag, {}, time, {});
}

void PanelCapture::segment(Side& from, Side& to, quint8 flags, QByteArrayView payload, qint64 time,
                           QByteArrayView comment)
{
    const qsizetype frameLength = headersLength + payload.size();
    // At most 65495 + 40 = 65535, which just fits the field; a payload over MaxPayload would not.
    const quint16 ipLength = quint16(frameLength - 14);
    const quint32 acknowledgement = flags & ackFlag ? to.sequence : 0;
    uchar headers[headersLength] = {};
    std::memcpy(headers, to.mac, 6);
    std::memcpy(headers + 6, from.mac, 6);
    qToBigEndian<quint16>(0x0800, headers + 12);

    uchar* ip = headers + 14;
    ip[0] = 0x45;
    qToBigEndian<quint16>(ipLength, ip + 2);
    qToBigEndian<quint16>(from.identification++, ip + 4);
    qToBigEndian<quint16>(0x4000, ip + 6);
    ip[8] = 64;
    ip[9] = 6;
    qToBigEndian<quint32>(from.endpoint.address, ip + 12);
    qToBigEndian<quint32>(to.endpoint.address, ip + 16);
    // Comes after the other IP fields are set and while the checksum's own bytes are still zero,
    // as the sum covers both.
    qToBigEndian<quint16>(checksum(sum(ip, 20)), ip + 10);

    uchar* tcp = ip + 20;
    qToBigEndian<quint16>(from.endpoint.port, tcp);
    qToBigEndian<quint16>(to.endpoint.port, tcp + 2);
    qToBigEndian<quint32>(from.sequence, tcp + 4);
    qToBigEndian<quint32>(acknowledgement, tcp + 8);
    tcp[12] = 5 << 4;
    tcp[13] = flags;
    qToBigEndian<quint16>(window, tcp + 14);
    // The TCP checksum also covers the addresses, the protocol and the TCP length, which are
    // summed here but not written as a header.
    const quint64 pseudoHeader = quint64(from.endpoint.address >> 16) +
                                 (from.endpoint.address & 0xFFFF) + (to.endpoint.address >> 16) +
                                 (to.endpoint.address & 0xFFFF) + 6 + quint64(ipLength - 20);
    const quint64 tcpSum = sum(reinterpret_cast<const uchar*>(payload.data()), payload.size(),
                               sum(tcp, 20, pseudoHeader));
    qToBigEndian<quint16>(checksum(tcpSum), tcp + 16);

    // Advanced only once the header holds the old value, the number of this segment's first byte.
    from.sequence += quint32(payload.size()) + (flags & (synFlag | finFlag) ? 1 : 0);
    if (flags & ackFlag)
        to.acknowledged = to.sequence;

    // The block is laid out in place: it is the bulk of the work for small blocks.
    const qsizetype paddedFrame = padded(frameLength);
    // Four bytes for code and length, then the padded text.
    const qsizetype optionLength = comment.isEmpty() ? 0 : 4 + padded(comment.size());
    // Seven leading fields, frame, comment, end of options and the repeated length. A bare
    // acknowledgement takes 28 + 56 + 0 + 4 + 4 = 92 bytes.
    const qsizetype blockLength = 28 + paddedFrame + optionLength + 4 + 4;
    const qsizetype start = m_buffer.size();
    m_buffer.resize(start + blockLength);
    // Taken after the resize, which may move the buffer.
    char* out = m_buffer.data() + start;
    for (const quint32 field :
         {packetType, quint32(blockLength), quint32(0), quint32(quint64(time) >> 32),
          quint32(quint64(time)), quint32(frameLength), quint32(frameLength)})
        out = put(out, field);
    std::memcpy(out, headers, headersLength);
    if (!payload.isEmpty())
        std::memcpy(out + headersLength, payload.data(), size_t(payload.size()));
    // resize leaves new bytes uninitialized, so the padding must be cleared.
    std::memset(out + frameLength, 0, size_t(paddedFrame - frameLength));
    out += paddedFrame;
    if (!comment.isEmpty()) {
        // Written little-endian, the low half comes first: code, then length.
        out = put(out, quint32(commentOption) | quint32(comment.size()) << 16);
        std::memcpy(out, comment.data(), size_t(comment.size()));
        std::memset(out + comment.size(), 0, size_t(padded(comment.size()) - comment.size()));
        out += padded(comment.size());
    }
    out = put(out, quint32(0));
    put(out, quint32(blockLength));
    ++m_frames;
    if (m_buffer.size() >= flushSize)
        flush();
}

// The 12 bytes are the type and the length at both ends. The body must already be a multiple of
// four long.
void PanelCapture::block(quint32 type, QByteArrayView body)
{
    const quint32 length = quint32(body.size() + 12);
    append(m_buffer, type);
    append(m_buffer, length);
    m_buffer.append(body);
    append(m_buffer, length);
}

// A failure sticks: later calls write nothing more and return false. The buffer is emptied even
// then, so it cannot grow without end.
bool PanelCapture::flush()
{
    if (!m_failed && !m_buffer.isEmpty())
        m_failed = m_out.write(m_buffer) != m_buffer.size();
    m_buffer.resize(0);
    return !m_failed;
}
