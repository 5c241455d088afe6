#pragma once

#include "core/Clock.h"
#include "core/Error.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QHostAddress;
class QNetworkAccessManager;
class QNetworkReply;
class QTcpSocket;

namespace ferrow {

class StoragePut;
class VORTAHTTPTask;

// One request as it goes out.
struct VORTAHTTPRequest
{
    QByteArray method;
    QUrl url;
    // A JSON object body (sent with a JSON content type); none for requests without a body.
    std::optional<QByteArray> body;
    // Statuses outside 200-299 fail the exchange (with ValidationDomain).
    bool validatesStatus = false;

    // "<METHOD> <url>", for logs.
    QString description() const;
};

// What came back. `received` is false when no HTTP response arrived at all.
struct VORTAHTTPResponse
{
    bool received = false;
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // A transport failure (Error::NetworkDomain), or the validation failure of a received answer.
    std::optional<Error> error;

    // First value of a header, compared case-insensitively; none when absent.
    std::optional<QByteArray> header(const QByteArray &name) const;
};

// The small HTTP client of the large-file requests: one QNetworkAccessManager on the main
// thread, a time-out per attempt and a retry hook, both on a Clock. Completions run on the main
// thread, once per request. Requests may be sent from any thread.
//
// A request to this machine never goes through the manager, whose kept-alive connections may
// outlive the listener they were made to: each attempt opens a connection of its own and writes
// its first byte only once /proc shows that the socket at the far end of that very connection is
// this user's, open in a process of this user. Otherwise nothing is sent and the attempt fails as
// a connection refused, with a log line naming the port. What counts is where the host leads,
// not how it is written: a host that is not "localhost", a name below it or a loopback address
// is looked up first, and goes this way when any address it has is this machine's (a loopback
// address, the any-address, an address of one of its interfaces).
class VORTAHTTPSession : public std::enable_shared_from_this<VORTAHTTPSession>
{
public:
    // The domain of the failure of a status outside 200-299; its code is the status.
    static const QString ValidationDomain; // "VORTAHTTPSession.ResponseValidation"

    // Asked after each failed attempt (a failed validation included) with the number of
    // retries made so far; a delay repeats the request after it, none delivers the failure.
    using RetryPolicy = std::function<std::optional<std::chrono::milliseconds>(
        const VORTAHTTPRequest &, const VORTAHTTPResponse &, int retryCount)>;
    using Completion = std::function<void(const VORTAHTTPResponse &)>;

    struct Configuration
    {
        std::shared_ptr<Clock> clock = Clock::shared();
        // A request without an answer for this long fails with a time-out.
        std::chrono::milliseconds timeout{std::chrono::seconds(60)};
        RetryPolicy retryPolicy;
        // The user whose processes alone may answer a request to this machine; this user when
        // none (tests name another, so that their own servers count as a stranger's).
        std::optional<uint> loopbackOwner;
    };

    // Whether `url` names this machine as written: "localhost", a name below it, or a loopback
    // address (no lookup).
    static bool isLoopbackHost(const QUrl &url);
    // Whether a connection to `address` reaches this machine: a loopback address, the
    // any-address, or an address of one of its network interfaces.
    static bool isLocalAddress(const QHostAddress &address);

    static std::shared_ptr<VORTAHTTPSession> create(Configuration configuration);
    ~VORTAHTTPSession();
    VORTAHTTPSession(const VORTAHTTPSession &) = delete;
    VORTAHTTPSession &operator=(const VORTAHTTPSession &) = delete;

    std::shared_ptr<VORTAHTTPTask> send(VORTAHTTPRequest request, Completion completion);
    // Cancels every unfinished request; each completes with the cancellation.
    void cancelAll();
    // Requests waiting for their next attempt.
    int waitingRetries() const;

private:
    friend class VORTAHTTPTask;
    explicit VORTAHTTPSession(Configuration configuration);

    void start(const std::shared_ptr<VORTAHTTPTask> &task);
    // An attempt to a host elsewhere, through the manager.
    void startThroughManager(const std::shared_ptr<VORTAHTTPTask> &task);
    // An attempt to a loopback host, over a connection of its own checked before it is used.
    void startOnThisMachine(const std::shared_ptr<VORTAHTTPTask> &task);
    // The failure an attempt ends with instead of using the connection; none when its far end
    // is this user's.
    std::optional<Error> refusalOfPeer(const QTcpSocket &socket) const;
    void finished(const std::shared_ptr<VORTAHTTPTask> &task, VORTAHTTPResponse response);
    void complete(const std::shared_ptr<VORTAHTTPTask> &task, const VORTAHTTPResponse &response);
    QNetworkAccessManager *manager();

    Configuration m_configuration;
    std::unique_ptr<QNetworkAccessManager> m_manager; // main thread only
    std::vector<std::weak_ptr<VORTAHTTPTask>> m_tasks; // main thread only
};

// One request of a session, until its completion ran.
class VORTAHTTPTask
{
public:
    ~VORTAHTTPTask();
    const VORTAHTTPRequest &request() const { return m_request; }
    // The completion then receives the cancellation (Error::Cancelled), unless it already ran.
    void cancel();

private:
    friend class VORTAHTTPSession;
    VORTAHTTPTask() = default;

    void abort(bool cancelled);

    VORTAHTTPRequest m_request;
    VORTAHTTPSession::Completion m_completion;
    std::weak_ptr<VORTAHTTPSession> m_session;
    int m_lookup = -1; // the host's lookup under way, which decides how the attempt goes
    int m_retryCount = 0;
    bool m_waitingRetry = false;
    bool m_done = false;
    bool m_cancelled = false;
    QNetworkReply *m_reply = nullptr;
    StoragePut *m_exchange = nullptr; // the attempt to a loopback host
    std::unique_ptr<Timer> m_timer; // the time-out of the attempt, or the wait before the next one
};

} // namespace ferrow
