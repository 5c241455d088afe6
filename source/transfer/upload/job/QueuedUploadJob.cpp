#include "QueuedUploadJob.h"

#include <algorithm>

namespace ferrow {

std::optional<Error> QueuedUploadJob::error() const
{
    std::lock_guard lock(m_errorMutex);
    return m_error;
}

void QueuedUploadJob::setState(const TransferState *state)
{
    const TransferState *previous = m_state.exchange(state);
    Q_EMIT stateChanged(previous, state);
}

void QueuedUploadJob::setError(const std::optional<Error> &error)
{
    std::lock_guard lock(m_errorMutex);
    m_error = error;
}

void QueuedUploadJob::setProgress(quint64 total, quint64 completed, bool force)
{
    m_progressTotal = total;
    m_progressCompleted = completed;
    const quint64 step = std::max<quint64>(total / 1000, 1);
    const quint64 moved = completed > m_progressReported ? completed - m_progressReported : m_progressReported - completed;
    if (force || moved >= step || completed == total) {
        m_progressReported = completed;
        Q_EMIT progressChanged(TransferProgress{total, completed}.fractionCompleted());
    }
}

void QueuedUploadJob::setTotals(quint64 bytes, quint64 bytesExpected, quint64 counts, quint64 countsExpected)
{
    m_totalBytes = bytes;
    m_totalBytesExpected = bytesExpected;
    m_totalCounts = counts;
    m_totalCountsExpected = countsExpected;
    Q_EMIT totalsChanged();
}

} // namespace ferrow
