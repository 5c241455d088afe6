#include "FanOutPipeline.h"

#include <algorithm>
#include <cstring>

namespace ferrow::dev {

FanOutPipeline::FanOutPipeline(std::vector<Stage> stages, size_t slotSize, size_t slotCount)
    : m_stages(std::move(stages))
    , m_slotSize(slotSize)
    , m_slots(slotCount)
{
    for (Slot &slot : m_slots)
        slot.bytes.reset(new char[m_slotSize]);
    m_threads.reserve(m_stages.size());
    for (size_t stage = 0; stage < m_stages.size(); ++stage)
        m_threads.emplace_back([this, stage] { run(stage); });
}

FanOutPipeline::~FanOutPipeline()
{
    finish();
}

std::pair<char *, size_t> FanOutPipeline::space()
{
    Slot &slot = m_slots[m_filling];
    return {slot.bytes.get() + slot.used, m_slotSize - slot.used};
}

bool FanOutPipeline::accept(const char *data, size_t length)
{
    while (length > 0) {
        Slot &slot = m_slots[m_filling];
        char *end = slot.bytes.get() + slot.used;
        const size_t taken = std::min(length, m_slotSize - slot.used);
        if (data != end)
            std::memcpy(end, data, taken);
        slot.used += taken;
        data += taken;
        length -= taken;
        if (slot.used == m_slotSize)
            hand(slot);
    }
    std::lock_guard lock(m_mutex);
    return !m_failed;
}

void FanOutPipeline::hand(Slot &slot)
{
    std::unique_lock lock(m_mutex);
    slot.handedAs = ++m_handed;
    slot.pending = m_stages.size();
    m_changed.notify_all();
    m_filling = (m_filling + 1) % m_slots.size();
    m_changed.wait(lock, [this] { return m_slots[m_filling].pending == 0; });
    m_slots[m_filling].used = 0;
}

bool FanOutPipeline::finish()
{
    {
        std::lock_guard lock(m_mutex);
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
    for (std::thread &thread : m_threads)
        thread.join();
    std::lock_guard lock(m_mutex);
    return !m_failed;
}

void FanOutPipeline::run(size_t stage)
{
    for (size_t taken = 0;; ++taken) {
        Slot &slot = m_slots[taken % m_slots.size()];
        bool failed = false;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [&] { return slot.handedAs == taken + 1 || m_ending; });
            if (slot.handedAs != taken + 1)
                return;
            failed = m_failed;
        }
        if (!failed)
            failed = !m_stages[stage](slot.bytes.get(), slot.used);
        std::lock_guard lock(m_mutex);
        m_failed = m_failed || failed;
        if (--slot.pending == 0)
            m_changed.notify_all();
    }
}

} // namespace ferrow::dev
