#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QIODevice>

// Writes the panel link as one TCP connection in a pcapng capture: the bridge's side sends
// what the clients said, the panel's side what the panel said. Frames are Ethernet, IPv4 and
// TCP with valid checksums; sequence numbers run on without a gap, so that the streams
// reassemble byte for byte, and each side acknowledges the other often enough that no window
// ever fills. Time stamps are in nanoseconds since the epoch.
class PanelCapture {
public:
    struct Endpoint {
        quint32 address = 0;
        quint16 port = 0;
    };

    // The largest TCP payload an IPv4 packet can carry.
    static constexpr qsizetype MaxPayload = 65535 - 20 - 20;

    PanelCapture(QIODevice& out, Endpoint bridge, Endpoint panel);

    // The section header, with the comment and the writing program, and the interface.
    void begin(const QByteArray& comment, const QByteArray& application);
    // The three-way handshake.
    void open(qint64 time);
    // One segment of at most MaxPayload bytes; the comment goes with its frame.
    void send(bool toPanel, QByteArrayView payload, qint64 time, QByteArrayView comment = {});
    // Both sides' end of stream.
    void close(qint64 time);
    // Hands what is buffered to the device; false when it could not take it all.
    bool flush();
    qint64 frames() const { return m_frames; }

private:
    struct Side {
        Endpoint endpoint;
        quint8 mac[6];
        quint32 sequence;
        // The highest sequence number the other side has acknowledged.
        quint32 acknowledged;
        quint16 identification = 0;
    };

    void segment(Side& from, Side& to, quint8 flags, QByteArrayView payload, qint64 time,
                 QByteArrayView comment);
    void block(quint32 type, QByteArrayView body);

    QIODevice& m_out;
    QByteArray m_buffer;
    bool m_failed = false;
    Side m_bridge;
    Side m_panel;
    qint64 m_frames = 0;
};
