#include "Sha1Pipeline.h"

#include <algorithm>

namespace ferrow {

Sha1Pipeline::Sha1Pipeline(Sha1Stream &digest, qsizetype pieceSize, int pieces)
    : m_digest(digest)
    , m_pieceSize(pieceSize)
{
    m_pieces.reserve(size_t(std::max(pieces, 1)));
    for (int i = 0; i < std::max(pieces, 1); ++i)
        m_pieces.emplace_back(pieceSize, Qt::Uninitialized);
    m_thread = std::thread([this] { run(); });
}

Sha1Pipeline::~Sha1Pipeline()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_queued.notify_one();
    m_thread.join();
}

char *Sha1Pipeline::piece()
{
    std::unique_lock lock(m_mutex);
    // The pieces handed over are the ones just before the next, in order: the next is free
    // unless all of them wait or are being digested.
    m_digested.wait(lock, [this] { return m_waiting.size() + (m_busy ? 1 : 0) < m_pieces.size(); });
    return m_pieces[m_next].data();
}

void Sha1Pipeline::add(qsizetype length)
{
    if (length <= 0)
        return;
    {
        const std::lock_guard lock(m_mutex);
        m_waiting.emplace_back(m_next, std::min(length, m_pieceSize));
        m_next = (m_next + 1) % m_pieces.size();
    }
    m_queued.notify_one();
}

void Sha1Pipeline::finish()
{
    std::unique_lock lock(m_mutex);
    m_digested.wait(lock, [this] { return m_waiting.empty() && !m_busy; });
}

void Sha1Pipeline::run()
{
    for (;;) {
        std::pair<size_t, qsizetype> next;
        {
            std::unique_lock lock(m_mutex);
            m_queued.wait(lock, [this] { return m_stopping || !m_waiting.empty(); });
            if (m_stopping)
                return;
            next = m_waiting.front();
            m_waiting.pop_front();
            m_busy = true;
        }
        m_digest.addData(m_pieces[next.first].constData(), next.second);
        {
            const std::lock_guard lock(m_mutex);
            m_busy = false;
        }
        m_digested.notify_all();
    }
}

} // namespace ferrow
