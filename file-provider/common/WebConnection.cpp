#include "WebConnection.h"

#include "common/CommonError.h"
#include "common/OAuthManager.h"
#include "common/SharedContainer.h"

#include "fileprovider/Task.h"

#include "KVTHTTPError.h"
#include "KVTHTTPSession.h"
#include "KVTRestClientSettings.h"
#include "TransferRetry.h"

#include "core/Dispatch.h"
#include "core/Log.h"

#include <QJsonDocument>
#include <QRandomGenerator>

#include <atomic>
#include <condition_variable>
#include <mutex>

FERROW_LOG_TAG("WebConnection");

namespace ferrow::common {

using fileprovider::Task;

namespace detail {

// One request's answer, handed from the network thread to the thread that waits for it, which
// then decodes it itself: neither the network thread nor the main thread does that work.
template <typename Body>
struct PendingAnswer
{
    std::mutex mutex;
    std::condition_variable condition;
    std::function<void()> delivery;
    Body body;
    std::optional<Error> error;
    bool started = false;                    // start() returned
    std::weak_ptr<kvt::KVTHTTPTask> httpTask; // known once started
    std::function<void()> early;             // a delivery that came before
};

} // namespace detail

using detail::PendingAnswer;

struct WebConnection::Shared : std::enable_shared_from_this<Shared>
{
    QUrl baseURL;
    QString host;
    kvt::KVTHTTPSession::Configuration configuration;
    std::shared_ptr<kvt::KVTHTTPSession> api;
    std::shared_ptr<kvt::KVTHTTPSession> downloads;
    std::shared_ptr<kvt::KVTHTTPSession> uploads;

    // A session with the API's headers for quick looks (makeAPICallOnce), made when first
    // needed: its connections are its own, so that a look is not queued behind the API's
    // requests under way, which a service that answers nothing holds for their whole time-out.
    std::shared_ptr<kvt::KVTHTTPSession> looks()
    {
        std::lock_guard lock(looksMutex);
        if (!looking) {
            looking = kvt::KVTHTTPSession::create(configuration);
            withHeaders(*looking);
        }
        return looking;
    }
    // The session's requests carry the credential's headers (headers()).
    void withHeaders(kvt::KVTHTTPSession &session)
    {
        session.setHeaderProvider([weak = weak_from_this()] {
            const auto shared = weak.lock();
            return shared ? shared->headers() : kvt::HTTPHeaders();
        });
    }
    std::mutex looksMutex;
    std::shared_ptr<kvt::KVTHTTPSession> looking;

    // When the service last answered a request (steady clock, in its ticks): anything but an
    // answer that says it cannot serve now (a 5xx, 408 or 429).
    std::atomic<std::chrono::steady_clock::rep> answeredAt{std::chrono::steady_clock::time_point::min().time_since_epoch().count()};
    // Takes note of an answer of the service, if `result` is one.
    template <typename Body>
    void heard(const Result<Body> &result)
    {
        if (result || (RailsError::status(result.error()) && !mayPassWhenRepeated(result.error())))
            answeredAt.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    }

    // The login whose device registration applies: the credential's, else the recorded user's.
    QString login() const
    {
        if (const auto credential = OAuthManager::shared().credential(host); credential && credential->login())
            return *credential->login();
        if (const auto user = SharedContainer::currentUser())
            return user->login;
        return {};
    }

    std::optional<QString> bearer() const
    {
        const auto credential = OAuthManager::shared().credential(host);
        if (!credential || !credential->accessToken())
            return std::nullopt;
        return *credential->accessToken();
    }

    kvt::HTTPHeaders headers() const
    {
        kvt::HTTPHeaders headers;
        if (const auto token = bearer())
            headers.append({"Authorization", QByteArray("Bearer ") + token->toUtf8()});
        if (const auto secret = OAuthManager::shared().deviceSecret(host, login())) {
            headers.append({"X-DEVICE-DIGEST", secret->digest().toUtf8()});
            headers.append({"X-DEVICE-UUID", secret->uuid().toUtf8()});
        }
        return headers;
    }
};

namespace {

std::atomic<double> retryDelayScale{1.0};

// "api.localhost:18080" -> "localhost:18080": the host as the credential is stored for it.
QString credentialHost(const QUrl &baseURL)
{
    QString host = baseURL.host();
    if (host.startsWith(QLatin1String("api.")))
        host = host.mid(4);
    if (baseURL.port() != -1)
        host += QLatin1Char(':') + QString::number(baseURL.port());
    return host;
}

std::shared_ptr<kvt::KVTHTTPSession> plainSession()
{
    kvt::KVTHTTPSession::Configuration configuration;
    return kvt::KVTHTTPSession::create(configuration);
}

// A refusal of the service as a RailsError with its decoded body; anything else as it is.
Error serviceError(const Error &error)
{
    const int status = kvt::KVTHTTPError::responseStatus(error);
    if (error.domain() == kvt::KVTHTTPError::ResponseDomain && status >= 300) {
        const QByteArray data = error.userInfo().value(kvt::KVTHTTPError::ResponseDataKey).toByteArray();
        return RailsError::make(status, WebServiceError::decode(data), error);
    }
    return error;
}

// Hands a finished request's delivery to the waiting thread, once `answered` ran for a 2xx answer.
template <typename Body>
void handOver(PendingAnswer<Body> &pending, const std::shared_ptr<kvt::KVTHTTPTask> &httpTask,
              const std::function<void()> &answered, std::function<void()> delivery)
{
    if (answered && !httpTask->isCancelled()) {
        const int status = httpTask->statusCode();
        if (status >= 200 && status <= 299)
            answered();
    }
    {
        std::lock_guard lock(pending.mutex);
        pending.delivery = std::move(delivery);
    }
    pending.condition.notify_all();
}

// Starts one request of the session (`start` is handed the request's options and completion and
// answers the HTTP task) without waiting for it. `answered` (optional) runs on the network thread
// as soon as a 2xx answer is in, before the waiting thread hears of it. The session's task holds
// the answer only weakly: whoever waits holds it, and an answer nobody waits for any more is
// dropped with its request.
template <typename Pending, typename Start>
std::pair<std::shared_ptr<Pending>, std::shared_ptr<kvt::KVTHTTPTask>> startRequest(Start start, const std::function<void()> &answered)
{
    using Body = decltype(Pending::body);
    auto pending = std::make_shared<Pending>();
    const std::weak_ptr<Pending> weak = pending;
    kvt::KVTHTTPRequestOptions options;
    options.completionQueue = [weak, answered](std::function<void()> delivery) {
        const auto pending = weak.lock();
        if (!pending)
            return;
        std::shared_ptr<kvt::KVTHTTPTask> httpTask;
        {
            std::lock_guard lock(pending->mutex);
            if (!pending->started) {
                // Finished before start() returned: the starting thread hands it over.
                pending->early = std::move(delivery);
                return;
            }
            httpTask = pending->httpTask.lock();
        }
        if (httpTask)
            handOver<Body>(*pending, httpTask, answered, std::move(delivery));
    };
    auto httpTask = start(options, [weak](const std::shared_ptr<kvt::KVTHTTPTask> &, const Body &body, const std::optional<Error> &error) {
        if (const auto pending = weak.lock()) {
            pending->body = body;
            pending->error = error;
        }
    });
    std::function<void()> early;
    {
        std::lock_guard lock(pending->mutex);
        pending->httpTask = httpTask;
        pending->started = true;
        early = std::move(pending->early);
    }
    if (early)
        handOver<Body>(*pending, httpTask, answered, std::move(early));
    return {std::move(pending), std::move(httpTask)};
}

// Waits on the calling thread for the answer of a request startRequest() sent; cancelling the
// current task cancels the request.
template <typename Body>
Result<Body> awaitRequest(PendingAnswer<Body> &pending, const std::shared_ptr<kvt::KVTHTTPTask> &httpTask)
{
    fileprovider::CancellationHook hook;
    if (const auto task = Task::current())
        hook = task->onCancel([httpTask] { httpTask->cancel(); });

    std::function<void()> delivery;
    {
        std::unique_lock lock(pending.mutex);
        pending.condition.wait(lock, [&pending] { return bool(pending.delivery); });
        delivery = std::move(pending.delivery);
    }
    delivery(); // runs the completion above, here
    if (!pending.error)
        return std::move(pending.body);
    return serviceError(*pending.error);
}

// One request, sent and waited for on the calling thread.
template <typename Body, typename Start>
Result<Body> awaitAnswer(Start start)
{
    const auto [pending, httpTask] = startRequest<PendingAnswer<Body>>(start, nullptr);
    return awaitRequest<Body>(*pending, httpTask);
}

// `answer`, or when the service refused the token and the main program has refreshed it since
// `tokenUsed` was read, the answer of `again`.
template <typename Body>
Result<Body> retriedWithRefreshedToken(Result<Body> answer, bool shouldRetry, const std::optional<QString> &tokenUsed,
                                       const std::function<std::optional<QString>()> &bearer,
                                       const std::function<Result<Body>()> &again)
{
    if (!answer && shouldRetry && RailsError::status(answer.error()) == 401 && !Task::currentIsCancelled()) {
        OAuthManager::shared().reloadCredential();
        if (bearer() != tokenUsed)
            answer = again();
    }
    return answer;
}

// One request, asked once more when the service refused the token and the main program has
// refreshed it since it was read.
template <typename Body>
Result<Body> withRefreshedToken(bool shouldRetry, const std::function<std::optional<QString>()> &bearer,
                                const std::function<Result<Body>()> &once)
{
    const std::optional<QString> tokenUsed = bearer();
    return retriedWithRefreshedToken(once(), shouldRetry, tokenUsed, bearer, once);
}

} // namespace

bool WebConnection::mayPassWhenRepeated(const Error &error)
{
    if (const auto status = RailsError::status(error))
        return *status >= 400 && kvt::TransferRetry::failureOf(*status) == kvt::TransferRetry::Failure::transient;
    if (error.domain() != Error::NetworkDomain)
        return false;
    // No answer came. Not so for a request that could not be made or was given up on, nor for
    // a server that cannot be trusted: asking again changes none of these.
    switch (error.code()) {
    case Error::Cancelled:
    case Error::BadUrl:
    case Error::UnsupportedUrl:
    case Error::UserCancelledAuthentication:
    case Error::UserAuthenticationRequired:
    case Error::HttpTooManyRedirects:
    case Error::DataLengthExceedsMaximum:
        return false;
    default:
        return error.code() > -1200; // -1200 and below: the secure connection failed
    }
}

std::chrono::milliseconds WebConnection::retryDelay(qint64 count)
{
    const double seconds = kvt::TransferRetry::delaySeconds(count, int(QRandomGenerator::global()->bounded(1001)));
    return std::chrono::milliseconds(qint64(seconds * 1000.0 * retryDelayScale.load()));
}

void WebConnection::setRetryDelayScale(double scale)
{
    retryDelayScale.store(scale);
}

WebConnection::Look WebConnection::repeatAnyway()
{
    return [] { return std::optional<Result<QJsonValue>>(); };
}

WebConnection::WebConnection(const QUrl &baseURL)
    : m_shared(std::make_shared<Shared>())
{
    m_shared->baseURL = baseURL;
    m_shared->host = credentialHost(baseURL);
    kvt::KVTHTTPSession::Configuration &configuration = m_shared->configuration;
    configuration.baseURL = baseURL;
    configuration.defaultHeaders = {{"X-KVT-Client", kvt::KVTRestClientSettings().clientType().toUtf8()},
                                    {"Accept", "application/json"},
                                    {"content-type", "application/json"}};
    m_shared->api = kvt::KVTHTTPSession::create(configuration);
    m_shared->withHeaders(*m_shared->api);
    m_shared->downloads = plainSession();
    m_shared->uploads = plainSession();
}

bool WebConnection::answeredSince(std::chrono::steady_clock::time_point since) const
{
    return m_shared->answeredAt.load(std::memory_order_relaxed) >= since.time_since_epoch().count();
}

QUrl WebConnection::baseURL() const
{
    return m_shared->baseURL;
}

QString WebConnection::credentialIdentifier() const
{
    return m_shared->host;
}

QString WebConnection::login() const
{
    return m_shared->login();
}

std::shared_ptr<kvt::KVTHTTPSession> WebConnection::downloadSession() const
{
    return m_shared->downloads;
}

std::shared_ptr<kvt::KVTHTTPSession> WebConnection::uploadSession() const
{
    return m_shared->uploads;
}

Result<QJsonValue> WebConnection::send(const APIRequest &request, const std::optional<QByteArray> &body, bool shouldRetry,
                                       Look look) const
{
    return start(request, body, shouldRetry, nullptr, std::move(look))->await();
}

struct WebConnection::Call::Pending : detail::PendingAnswer<QByteArray>
{
};

std::shared_ptr<WebConnection::Call> WebConnection::failedCall(const Error &error)
{
    auto call = std::shared_ptr<Call>(new Call);
    call->m_failure = error;
    return call;
}

std::shared_ptr<WebConnection::Call> WebConnection::start(const APIRequest &request, const std::optional<QByteArray> &body,
                                                          bool shouldRetry, std::function<void()> answered, Look look,
                                                          std::optional<std::chrono::milliseconds> idle) const
{
    std::optional<QJsonObject> parameters;
    if (body) {
        const QJsonDocument document = QJsonDocument::fromJson(*body);
        if (!document.isObject() || request.method == "GET" || request.method == "DELETE")
            return failedCall(CommonError::invalidValue(QStringLiteral("request body")));
        parameters = document.object();
    } else if (!request.query.isEmpty()) {
        parameters = request.query;
    }
    if (Task::currentIsCancelled())
        return failedCall(kvt::KVTHTTPError::cancellationError(m_shared->api->urlForPath(request.path)));

    auto call = std::shared_ptr<Call>(new Call);
    call->m_shared = m_shared;
    call->m_method = request.method;
    // GET and DELETE send their parameters in the query, the others as the body.
    call->m_path = request.path;
    if (!request.query.isEmpty() && request.method != "GET" && request.method != "DELETE")
        call->m_path += QLatin1Char('?') + QString::fromLatin1(kvt::KVTHTTPSession::queryString(request.query));
    call->m_parameters = std::move(parameters);
    call->m_shouldRetry = shouldRetry;
    call->m_repeatable = request.method == "GET" || bool(look);
    call->m_look = std::move(look);
    call->m_idle = idle;
    call->m_answered = std::move(answered);
    call->m_tokenUsed = m_shared->bearer();
    call->send();
    return call;
}

WebConnection::Call::~Call()
{
    cancel(); // nobody waits for the answer any more
}

void WebConnection::Call::send()
{
    std::lock_guard lock(m_mutex);
    if (m_cancelled) {
        m_failure = kvt::KVTHTTPError::cancellationError(m_shared->api->urlForPath(m_path));
        return;
    }
    auto [pending, httpTask] = startRequest<Pending>(
        [this](const kvt::KVTHTTPRequestOptions &options, auto completion) {
            if (!m_idle)
                return m_shared->api->textTask(m_method, m_path, m_parameters, options, std::move(completion));
            kvt::KVTHTTPRequestOptions own = options;
            own.timeoutInterval = std::chrono::duration<double>(*m_idle).count();
            return m_shared->looks()->textTask(m_method, m_path, m_parameters, own, std::move(completion));
        },
        m_answered);
    m_pending = std::move(pending);
    m_httpTask = std::move(httpTask);
}

Result<QByteArray> WebConnection::Call::awaitSent()
{
    std::shared_ptr<Pending> pending;
    std::shared_ptr<kvt::KVTHTTPTask> httpTask;
    {
        std::lock_guard lock(m_mutex);
        if (m_failure)
            return *m_failure;
        pending = m_pending;
        httpTask = m_httpTask;
    }
    Result<QByteArray> answer = awaitRequest<QByteArray>(*pending, httpTask);
    m_shared->heard(answer);
    return answer;
}

Result<QJsonValue> WebConnection::Call::await()
{
    Received received = receive();
    if (received.ended)
        return std::move(*received.ended);
    return parse(received);
}

Result<QJsonValue> WebConnection::Call::parse(const Received &received) const
{
    const auto [value, error] = m_shared->api->decodedBody(*received.httpTask, received.text);
    if (error)
        return serviceError(*error);
    return value;
}

WebConnection::Call::Received WebConnection::Call::receive()
{
    if (isMainThread())
        qFatal("WebConnection: requests wait for their answer and must not be waited for on the main thread");
    const auto ended = [](Result<QJsonValue> result) { return Received{std::move(result), {}, {}}; };
    const std::shared_ptr<Shared> shared = m_shared;
    if (!shared) {
        Result<QByteArray> failed = awaitSent(); // nothing was sent
        return ended(failed.error());
    }
    for (qint64 retries = 0;;) {
        Result<QByteArray> answer =
            retriedWithRefreshedToken<QByteArray>(awaitSent(), m_shouldRetry, m_tokenUsed, [shared] { return shared->bearer(); },
                                                  [this] {
                                                      send();
                                                      return awaitSent();
                                                  });
        if (answer) {
            std::lock_guard lock(m_mutex);
            return Received{std::nullopt, std::move(*answer), m_httpTask};
        }
        if (!m_shouldRetry || !m_repeatable || !mayPassWhenRepeated(answer.error()) || ++retries > Retries)
            return ended(answer.error());
        const std::chrono::milliseconds delay = retryDelay(retries);
        TLOG_INFO(QStringLiteral("%1 %2 failed (%3): %4 / %5 retry after %6 ms")
                      .arg(QString::fromLatin1(m_method), m_path, answer.error().localizedDescription())
                      .arg(retries)
                      .arg(Retries)
                      .arg(delay.count()));
        if (!pause(delay))
            return ended(kvt::KVTHTTPError::cancellationError(shared->api->urlForPath(m_path)));
        if (m_look && m_method != "GET") {
            // The request may have done its work although no answer told so.
            if (std::optional<Result<QJsonValue>> found = m_look()) {
                if (*found)
                    TLOG_INFO(QStringLiteral("%1 %2 had taken effect").arg(QString::fromLatin1(m_method), m_path));
                return ended(std::move(*found));
            }
        }
        m_tokenUsed = shared->bearer();
        send();
    }
}

bool WebConnection::Call::pause(std::chrono::milliseconds delay)
{
    fileprovider::CancellationHook hook;
    if (const auto task = Task::current())
        hook = task->onCancel([this] { cancel(); });
    std::unique_lock lock(m_mutex);
    return !m_cancellation.wait_for(lock, delay, [this] { return m_cancelled; });
}

void WebConnection::Call::cancel()
{
    std::shared_ptr<kvt::KVTHTTPTask> httpTask;
    {
        std::lock_guard lock(m_mutex);
        m_cancelled = true;
        httpTask = m_httpTask;
    }
    m_cancellation.notify_all();
    if (httpTask)
        httpTask->cancel();
}

Result<QByteArray> WebConnection::fetchBytes(const APIRequest &request, bool shouldRetry) const
{
    if (isMainThread())
        qFatal("WebConnection: requests wait for their answer and must not be made on the main thread");
    for (qint64 retries = 0;;) {
        Result<QByteArray> answer = withRefreshedToken<QByteArray>(shouldRetry, [shared = m_shared] { return shared->bearer(); },
                                                                   [&] { return fetchBytesOnce(request); });
        if (answer || !shouldRetry || !mayPassWhenRepeated(answer.error()) || ++retries > Retries || Task::currentIsCancelled())
            return answer;
        // The wait ends early when the task is cancelled; the next try then answers that.
        std::mutex mutex;
        std::condition_variable woken;
        bool cancelled = false;
        fileprovider::CancellationHook hook;
        if (const auto task = Task::current())
            hook = task->onCancel([&] {
                {
                    const std::lock_guard lock(mutex);
                    cancelled = true;
                }
                woken.notify_all();
            });
        std::unique_lock lock(mutex);
        woken.wait_for(lock, retryDelay(retries), [&] { return cancelled; });
    }
}

Result<QByteArray> WebConnection::fetchBytesOnce(const APIRequest &request) const
{
    const auto task = Task::current();
    if (task && task->isCancelled())
        return kvt::KVTHTTPError::cancellationError(m_shared->api->urlForPath(request.path));
    Result<QByteArray> answer = awaitAnswer<QByteArray>([&](const kvt::KVTHTTPRequestOptions &options, auto completion) {
        return m_shared->api->bytesTask(request.path, request.query.isEmpty() ? std::nullopt : std::optional<QJsonObject>(request.query),
                                        options, std::move(completion));
    });
    m_shared->heard(answer);
    return answer;
}

std::shared_ptr<fileprovider::Progress> WebConnection::runInTask(std::function<void()> body)
{
    auto progress = fileprovider::Progress::make();
    const auto task = Task::run(std::move(body));
    progress->setCancellationHandler([task] { task->cancel(); });
    return progress;
}

} // namespace ferrow::common
