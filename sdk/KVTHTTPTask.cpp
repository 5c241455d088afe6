/*
 * Settles how a request ends: a task is marked finished once, its completion is handed to the
 * chosen queue and let go, and a download that never got that far loses its file. markFinished
 * decides which error the task ends with, and deliver passes on the body and error it is given.
 * Cancelling goes through the session that lists the task, so a task whose session is gone ignores
 * it.
 */
#include "KVTHTTPTask.h"

#include "KVTHTTPError.h"
#include "KVTHTTPSession.h"

#include <QFile>

namespace kvt {

using ferrow::Error;

KVTHTTPTask::~KVTHTTPTask()
{
    // A download whose completion never ran (abandoned, or dropped with its queue) leaves no
    // partial file behind.
    if (!m_completionRan)
        discardDownloadFile();
}

void KVTHTTPTask::discardDownloadFile()
{
    if (!m_downloadFileCreated)
        return;
    QFile::remove(m_downloadPath);
    m_downloadFileCreated = false;
}

bool KVTHTTPTask::markFinished(std::optional<Error> &error, bool *wasStarted)
{
    std::lock_guard lock(m_mutex);
    if (m_finished)
        return false;
    m_finished = true;
    if (wasStarted)
        *wasStarted = m_started;
    if (m_cancelled && !(error && error->isCancellation()))
        error = KVTHTTPError::cancellationError(m_url);
    return true;
}

void KVTHTTPTask::deliver(const std::shared_ptr<KVTHTTPTask> &task, const QByteArray &body,
                          const std::optional<Error> &error)
{
    auto complete = [task, body, error] {
        Completion completion;
        {
            std::lock_guard lock(task->m_mutex);
            // Taken out under the lock but called after its release: a completion that asks the
            // task for statusCode() would otherwise block on the same mutex.
            completion.swap(task->m_complete);
            task->m_completionRan = true;
        }
        if (completion)
            completion(task, body, error);
    };
    if (task->m_options.completionQueue)
        task->m_options.completionQueue(std::move(complete));
    else
        complete();
}

int KVTHTTPTask::statusCode() const
{
    std::lock_guard lock(m_mutex);
    return m_statusCode;
}

bool KVTHTTPTask::isCancelled() const
{
    std::lock_guard lock(m_mutex);
    return m_cancelled;
}

void KVTHTTPTask::cancel()
{
    std::shared_ptr<KVTHTTPSession> session = m_session.lock();
    if (!session)
        return;
    // Find our own shared pointer in the session's list.
    std::shared_ptr<KVTHTTPTask> self;
    {
        std::lock_guard lock(session->m_mutex);
        for (const auto &task : session->m_tasks) {
            if (task.get() == this)
                self = task;
        }
    }
    // Called only once the session's mutex is free again; a task no longer in the list is left
    // alone.
    if (self)
        session->cancel(self);
}

} // namespace kvt
