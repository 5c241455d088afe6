#include "downloader/model/job/DownloadQueue.h"

#include <algorithm>

namespace ferrow {

DownloadQueue &DownloadQueue::shared()
{
    // Never destroyed: its jobs may still report while the program ends.
    static DownloadQueue *queue = new DownloadQueue;
    return *queue;
}

void DownloadQueue::removeCompletedJobs()
{
    std::erase_if(m_queue, [](const auto &job) { return job->state() == DownloadJobState::completed; });
}

DownloadQueue::Jobs DownloadQueue::waitingJobs(const std::optional<QString> &excludingID) const
{
    Jobs waiting;
    for (const auto &job : m_queue) {
        const DownloadJobState state = job->state();
        if (state != DownloadJobState::initial && state != DownloadJobState::suspended)
            continue;
        if (excludingID && job->ID() == *excludingID)
            continue;
        waiting.push_back(job);
    }
    return waiting;
}

std::shared_ptr<DownloadJob> DownloadQueue::current() const
{
    return m_queue.empty() ? nullptr : m_queue.front();
}

void DownloadQueue::rotate()
{
    if (m_queue.size() > 1)
        std::rotate(m_queue.begin(), m_queue.begin() + 1, m_queue.end());
}

} // namespace ferrow
