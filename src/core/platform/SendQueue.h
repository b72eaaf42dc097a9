#pragma once

// The bytes of one connection that the kernel has not taken yet, in order. Small appends are
// copied into shared chunks; a large block given whole is kept by reference, so that a block
// queued for many connections is held once. Sending takes from the front as far as the
// kernel accepts.

#include "platform/SocketOs.h"

#include <QByteArray>
#include <deque>

class SendQueue {
public:
    bool isEmpty() const { return m_size == 0; }
    qint64 size() const { return m_size; }
    void append(const char* data, qint64 count);
    // Appends block from offset on.
    void append(const QByteArray& block, qint64 offset);
    // Sends from the front until the kernel would block; returns the bytes sent, or -1 with
    // error set when the connection failed.
    qint64 sendTo(socketos::Handle handle, int& error);
    void clear();

private:
    std::deque<QByteArray> m_chunks;
    qint64 m_frontOffset = 0;
    qint64 m_size = 0;
    // Whether the last chunk is the queue's own copy, which small appends may extend.
    bool m_backIsCopy = false;
};
