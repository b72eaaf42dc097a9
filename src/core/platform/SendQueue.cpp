#include "platform/SendQueue.h"

namespace {
// Small appends share a chunk so that a trickle of tiny blocks does not become a long list.
constexpr qint64 chunkSize = 64 * 1024;
} // namespace

void SendQueue::append(const char* data, qint64 count)
{
    if (count <= 0)
        return;
    if (!m_chunks.empty() && m_chunks.back().size() + count <= chunkSize)
        m_chunks.back().append(data, count);
    else
        m_chunks.emplace_back(data, count);
    m_size += count;
}

qint64 SendQueue::sendTo(socketos::Handle handle, int& error)
{
    qint64 total = 0;
    while (!m_chunks.empty()) {
        const QByteArray& front = m_chunks.front();
        const qint64 remaining = front.size() - m_frontOffset;
        const qint64 sent =
            socketos::send(handle, front.constData() + m_frontOffset, remaining, error);
        if (sent < 0)
            return socketos::isWouldBlock(error) ? total : -1;
        total += sent;
        m_size -= sent;
        if (sent < remaining) {
            m_frontOffset += sent;
            break;
        }
        m_chunks.pop_front();
        m_frontOffset = 0;
    }
    return total;
}

void SendQueue::clear()
{
    m_chunks.clear();
    m_frontOffset = 0;
    m_size = 0;
}
