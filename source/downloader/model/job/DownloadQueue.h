#pragma once

#include "downloader/model/job/DownloadJob.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace ferrow {

// The jobs of the download list, in list order; the first is the list's current job. The queue
// keeps its jobs alive. Main thread only.
class DownloadQueue
{
public:
    using Jobs = std::vector<std::shared_ptr<DownloadJob>>;

    // The program's queue, made on first use and kept for the run.
    static DownloadQueue &shared();

    Jobs &queue() { return m_queue; }
    const Jobs &queue() const { return m_queue; }

    // Removes every completed job; the others keep their order.
    void removeCompletedJobs();
    // The jobs, in queue order, that wait to run (initial or suspended), less the one whose
    // identifier is `excludingID`.
    Jobs waitingJobs(const std::optional<QString> &excludingID = std::nullopt) const;

    // The first job, or none.
    std::shared_ptr<DownloadJob> current() const;
    // Moves the first job to the end.
    void rotate();

private:
    Jobs m_queue;
};

} // namespace ferrow
