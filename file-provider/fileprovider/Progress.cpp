#include "Progress.h"

#include <algorithm>

namespace ferrow::fileprovider {

std::shared_ptr<Progress> Progress::make(qint64 totalUnitCount)
{
    return std::shared_ptr<Progress>(new Progress(totalUnitCount));
}

Progress::Progress(qint64 totalUnitCount)
    : m_total(totalUnitCount)
{
}

qint64 Progress::totalUnitCount() const
{
    std::lock_guard lock(m_mutex);
    return m_total;
}

void Progress::setTotalUnitCount(qint64 count)
{
    std::lock_guard lock(m_mutex);
    m_total = count;
}

qint64 Progress::completedUnitCount() const
{
    std::lock_guard lock(m_mutex);
    return m_completed;
}

void Progress::setCompletedUnitCount(qint64 count)
{
    std::lock_guard lock(m_mutex);
    m_completed = count;
}

double Progress::fractionCompleted() const
{
    return fraction(false);
}

void Progress::setConfirmedUnitCount(qint64 count)
{
    std::lock_guard lock(m_mutex);
    m_confirmed = count;
}

double Progress::fractionConfirmed() const
{
    return fraction(true);
}

double Progress::fraction(bool confirmed) const
{
    std::vector<Child> children;
    qint64 total = 0;
    double done = 0;
    {
        std::lock_guard lock(m_mutex);
        if (m_total <= 0)
            return 0.0;
        total = m_total;
        done = double(confirmed ? std::min(m_confirmed, m_completed) : m_completed);
        children = m_children;
    }
    for (const Child &child : children)
        done += child.progress->fraction(confirmed) * double(child.pendingUnitCount);
    return std::clamp(done / double(total), 0.0, 1.0);
}

bool Progress::isFinished() const
{
    std::lock_guard lock(m_mutex);
    return m_total >= 0 && m_completed >= m_total;
}

void Progress::addChild(const std::shared_ptr<Progress> &child, qint64 pendingUnitCount)
{
    if (!child || child.get() == this)
        return;
    bool cancelled = false;
    {
        std::lock_guard lock(m_mutex);
        m_children.push_back({child, pendingUnitCount});
        cancelled = m_cancelled;
    }
    if (cancelled)
        child->cancel();
}

bool Progress::isCancelled() const
{
    std::lock_guard lock(m_mutex);
    return m_cancelled;
}

void Progress::cancel()
{
    std::function<void()> handler;
    std::vector<Child> children;
    {
        std::lock_guard lock(m_mutex);
        if (m_cancelled)
            return;
        m_cancelled = true;
        handler = std::exchange(m_cancellationHandler, nullptr);
        children = m_children;
    }
    if (handler)
        handler();
    for (const Child &child : children)
        child.progress->cancel();
}

void Progress::setCancellationHandler(std::function<void()> handler)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_cancelled) {
            m_cancellationHandler = std::move(handler);
            return;
        }
    }
    if (handler)
        handler();
}

} // namespace ferrow::fileprovider
