#include "platform/SendQueue.h"

namespace {
// Small appends share a chunk so that a trickle of tiny blocks does not become a long list;
// the chunk stays small so that its unused room costs little per connection.
constexpr qint64 chunkSize = 4 * 1024;
} // namespace

void SendQueue::append(const char* data, qint64 count)
{
    if (count <= 0)
        return;
    if (m_backIsCopy && m_chunks.back().size() + count <= chunkSize) {
        m_chunks.back().append(data, count);
    } else {
        m_chunks.emplace_back(data, count);
        m_backIsCopy = true;
    }
    m_size += count;
}

void SendQueue::append(const QByteArray& block, qint64 offset)
{
    const qint64 count = block.size() - offset;
    // An offset is kept for the front chunk only.
    if (count < chunkSize || (offset > 0 && !isEmpty())) {
        append(block.constData() + offset, count);
        return;
    }
    if (isEmpty())
        m_frontOffset = offset;
    m_chunks.push_back(block);
    m_backIsCopy = false;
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
    if (m_chunks.empty())
        m_backIsCopy = false;
    return total;
}

void SendQueue::clear()
{
    m_chunks.clear();
    m_frontOffset = 0;
    m_size = 0;
    m_backIsCopy = false;
}
