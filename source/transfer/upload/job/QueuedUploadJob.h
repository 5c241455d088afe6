#pragma once

#include "transfer/upload/model/TransferJob.h"

#include <atomic>
#include <mutex>
#include <optional>

namespace ferrow {

// What the file and folder upload jobs publish in the same way: their state, error, progress and
// totals. The machine of the job sets them on its queue; anyone reads them from any thread.
class QueuedUploadJob : public UploadJob
{
    Q_OBJECT

public:
    const TransferState &state() const override { return *m_state.load(); }
    std::optional<Error> error() const override;
    bool isCancelled() const override { return m_cancelled.load(); }
    bool isFinished() const override { return isSuspended() || isTerminated(); }
    TransferProgress progress() const override { return TransferProgress{m_progressTotal.load(), m_progressCompleted.load()}; }
    quint64 totalBytes() const override { return m_totalBytes.load(); }
    quint64 totalBytesExpected() const override { return m_totalBytesExpected.load(); }
    quint64 totalCounts() const override { return m_totalCounts.load(); }
    quint64 totalCountsExpected() const override { return m_totalCountsExpected.load(); }

protected:
    explicit QueuedUploadJob(const TransferState &initial)
        : m_state(&initial)
    {
    }

    // On the job's queue.
    void setState(const TransferState *state);
    void setError(const std::optional<Error> &error);
    // progressChanged is sent in steps of a thousandth of the whole (a list shows no finer, and
    // more would only flood observers), and always when `force` or at the end.
    void setProgress(quint64 total, quint64 completed, bool force);
    void setTotals(quint64 bytes, quint64 bytesExpected, quint64 counts, quint64 countsExpected);

    std::atomic<const TransferState *> m_state;
    std::atomic<bool> m_cancelled{false};
    std::atomic<quint64> m_totalBytes{0};
    std::atomic<quint64> m_totalBytesExpected{0};
    std::atomic<quint64> m_totalCounts{0};
    std::atomic<quint64> m_totalCountsExpected{0};
    std::atomic<quint64> m_progressTotal{0};
    std::atomic<quint64> m_progressCompleted{0};

private:
    quint64 m_progressReported = 0; // completed units at the last progressChanged, on the queue
    mutable std::mutex m_errorMutex;
    std::optional<Error> m_error;
};

} // namespace ferrow
