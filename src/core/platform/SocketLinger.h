#pragma once

// What is left of a connection the bridge has closed: it still sends the bytes that were
// queued for the peer, for as long as the peer keeps taking them, then ends the stream and
// waits a while for the peer to end its own, so that the kernel does not reset the connection
// and drop bytes the peer has not read yet. A peer that takes nothing for the stall time is
// given up, and what it did not get is reported. It raises no events.

#include "platform/DrainWatch.h"
#include "platform/SendQueue.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <functional>

struct FlowLimits;

class SocketLinger : public QObject {
    Q_OBJECT
public:
    // Takes over handle, the unsent bytes in queue (which is left empty) and what drain knows
    // of the bytes already handed to the kernel. reportUndelivered is called once, with the
    // bytes the peer did not get, when the peer is given up.
    static void start(socketos::Handle handle, SendQueue& queue, const DrainWatch& drain,
                      const FlowLimits& limits, std::function<void(qint64)> reportUndelivered);
    // Lingering connections started on this thread from now on belong to owner, and end with
    // it; without one (nullptr), to the application object, which lives on the main thread.
    static void setOwnerOnThisThread(QObject* owner);
    // How many of owner's lingering connections still have bytes on their way to their peer.
    static int stillDelivering(const QObject* owner);
    // Ends every lingering connection of owner at once, for a program that must end now:
    // those whose peer has not got everything are given up and report what it did not get.
    static void endAll(QObject* owner);

private:
    SocketLinger(socketos::Handle handle, SendQueue& queue, const DrainWatch& drain,
                 const FlowLimits& limits, std::function<void(qint64)> reportUndelivered);
    ~SocketLinger() override;
    void writeReady();
    void readReady();
    void checkProgress();
    void endStream();
    void finish();
    void giveUp();
    bool delivering() const;

    socketos::Handle m_handle;
    SendQueue m_queue;
    DrainWatch m_drain;
    std::chrono::milliseconds m_stallTime;
    std::chrono::milliseconds m_lingerTime;
    std::function<void(qint64)> m_reportUndelivered;
    QSocketNotifier m_readNotifier;
    QSocketNotifier m_writeNotifier;
    QTimer m_progressCheck;
    QTimer m_peerEndDeadline;
    bool m_streamEnded = false;
    bool m_peerEnded = false;
};
