#include "PipelinedFileWriter.h"

#include "BufferedFileWriter.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ferrow::dev {

PipelinedFileWriter::PipelinedFileWriter(int fd, Crc32c &check)
    : m_fd(fd)
    , m_check(check)
    , m_slots(SlotCount)
{
    for (Slot &slot : m_slots)
        slot.bytes.resize(SlotSize);
    m_thread = std::thread([this] { run(); });
}

PipelinedFileWriter::~PipelinedFileWriter()
{
    finish();
    if (m_fd >= 0)
        ::close(m_fd);
}

std::pair<char *, size_t> PipelinedFileWriter::space()
{
    Slot &slot = m_slots[m_filling];
    return {slot.bytes.data() + slot.used, slot.bytes.size() - slot.used};
}

bool PipelinedFileWriter::accept(const char *data, size_t length)
{
    while (length > 0) {
        Slot &slot = m_slots[m_filling];
        char *end = slot.bytes.data() + slot.used;
        const size_t taken = std::min(length, slot.bytes.size() - slot.used);
        if (data != end)
            std::memcpy(end, data, taken);
        slot.used += taken;
        data += taken;
        length -= taken;
        if (slot.used == slot.bytes.size())
            hand(slot);
    }
    std::lock_guard lock(m_mutex);
    return !m_failed;
}

void PipelinedFileWriter::hand(Slot &slot)
{
    std::unique_lock lock(m_mutex);
    slot.full = true;
    m_changed.notify_all();
    m_filling = (m_filling + 1) % m_slots.size();
    // The next slot is free once the thread has written it.
    m_changed.wait(lock, [this] { return !m_slots[m_filling].full; });
}

bool PipelinedFileWriter::finish()
{
    {
        std::unique_lock lock(m_mutex);
        if (m_finished)
            return !m_failed;
    }
    Slot &last = m_slots[m_filling];
    if (last.used > 0)
        hand(last);
    {
        std::lock_guard lock(m_mutex);
        m_ending = true;
        m_finished = true;
    }
    m_changed.notify_all();
    m_thread.join();
    std::lock_guard lock(m_mutex);
    return !m_failed;
}

void PipelinedFileWriter::run()
{
    for (;;) {
        Slot *slot = nullptr;
        bool failed = false;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return m_slots[m_next].full || m_ending; });
            if (!m_slots[m_next].full)
                return;
            slot = &m_slots[m_next];
            // After a failure the rest is only drained, so the reader never waits for ever.
            failed = m_failed;
        }
        // Checked and written a piece at a time, while the piece is still in the cache: one pass
        // over the whole slot, then another, is markedly slower.
        for (size_t at = 0; !failed && at < slot->used; at += PieceSize) {
            const size_t length = std::min(PieceSize, slot->used - at);
            m_check.add(slot->bytes.data() + at, length);
            failed = !BufferedFileWriter::writeAll(m_fd, slot->bytes.data() + at, length);
        }
        std::lock_guard lock(m_mutex);
        m_failed = m_failed || failed;
        slot->used = 0;
        slot->full = false;
        m_next = (m_next + 1) % m_slots.size();
        m_changed.notify_all();
    }
}

} // namespace ferrow::dev
