#include "WebConnection.h"

#include "common/CommonError.h"
#include "common/OAuthManager.h"
#include "common/SharedContainer.h"

#include "fileprovider/Task.h"

#include "KVTHTTPError.h"
#include "KVTHTTPSession.h"
#include "KVTRestClientSettings.h"

#include "core/Dispatch.h"

#include <QJsonDocument>

#include <condition_variable>
#include <mutex>

namespace ferrow::common {

using fileprovider::Task;

struct WebConnection::Shared
{
    QUrl baseURL;
    QString host;
    std::shared_ptr<kvt::KVTHTTPSession> api;
    std::shared_ptr<kvt::KVTHTTPSession> downloads;
    std::shared_ptr<kvt::KVTHTTPSession> uploads;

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

// Starts one request of the session (`start` is handed the request's options and completion and
// answers the HTTP task) and waits on the calling thread for its answer; cancelling the current
// task cancels it. The session hands the finished request straight to the waiting thread, which
// then decodes the answer itself: neither the network thread nor the main thread does that work.
// `answered` (optional) runs here once a 2xx answer is in, before it is decoded.
template <typename Body, typename Start>
Result<Body> awaitAnswer(Start start, const std::function<void()> &answered = nullptr)
{
    // One answer, handed from the network thread to the waiting task.
    struct Answer
    {
        std::mutex mutex;
        std::condition_variable condition;
        std::function<void()> delivery;
        Body body;
        std::optional<Error> error;
    };
    auto answer = std::make_shared<Answer>();
    kvt::KVTHTTPRequestOptions options;
    options.completionQueue = [answer](std::function<void()> delivery) {
        {
            std::lock_guard lock(answer->mutex);
            answer->delivery = std::move(delivery);
        }
        answer->condition.notify_all();
    };
    const auto httpTask = start(options, [answer](const std::shared_ptr<kvt::KVTHTTPTask> &, const Body &body,
                                                  const std::optional<Error> &error) {
        answer->body = body;
        answer->error = error;
    });
    fileprovider::CancellationHook hook;
    if (const auto task = Task::current())
        hook = task->onCancel([httpTask] { httpTask->cancel(); });

    std::function<void()> delivery;
    {
        std::unique_lock lock(answer->mutex);
        answer->condition.wait(lock, [&answer] { return bool(answer->delivery); });
        delivery = std::move(answer->delivery);
    }
    if (answered && !httpTask->isCancelled()) {
        const int status = httpTask->statusCode();
        if (status >= 200 && status <= 299)
            answered();
    }
    delivery(); // runs the completion above, here
    if (!answer->error)
        return std::move(answer->body);
    return serviceError(*answer->error);
}

// One request, asked once more when the service refused the token and the main program has
// refreshed it since it was read.
template <typename Body>
Result<Body> withRefreshedToken(bool shouldRetry, const std::function<std::optional<QString>()> &bearer,
                                const std::function<Result<Body>()> &once)
{
    const std::optional<QString> tokenUsed = bearer();
    Result<Body> answer = once();
    if (!answer && shouldRetry && RailsError::status(answer.error()) == 401 && !Task::currentIsCancelled()) {
        OAuthManager::shared().reloadCredential();
        if (bearer() != tokenUsed)
            answer = once();
    }
    return answer;
}

} // namespace

WebConnection::WebConnection(const QUrl &baseURL)
    : m_shared(std::make_shared<Shared>())
{
    m_shared->baseURL = baseURL;
    m_shared->host = credentialHost(baseURL);
    kvt::KVTHTTPSession::Configuration configuration;
    configuration.baseURL = baseURL;
    configuration.defaultHeaders = {{"X-KVT-Client", kvt::KVTRestClientSettings().clientType().toUtf8()},
                                    {"Accept", "application/json"},
                                    {"content-type", "application/json"}};
    m_shared->api = kvt::KVTHTTPSession::create(configuration);
    std::weak_ptr<Shared> weak = m_shared;
    m_shared->api->setHeaderProvider([weak] {
        const auto shared = weak.lock();
        return shared ? shared->headers() : kvt::HTTPHeaders();
    });
    m_shared->downloads = plainSession();
    m_shared->uploads = plainSession();
}

QUrl WebConnection::baseURL() const
{
    return m_shared->baseURL;
}

QString WebConnection::credentialIdentifier() const
{
    return m_shared->host;
}

std::shared_ptr<kvt::KVTHTTPSession> WebConnection::downloadSession() const
{
    return m_shared->downloads;
}

std::shared_ptr<kvt::KVTHTTPSession> WebConnection::uploadSession() const
{
    return m_shared->uploads;
}

Result<QJsonValue> WebConnection::send(const APIRequest &request, const std::optional<QByteArray> &body,
                                       bool shouldRetry, const std::function<void()> &answered) const
{
    if (isMainThread())
        qFatal("WebConnection: requests wait for their answer and must not be made on the main thread");
    std::optional<QJsonObject> parameters;
    if (body) {
        const QJsonDocument document = QJsonDocument::fromJson(*body);
        if (!document.isObject() || request.method == "GET" || request.method == "DELETE")
            return CommonError::invalidValue(QStringLiteral("request body"));
        parameters = document.object();
    } else if (!request.query.isEmpty()) {
        parameters = request.query;
    }

    return withRefreshedToken<QJsonValue>(shouldRetry, [shared = m_shared] { return shared->bearer(); },
                                          [&] { return sendOnce(request, parameters, answered); });
}

Result<QJsonValue> WebConnection::sendOnce(const APIRequest &request, const std::optional<QJsonObject> &parameters,
                                           const std::function<void()> &answered) const
{
    const auto task = Task::current();
    if (task && task->isCancelled())
        return kvt::KVTHTTPError::cancellationError(m_shared->api->urlForPath(request.path));

    // GET and DELETE send their parameters in the query, the others as the body.
    std::optional<QJsonObject> sent = parameters;
    QString path = request.path;
    if (!request.query.isEmpty() && request.method != "GET" && request.method != "DELETE")
        path += QLatin1Char('?') + QString::fromLatin1(kvt::KVTHTTPSession::queryString(request.query));

    return awaitAnswer<QJsonValue>([&](const kvt::KVTHTTPRequestOptions &options, auto completion) {
        return m_shared->api->dataTask(request.method, path, sent, options, std::move(completion));
    }, answered);
}

Result<QByteArray> WebConnection::fetchBytes(const APIRequest &request, bool shouldRetry) const
{
    if (isMainThread())
        qFatal("WebConnection: requests wait for their answer and must not be made on the main thread");
    return withRefreshedToken<QByteArray>(shouldRetry, [shared = m_shared] { return shared->bearer(); },
                                          [&] { return fetchBytesOnce(request); });
}

Result<QByteArray> WebConnection::fetchBytesOnce(const APIRequest &request) const
{
    const auto task = Task::current();
    if (task && task->isCancelled())
        return kvt::KVTHTTPError::cancellationError(m_shared->api->urlForPath(request.path));
    return awaitAnswer<QByteArray>([&](const kvt::KVTHTTPRequestOptions &options, auto completion) {
        return m_shared->api->bytesTask(request.path, request.query.isEmpty() ? std::nullopt : std::optional<QJsonObject>(request.query),
                                        options, std::move(completion));
    });
}

std::shared_ptr<fileprovider::Progress> WebConnection::runInTask(std::function<void()> body)
{
    auto progress = fileprovider::Progress::make();
    const auto task = Task::run(std::move(body));
    progress->setCancellationHandler([task] { task->cancel(); });
    return progress;
}

} // namespace ferrow::common
