#include "KVTHTTPSession.h"

#include "KVTHTTPError.h"
#include "KVTHTTPNetworkThread.h"

#include "core/Dispatch.h"

#include <QFile>
#include <QNetworkReply>

#include <set>

// A task's life in its session: queued, started within the connection limit per host on the
// thread that carries it, cancelled, finished and handed to its completion queue.

namespace kvt {

using ferrow::Error;

namespace {

QString hostKey(const QUrl &url)
{
    return url.scheme() + QLatin1Char(':') + url.host() + QLatin1Char(':') + QString::number(url.port(-1));
}

} // namespace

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
    if (self)
        session->cancel(self);
}

std::shared_ptr<KVTHTTPTask> KVTHTTPSession::enqueue(std::shared_ptr<KVTHTTPTask> task)
{
    task->m_session = weak_from_this();
    task->m_hostKey = hostKey(task->m_url);
    // Replies are read on the network thread; a completion without a queue of its own still
    // runs on the main thread, where it always ran.
    if (!task->m_options.completionQueue && m_worker->onNetworkThread)
        task->m_options.completionQueue = [](std::function<void()> fn) { ferrow::dispatchMain(std::move(fn)); };
    // A thread that carries its own requests sends this one on its own connections.
    if (task->m_kind == KVTHTTPTask::Kind::Data)
        task->m_home = localPool(true);
    const bool carried = task->m_home != nullptr;
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(task);
    }
    // A request made on the network thread itself (from a completion that runs there, to send
    // the next request as soon as an answer is in) starts there and then: there is nothing to
    // hand over, and the queue would only hold it up behind whatever else the thread has to do.
    // So does one that its own thread carries.
    if (carried || isOnNetworkThread()) {
        pump();
        return task;
    }
    // Queued work holds the session weakly: releasing the session never waits for its thread's
    // event loop, and dropping queued work never releases a session.
    onSessionThread([weak = weak_from_this()] {
        if (const auto self = weak.lock())
            self->pump();
    });
    return task;
}

std::vector<std::shared_ptr<KVTHTTPTask>> KVTHTTPSession::tasks() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::shared_ptr<KVTHTTPTask>> result;
    for (const auto &task : m_tasks) {
        std::lock_guard taskLock(task->m_mutex);
        if (!task->m_finished && !task->m_cancelled)
            result.push_back(task);
    }
    return result;
}

void KVTHTTPSession::cancelAllTasks()
{
    for (const auto &task : tasks())
        cancel(task);
}

void KVTHTTPSession::cancel(const std::shared_ptr<KVTHTTPTask> &task)
{
    {
        std::lock_guard lock(task->m_mutex);
        if (task->m_finished || task->m_cancelled)
            return;
        task->m_cancelled = true;
    }
    // Always later, on the thread that carries the task: a cancel from inside a completion must
    // not run the cancelled task's completion in the middle of the caller's code.
    onTaskThread(task, [weak = weak_from_this(), task] {
        const std::shared_ptr<KVTHTTPSession> self = weak.lock();
        if (!self || self->isReleased()) {
            // Released since: nothing runs the task any more, but its cancellation is owed.
            std::optional<Error> error = KVTHTTPError::cancellationError(task->url());
            if (task->markFinished(error))
                KVTHTTPTask::deliver(task, QByteArray(), error);
            return;
        }
        bool started = false;
        QNetworkReply *reply = nullptr;
        KVTHTTPExchange *exchange = nullptr;
        KVTHTTPConnectionPool *home = nullptr;
        {
            std::lock_guard lock(task->m_mutex);
            if (task->m_finished)
                return;
            started = task->m_started;
            reply = task->m_reply;
            exchange = std::exchange(task->m_exchange, nullptr);
            home = task->m_home;
        }
        if (exchange) {
            if (home)
                home->abort(exchange);
            else if (KVTHTTPSessionWorker *worker = self->worker(); worker && worker->existingPool())
                worker->existingPool()->abort(exchange);
            self->finish(task, QByteArray(), KVTHTTPError::cancellationError(task->url()));
        } else if (!started) {
            self->finish(task, QByteArray(), KVTHTTPError::cancellationError(task->url()));
        } else if (reply) {
            reply->abort();
        }
    });
}

void KVTHTTPSession::pump()
{
    // Tasks start on the thread that carries them: the session's, or the one that made them
    // when it carries its own; the others are woken for theirs.
    KVTHTTPConnectionPool *here = localPool(false);
    const bool sessionThread = !m_worker->onNetworkThread || isOnNetworkThread();
    std::vector<std::shared_ptr<KVTHTTPTask>> toStart;
    std::set<KVTHTTPConnectionPool *> elsewhere;
    bool onNetwork = false;
    {
        std::lock_guard lock(m_mutex);
        const int limit = m_configuration.maximumConnectionsPerHost;
        for (const auto &task : m_tasks) {
            std::lock_guard taskLock(task->m_mutex);
            if (task->m_started || task->m_finished || task->m_cancelled)
                continue;
            int &running = m_running[task->m_hostKey];
            if (running >= limit)
                continue;
            if (task->m_home ? task->m_home != here : !sessionThread) {
                if (task->m_home)
                    elsewhere.insert(task->m_home);
                else
                    onNetwork = true;
                continue;
            }
            ++running;
            task->m_started = true;
            toStart.push_back(task);
        }
    }
    for (const auto &task : toStart)
        start(task);
    const auto pumpThere = [weak = weak_from_this()] {
        if (const auto self = weak.lock())
            self->pump();
    };
    if (onNetwork)
        onSessionThread(pumpThere);
    for (KVTHTTPConnectionPool *home : elsewhere)
        onPoolThread(home, pumpThere);
}

void KVTHTTPSession::start(const std::shared_ptr<KVTHTTPTask> &task)
{
    KVTHTTPSessionWorker *worker = this->worker();
    if (!worker)
        return; // released meanwhile: its tasks are abandoned
    if (task->m_kind == KVTHTTPTask::Kind::Data && startKept(task, task->m_url, task->m_method, task->m_body))
        return;
    sendGenerally(task, task->m_method, task->m_body);
}

void KVTHTTPSession::finish(const std::shared_ptr<KVTHTTPTask> &task, const QByteArray &body,
                            std::optional<Error> error)
{
    bool wasStarted = false;
    if (!task->markFinished(error, &wasStarted))
        return;
    {
        std::lock_guard lock(m_mutex);
        std::erase(m_tasks, task);
        if (wasStarted)
            --m_running[task->m_hostKey];
    }
    pump();
    KVTHTTPTask::deliver(task, body, error);
}

} // namespace kvt
