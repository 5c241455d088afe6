#pragma once

#include "KVTHTTPConnectionPool.h"
#include "KVTHTTPTask.h"

#include "core/Error.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QNetworkRequest>
#include <QPair>
#include <QString>
#include <QUrl>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class QNetworkCookieJar;
class QNetworkReply;

namespace kvt {

class KVTHTTPSession;
class KVTHTTPSessionWorker;
struct KVTHTTPSessionWorkerSlot;
class KVTHTTPLocalPool;
struct KVTHTTPLocalPools;

using HTTPHeaders = QList<QPair<QByteArray, QByteArray>>;

// An HTTP session: a base URL, default headers, a request time-out, a TLS policy and a limit of
// connections per host, over one QNetworkAccessManager; its data requests go out on kept-alive
// connections of its own (KVTHTTPConnectionPool) unless a proxy is in the way. While an
// application lives, those live on the network thread, a thread the sessions share and that
// does nothing else: requests may be made from any thread, go there directly (none waits for the
// main thread) and are read there; completions then go to their queue, or to the main thread.
// A request made on the network thread itself (by a completion whose queue runs it there) starts
// before the call returns. A session made with no application does all of it on the thread that made it.
//
// Requests carry the bearer and the device headers, so a redirect is followed only within the
// request's own origin (scheme, host and port); a redirect anywhere else ends the task with
// KVTHTTPError::redirectError and nothing is sent there.
//
// Nothing queued on the network thread, nor the work running there, keeps the session: it is
// released on whichever thread lets go of its last handle (what create() answers), without
// waiting for any event loop. Its unfinished tasks are then
// abandoned (their completions are let go uncalled and a download's partial file is removed),
// except tasks cancelled before, whose completions still receive the cancellation error. The
// network objects follow on their own thread; the application's teardown deletes those left
// and ends the network thread.
class KVTHTTPSession : public std::enable_shared_from_this<KVTHTTPSession>
{
public:
    struct Configuration
    {
        QUrl baseURL;
        HTTPHeaders defaultHeaders;
        double timeoutInterval = 60.0;
        bool allowInvalidCertificates = false;
        bool acceptsJSONFragments = false;
        int maximumConnectionsPerHost = 6;
    };

    using DataCompletion =
        std::function<void(const std::shared_ptr<KVTHTTPTask> &, const QJsonValue &body, const std::optional<ferrow::Error> &)>;
    using DownloadCompletion = std::function<void(const std::shared_ptr<KVTHTTPTask> &, const std::optional<ferrow::Error> &)>;
    // The body as it came (images and other non-JSON answers); a status outside 2xx is an error.
    using BytesCompletion =
        std::function<void(const std::shared_ptr<KVTHTTPTask> &, const QByteArray &body, const std::optional<ferrow::Error> &)>;
    // Headers computed for each request when it is made (the bearer and the device headers).
    using HeaderProvider = std::function<HTTPHeaders()>;

    static std::shared_ptr<KVTHTTPSession> create(Configuration configuration);

    // From now on the data requests that the calling thread makes go out on connections of that
    // thread, and their answers are read there, until `context` (an object of the calling
    // thread, such as a serial queue's context) is destroyed; the connections go with it, and
    // requests still in flight on them end with the cancellation error. For a thread that runs
    // an event loop and never waits for the answer of a request it made: the answer is read by
    // that event loop.
    static void carryRequestsOn(QObject *context);
    ~KVTHTTPSession();
    KVTHTTPSession(const KVTHTTPSession &) = delete;
    KVTHTTPSession &operator=(const KVTHTTPSession &) = delete;

    QUrl baseURL() const;
    double timeoutInterval() const;
    HTTPHeaders defaultHeaders() const;
    void setHeaderProvider(HeaderProvider provider);
    int maximumConnectionsPerHost() const;
    void setMaximumConnectionsPerHost(int limit);

    // GET and DELETE send the parameters in the query, the other methods as a JSON body.
    std::shared_ptr<KVTHTTPTask> dataTask(const QByteArray &method, const QString &path,
                                          const std::optional<QJsonObject> &parameters,
                                          const KVTHTTPRequestOptions &options, DataCompletion completion);
    // A GET whose answer is not JSON; the parameters go in the query.
    std::shared_ptr<KVTHTTPTask> bytesTask(const QString &path, const std::optional<QJsonObject> &parameters,
                                           const KVTHTTPRequestOptions &options, BytesCompletion completion);
    // A data request as dataTask() sends it, whose JSON answer the caller reads itself: the
    // completion receives the body of a 2xx answer as it came (decodedBody() reads it as
    // dataTask() would), and the same errors as dataTask()'s otherwise.
    std::shared_ptr<KVTHTTPTask> textTask(const QByteArray &method, const QString &path,
                                          const std::optional<QJsonObject> &parameters,
                                          const KVTHTTPRequestOptions &options, BytesCompletion completion);
    // The body of a 2xx answer of `task` as dataTask()'s completion receives it: the JSON value
    // (null for an empty body), or the decoding error when the body is no JSON.
    std::pair<QJsonValue, std::optional<ferrow::Error>> decodedBody(const KVTHTTPTask &task, const QByteArray &bytes) const;
    // POST of a multipart/form-data body with one text part per field. A name's quote, CR, LF and
    // NUL go escaped (%22, %0D, %0A, %00), as browsers write them.
    std::shared_ptr<KVTHTTPTask> formPost(const QString &path, const QList<QPair<QString, QString>> &fields,
                                          const KVTHTTPRequestOptions &options, DataCompletion completion);
    // A GET request for a URL carrying the session's defaults (headers, time-out, TLS policy).
    QNetworkRequest requestWithDefaults(const QUrl &url) const;
    // Every header a request of the session carries: the defaults, then those computed for
    // this moment (the bearer and the device headers). For callers that send a request of
    // their own through another transport (a streamed upload).
    HTTPHeaders requestHeaders() const;
    // Streams the body of a GET to `filePath` (created with owner-only access).
    std::shared_ptr<KVTHTTPTask> downloadTask(const QNetworkRequest &request, const QString &filePath,
                                              const KVTHTTPRequestOptions &options, DownloadCompletion completion);

    // The unfinished tasks, oldest first.
    std::vector<std::shared_ptr<KVTHTTPTask>> tasks() const;
    void cancelAllTasks();

    // The query text of parameters: keys sorted, nested objects as key[sub], arrays as key[].
    static QByteArray queryString(const QJsonObject &parameters);
    QUrl urlForPath(const QString &path) const;

private:
    friend class KVTHTTPTask;
    friend class KVTHTTPSessionWorker;
    friend class KVTHTTPLocalPool;
    explicit KVTHTTPSession(Configuration configuration);

    using RawCompletion =
        std::function<void(const std::shared_ptr<KVTHTTPTask> &, const QByteArray &, const std::optional<ferrow::Error> &)>;
    // Turns a finished data task into its decoded body or its error.
    RawCompletion decoder(DataCompletion completion) const;
    std::shared_ptr<KVTHTTPTask> makeDataTask(const QByteArray &method, const QString &path,
                                              const std::optional<QJsonObject> &parameters,
                                              const KVTHTTPRequestOptions &options, RawCompletion completion);
    std::shared_ptr<KVTHTTPTask> enqueue(std::shared_ptr<KVTHTTPTask> task);
    KVTHTTPSessionWorker *worker() const;
    // Whether the calling thread is the network thread that carries the session.
    bool isOnNetworkThread() const;
    void applyPerRequest(QNetworkRequest &request, const KVTHTTPRequestOptions &options) const;
    void pump();
    void start(const std::shared_ptr<KVTHTTPTask> &task);
    // Sends the task through the network manager.
    void startGeneral(const std::shared_ptr<KVTHTTPTask> &task, const QByteArray &method, const QByteArray &body);
    // Sends a data task on a kept-alive connection; false when that way cannot carry it.
    bool startKept(const std::shared_ptr<KVTHTTPTask> &task, const QUrl &url, const QByteArray &method,
                   const QByteArray &body);
    void keptFinished(const std::shared_ptr<KVTHTTPTask> &task, const QUrl &url, const QByteArray &method,
                      const QByteArray &body, const KVTHTTPConnectionPool::Answer &answer);
    void replyFinished(const std::shared_ptr<KVTHTTPTask> &task);
    // Sends the task through the network manager, on the network thread.
    void sendGenerally(const std::shared_ptr<KVTHTTPTask> &task, const QByteArray &method, const QByteArray &body);
    // The calling thread's own connections for this session, made when `create` (null when the
    // thread carries no requests, or the session is released).
    KVTHTTPConnectionPool *localPool(bool create);
    // Runs fn on the thread whose connections carry the task; dropped when they are gone.
    void onTaskThread(const std::shared_ptr<KVTHTTPTask> &task, std::function<void()> fn);
    // Runs fn on the thread of one of the session's local pools; dropped when it is gone.
    // What keeps that sound: a local pool is listed in m_localPools from its making until the
    // first step of its destructor, which strikes it out under the list's lock, on its own
    // thread, before its QObject part goes; release() strikes them all out and leaves their
    // deletion to their threads. A pool found in the list under that lock is therefore alive
    // while the lock is held, and a call queued to it then either runs on its thread or goes
    // with it. Any other pointer to a local pool (a task's m_home, the pools pump() wakes) is only
    // compared or passed here from other threads; it is dereferenced only on the pool's own
    // thread, where the pool cannot go meanwhile.
    void onPoolThread(KVTHTTPConnectionPool *pool, std::function<void()> fn);
    // Ends the tasks carried by `pool`, which is going away with its thread's context.
    void abandonPool(KVTHTTPConnectionPool *pool);
    void finish(const std::shared_ptr<KVTHTTPTask> &task, const QByteArray &body, std::optional<ferrow::Error> error);
    void cancel(const std::shared_ptr<KVTHTTPTask> &task);
    void onSessionThread(std::function<void()> fn);
    // Abandons the unfinished tasks and lets the network objects go; once the callers' last
    // handle is gone (the object itself may stay a moment longer on the network thread).
    void release();
    bool isReleased() const;
    bool allowsInvalidCertificates() const;

    // The session's locks, in the order they may be taken: m_mutex, then a task's m_mutex, never
    // the other way round. The local pools' lock (m_localPools) and the network thread's registry
    // of workers are taken with neither of those held and take neither of them, nor each other;
    // they are held across a queued call or a deleteLater at most (Qt's event queue lock inside
    // them). The cookie jar's lock is innermost: Qt's network code takes it. No lock is held while
    // a completion runs or while what a dropped call carried is destroyed.
    mutable std::mutex m_mutex;
    bool m_released = false;
    Configuration m_configuration;
    HeaderProvider m_headerProvider;
    std::vector<std::shared_ptr<KVTHTTPTask>> m_tasks;
    std::map<QString, int> m_running;
    std::shared_ptr<KVTHTTPSessionWorkerSlot> m_worker;
    std::shared_ptr<KVTHTTPLocalPools> m_localPools;
    // Shared by the network manager and every connection pool of the session, on any thread.
    std::shared_ptr<QNetworkCookieJar> m_cookies;
};

} // namespace kvt
