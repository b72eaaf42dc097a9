#pragma once

// What is left of a connection the bridge has closed: it still sends the bytes that were
// queued for the peer, then ends the stream and waits for the peer to end its own, so that
// the kernel does not reset the connection and drop bytes the peer has not read yet. It
// raises no events and gives up after a bounded time.

#include "platform/SendQueue.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <chrono>

class SocketLinger : public QObject {
    Q_OBJECT
public:
    // Takes over handle and the unsent bytes in queue (which is left empty).
    static void start(socketos::Handle handle, SendQueue& queue, std::chrono::milliseconds limit);

private:
    SocketLinger(socketos::Handle handle, SendQueue& queue, std::chrono::milliseconds limit);
    ~SocketLinger() override;
    void writeReady();
    void readReady();
    void endStream();
    void finish();

    socketos::Handle m_handle;
    SendQueue m_queue;
    QSocketNotifier m_readNotifier;
    QSocketNotifier m_writeNotifier;
    QTimer m_deadline;
};
