#pragma once

#include "core/Error.h"

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QPair>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QNetworkReply;

namespace kvt {

class KVTHTTPConnectionPool;
class KVTHTTPExchange;
class KVTHTTPLocalPool;
class KVTHTTPSession;
class KVTHTTPSessionWorker;

// Runs a completion somewhere: a serial queue, the main thread, the thread waiting for the
// answer... It is called on the network thread and may run the completion right there. Empty:
// on the main thread (without an application: on the thread that made the session).
using CompletionQueue = std::function<void(std::function<void()>)>;

// Per-request choices that must not leak into other requests of the same session.
struct KVTHTTPRequestOptions
{
    std::optional<double> timeoutInterval; // seconds; the session's own when absent
    CompletionQueue completionQueue;
};

// One request of a session. Thread-safe.
class KVTHTTPTask
{
public:
    ~KVTHTTPTask();
    KVTHTTPTask(const KVTHTTPTask &) = delete;
    KVTHTTPTask &operator=(const KVTHTTPTask &) = delete;

    // The method and URL the task was made with.
    QByteArray method() const { return m_method; }
    QUrl url() const { return m_url; }
    // The HTTP status of the response, 0 while there is none.
    int statusCode() const;
    // Cancels the task; its completion then receives the cancellation error, also when the
    // session is released right after.
    void cancel();
    bool isCancelled() const;

private:
    friend class KVTHTTPSession;
    friend class KVTHTTPSessionWorker;
    friend class KVTHTTPLocalPool;
    enum class Kind { Data, Form, Download };
    using Completion =
        std::function<void(const std::shared_ptr<KVTHTTPTask> &, const QByteArray &, const std::optional<ferrow::Error> &)>;

    KVTHTTPTask() = default;
    // Marks the task finished; false when it already was. A cancelled task ends as cancelled
    // even when its answer was already on its way.
    bool markFinished(std::optional<ferrow::Error> &error, bool *wasStarted = nullptr);
    // Hands the completion to the task's queue (or runs it here) and lets it go once it ran.
    static void deliver(const std::shared_ptr<KVTHTTPTask> &task, const QByteArray &body,
                        const std::optional<ferrow::Error> &error);
    // Removes a download's file; with m_mutex held.
    void discardDownloadFile();

    Kind m_kind = Kind::Data;
    QByteArray m_method;
    QUrl m_url;
    QNetworkRequest m_request;
    QByteArray m_body;
    QList<QPair<QString, QString>> m_formFields;
    QString m_downloadPath;
    KVTHTTPRequestOptions m_options;
    mutable std::mutex m_mutex;
    // Called once with the body (data and form tasks) or nothing, and the transport error;
    // released once called, or uncalled when the session abandons the task.
    Completion m_complete;
    int m_statusCode = 0;
    bool m_cancelled = false;
    bool m_started = false;
    bool m_finished = false;
    bool m_completionRan = false;
    bool m_downloadFileCreated = false;
    // The request accepts any certificate (the session's, or a download request's own, policy).
    bool m_ignoreSslErrors = false;
    // Where the server tried to send the request when that was another origin; the task then
    // ends with a redirect error instead of following.
    std::optional<QUrl> m_refusedRedirect;
    QNetworkReply *m_reply = nullptr; // on the network thread only, while the session lives
    KVTHTTPExchange *m_exchange = nullptr; // the same, for a request on a kept-alive connection
    // The connections of the thread that made the request, when that thread carries its own
    // (KVTHTTPSession::carryRequestsOn); null: the session's thread. With m_mutex held.
    KVTHTTPConnectionPool *m_home = nullptr;
    int m_redirects = 0;
    std::weak_ptr<KVTHTTPSession> m_session;
    QString m_hostKey;
};

} // namespace kvt
