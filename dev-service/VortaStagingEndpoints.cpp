/*
 * Answers a staging request with its path at once and leaves the copying to one worker thread. The
 * GET handler checks the user and the file, makes up a path and queues a job; run() takes the jobs
 * in order, and stage() generates the content if need be, copies it into the transfer server and
 * pushes the outcome to the caller. Request threads and the worker share the queue, the stop flag
 * and the event controls under the Stager's mutex, while the content store has a mutex of its own.
 * The routes and the stop hook share ownership of the Stager.
 */
#include "VortaStagingEndpoints.h"

#include "ContentStore.h"
#include "DevService.h"
#include "GeneratedContent.h"
#include "HttpJson.h"

#include <QRandomGenerator>

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace ferrow::dev {

namespace {

using httplib::Request;
using httplib::Response;

QString stagingName()
{
    // Padded to 16 hex digits, so every name has the same length: the value 255 gives
    // "stage-00000000000000ff".
    return QStringLiteral("stage-%1").arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
}

// How the enable events of later stagings go out.
struct EventControls
{
    // Holds back the event only; the copy is still made.
    bool withhold = false;
    QString jid;   // empty: the staged item's
    QString error; // added to a successful staging's event
    std::chrono::milliseconds delay{50};
};

// The copies into the transfer server, one after the other on a thread of their own, so that no
// request waits for one. The thread starts with the first copy and ends when the service stops.
class Stager
{
public:
    struct Job
    {
        QString login;
        QString itemID;
        QString user;
        QString path;
    };

    Stager(DevService &service, std::shared_ptr<ContentStore> store) : m_service(service), m_store(std::move(store)) {}
    ~Stager() { stop(); }

    void setControls(EventControls controls)
    {
        std::lock_guard lock(m_mutex);
        m_controls = std::move(controls);
    }

    void enqueue(Job job)
    {
        std::lock_guard lock(m_mutex);
        // Not joinable means that no job came yet or that stop() has joined the thread. The flag
        // must be cleared then, or the new run() would return at once.
        if (!m_thread.joinable()) {
            m_stopping = false;
            m_thread = std::thread([this] { run(); });
        }
        m_jobs.push_back(std::move(job));
        m_condition.notify_one();
    }

    // Drops what is queued, ends the copy under way at its next piece and joins the thread.
    void stop()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
            m_jobs.clear();
        }
        // The lock is released by now: run() and stopping() need the mutex to see the flag, so
        // joining while holding it would deadlock.
        m_condition.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    void run()
    {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(m_mutex);
                // The predicate also catches a job queued or a stop asked for while stage() was
                // running, when nobody was waiting for the notification.
                m_condition.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
                if (m_stopping)
                    return;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            stage(job);
        }
    }

    bool stopping()
    {
        std::lock_guard lock(m_mutex);
        return m_stopping;
    }

    void stage(const Job &job)
    {
        std::optional<ContentStore::PendingContent> pending;
        {
            std::lock_guard lock(m_store->mutex);
            pending = m_store->pendingContentOf(job.itemID);
        }
        // A large generated file is made without holding the store: other requests go on.
        if (pending && !GeneratedContent::writeRandomFile(pending->path, pending->size, pending->seed, [this] { return stopping(); }))
            return;
        QString content;
        {
            std::lock_guard lock(m_store->mutex);
            content = m_store->contentPathOf(job.itemID);
        }
        QString error;
        // An empty path skips putObject() and leaves error empty, which becomes "no content"; so
        // does a failed copy that gives no reason.
        if (content.isEmpty() || !m_service.transferPeer().putObject(job.user, job.path, content, &error))
            error = error.isEmpty() ? QStringLiteral("no content") : error;
        if (stopping())
            return;

        // Read after the copy, so controls posted while it runs still apply to this event.
        EventControls controls;
        {
            std::lock_guard lock(m_mutex);
            controls = m_controls;
        }
        if (controls.withhold)
            return;
        // A real failure takes precedence over the error set by the controls.
        if (error.isEmpty())
            error = controls.error;
        const auto account = m_service.state().user(job.login);
        const QJsonObject event{{QStringLiteral("action"), QStringLiteral("enable_download")},
                                {QStringLiteral("account_id"), account ? account->value(QStringLiteral("account_id")).toInteger() : 0},
                                {QStringLiteral("jid"), controls.jid.isEmpty() ? job.itemID : controls.jid},
                                {QStringLiteral("error"), error}};
        m_service.push().pushToUserLater(job.login, QStringLiteral("vorta/enable_download"), event, controls.delay);
    }

    DevService &m_service;
    const std::shared_ptr<ContentStore> m_store;
    std::mutex m_mutex;
    std::condition_variable m_condition;
    std::deque<Job> m_jobs;
    std::thread m_thread;
    bool m_stopping = false;
    EventControls m_controls;
};

} // namespace

void VortaStagingEndpoints::install(DevService &service, const std::shared_ptr<ContentStore> &store)
{
    // The Stager keeps a plain reference to service, which must therefore outlive it.
    auto stager = std::make_shared<Stager>(service, store);
    service.addStopHook([stager] { stager->stop(); });

    service.post("/dev/vorta/enable_event", [stager](const Request &request, Response &response) {
        const QJsonObject body = http::jsonBody(request);
        // Each post replaces all the controls: an empty object brings back the defaults, with the
        // event sent after 50 ms.
        EventControls controls;
        controls.withhold = body.value(QStringLiteral("withhold")).toBool();
        controls.jid = body.value(QStringLiteral("jid")).toString();
        controls.error = body.value(QStringLiteral("error")).toString();
        controls.delay = std::chrono::milliseconds(body.value(QStringLiteral("delay_ms")).toInteger(50));
        stager->setControls(std::move(controls));
        http::sendJson(response, 200, QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")}});
    });

    service.get("/vorta/download_path/([^/]+)", ContentStore::authorized(store, [&service, stager](ContentStore &store, const QString &login,
                                                                                               const Request &request, Response &response) {
        const QString user = http::query(request).queryItemValue(QStringLiteral("user"), QUrl::FullyDecoded);
        if (user.isEmpty()) {
            http::sendTypedError(response, 400, QStringLiteral("invalid_parameter"), QStringLiteral("user is required."));
            return;
        }
        // Only into the caller's own large-file area.
        const QJsonObject account = service.state().value(QStringLiteral("vorta_accounts")).toObject().value(login).toObject();
        // A login without a large-file account yields an empty string here, which never equals the
        // non-empty user, so it gets the 403 too.
        if (account.value(QStringLiteral("user")).toString() != user) {
            http::sendTypedError(response, 403, QStringLiteral("forbidden_403"), QStringLiteral("The user is not the caller's large-file user."));
            return;
        }
        const auto id = store.downloadableFile(http::pathArgument(request, 1), login, response);
        if (!id)
            return;
        const QString name = store.item(*id)->record.value(QStringLiteral("name")).toString();
        // One arg() call fills all three places in a single pass, so a "%2" inside the user's name
        // is left as it is.
        const QString path = QStringLiteral("/vorta/%1/%2/%3").arg(user, *id, stagingName());
        stager->enqueue({login, *id, user, path});
        http::sendJson(response, 200, QJsonObject{{QStringLiteral("path"), path}, {QStringLiteral("name"), name}});
    }));
}

} // namespace ferrow::dev
