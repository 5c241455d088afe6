/*
 * Sends authenticated REST requests and keeps the OAuth credential they need. A request passes
 * httpSessionManagerWithSuccess, which hands out the HTTP session at once or first renews an
 * expired credential, and then goes out as a data task or a download. Token grants use a second
 * session and bypass that gate. Sessions, credential, settings and refresh state live in one
 * shared Private object under one mutex; network callbacks hold it weakly and stay silent once it
 * is gone. Errors of data tasks and grants go through dispatchError, which picks the error to
 * report and posts notifications. Settings must be in place before a grant.
 */
#include "KVTRestClient.h"

#include "FerrowError.h"
#include "KVTErrorRecoverySuggestion.h"
#include "KVTHTTPError.h"
#include "KVTJSON.h"

#include "core/Dispatch.h"
#include "core/Log.h"
#include "core/NotificationCenter.h"
#include "core/Paths.h"

#include <QCoreApplication>
#include <QFile>
#include <QNetworkInformation>
#include <QPointer>
#include <QStringDecoder>
#include <QUuid>

#include <mutex>

namespace kvt {

using ferrow::Error;

// Posted for a 401 whose body holds an API error, with that error's code under error_code when it
// has one.
const QString KVTSDKReceivedUnauthorizedErrorNotification = QStringLiteral("KVTSDKReceivedUnauthorizedErrorNotification");
// Posted for a 403 whether or not its body holds an API error, and without user info.
const QString KVTSDKReceivedForbiddenErrorNotification = QStringLiteral("KVTSDKReceivedForbiddenErrorNotification");
// Posted when a refresh grant fails, be it by an error from the session or by an answer without a
// usable access token.
const QString KVTSDKRefreshTokenExpiredNotification = QStringLiteral("KVTSDKRefreshTokenExpiredNotification");

namespace {

// Sign-in and refresh both post their form to this path, on the auth session.
const QString TokenPath = QStringLiteral("/oauth/token");
// Configured for both sessions. The HTTP session goes down to 1 while an expired credential is
// renewed.
constexpr int DefaultConnectionsPerHost = 6;

using Fields = QList<QPair<QString, QString>>;

// Replaces the value of a key that is present and appends only a new one, so that a key is not
// sent twice. With grant_type=password in the list, setting grant_type to refresh_token leaves one
// entry, refresh_token, at the same position.
void setField(Fields &fields, const QString &key, const QString &value)
{
    for (auto &field : fields) {
        if (field.first == key) {
            field.second = value;
            return;
        }
    }
    fields.append({key, value});
}

// The token answer for the log, without its tokens.
QString redactedTokenResponse(const QJsonValue &body)
{
    if (!body.isObject())
        return QString::fromUtf8(KVTJSON::serialize(body));
    QJsonObject object = body.toObject();
    // Only top-level keys are looked at: {"access_token":"abc","expires_in":60} is logged with
    // "<redacted>" in place of abc and with expires_in unchanged.
    for (const QString &key : {QStringLiteral("access_token"), QStringLiteral("refresh_token"), QStringLiteral("id_token")}) {
        // Without this test, insert would add the key and the log would show a token the answer
        // never had.
        if (object.contains(key))
            object.insert(key, QStringLiteral("<redacted>"));
    }
    return QString::fromUtf8(KVTJSON::serialize(object));
}

// None for a token answer the client can use; otherwise its error. An answer without an access
// token must not replace the credential, or the stored refresh token is lost with it.
std::optional<Error> unusableGrantError(const std::shared_ptr<KVTHTTPTask> &task, const QJsonValue &body)
{
    // For a body that is not an object toObject gives an empty one, so the token is undefined here
    // and the answer is refused like one with an empty token.
    const QJsonValue token = body.toObject().value(QStringLiteral("access_token"));
    if (token.isString() && !token.toString().isEmpty())
        return std::nullopt;
    // The body stays out of the error: it may hold a refresh token.
    return KVTHTTPError::decodingError(task->statusCode(), QByteArray(), task->url());
}

// Local, Site and Online are not told apart, so "Reachable" does not promise access to the
// internet.
QString reachabilityText(QNetworkInformation::Reachability reachability)
{
    switch (reachability) {
    case QNetworkInformation::Reachability::Disconnected: return QStringLiteral("Not Reachable");
    case QNetworkInformation::Reachability::Local:
    case QNetworkInformation::Reachability::Site:
    case QNetworkInformation::Reachability::Online: return QStringLiteral("Reachable");
    case QNetworkInformation::Reachability::Unknown: break;
    }
    return QStringLiteral("Unknown");
}

// Compares with both the encoded and the readable form of the URL, so a caller may pass either: a
// URL ending in "/a%20b" matches the path "/a%20b" and also "/a b". A query is part of the text,
// so the path must include it to match.
bool urlTextEndsWith(const QUrl &url, const QString &path)
{
    return url.toString(QUrl::FullyEncoded).endsWith(path) || url.toString().endsWith(path);
}

// Tries both forms of the URL, as urlTextEndsWith does. It is a plain text prefix: ".../files/1"
// also matches ".../files/12".
bool urlTextStartsWith(const QUrl &url, const QString &text)
{
    return url.toString(QUrl::FullyEncoded).startsWith(text) || url.toString().startsWith(text);
}

// Gives a new random name on each call, so that downloads running side by side do not share a
// file. Only the folder is made here; the file comes with the download, which also removes it.
QString temporaryDownloadPath()
{
    // The program's caches folder, private to the user: bodies may hold what the service
    // obfuscated.
    const QString caches = ferrow::Paths::cachesDirectory(QCoreApplication::applicationName());
    ferrow::Paths::ensureDirectory(caches);
    return caches + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// The SDK's notifications reach their observers later, on the main thread, with no sender.
void postNotificationAsync(const QString &name, const QVariantMap &userInfo = {})
{
    ferrow::dispatchMain([name, userInfo] { ferrow::NotificationCenter::defaultCenter().post(name, nullptr, userInfo); });
}

Error invalidResponseFormatError()
{
    return Error(FerrowErrorDomain, 500, {{Error::LocalizedDescriptionKey, QStringLiteral("Invalid response format")}});
}

// Strict Base64, then UTF-8 text, then JSON (fragments allowed).
std::optional<QJsonValue> decodeObfuscated(const QByteArray &bytes)
{
    // Without the abort option Qt skips characters outside the Base64 alphabet, and a damaged body
    // could decode to other bytes instead of failing.
    const auto decoded = QByteArray::fromBase64Encoding(bytes, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    // Stateless makes an incomplete sequence at the end of the data an error. A stateful decoder
    // would hold it back for a next call that never comes.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8(*decoded);
    if (utf8.hasError())
        return std::nullopt;
    return KVTJSON::parse(text.toUtf8(), true);
}

} // namespace

// The state behind a client, owned through a shared pointer so that network callbacks can hold a
// weak one and notice that the client is gone. It must be created by make_shared, because
// weak_from_this gives an empty pointer otherwise and the callbacks would then do nothing.
struct KVTRestClient::Private : std::enable_shared_from_this<KVTRestClient::Private>
{
    // A caller waiting for the refresh in flight. refreshFinished calls at most one of the two
    // functions, outside the mutex.
    struct RefreshWaiter
    {
        CredentialSuccess success;
        Failure failure;
    };

    // Guards the fields below. It is not recursive, so a method that locks it must not be called
    // with it held; acceptCredential, for example, closes its own short lock before it calls
    // credentialID.
    mutable std::mutex mutex;
    std::optional<KVTRestClientSettings> settings;
    std::optional<KVTOAuthCredential> credential;
    std::optional<KVTRestClientDeviceSecret> deviceSecret;
    // When true, a credential from a successful grant is also stored under the host, and logout
    // deletes that entry.
    bool needsToPersistentCredential = false;
    // Read when a session is made and by the get overload without a timeout, so a later change
    // reaches those requests but not the configuration of an existing session.
    double defaultTimeoutInterval = 0.0;
    // Both sessions are made on first use and dropped by logout, after which the next use makes
    // new ones.
    std::shared_ptr<KVTHTTPSession> httpSession;
    std::shared_ptr<KVTHTTPSession> authSession;
    // Stays 0 until the HTTP session has been made.
    int defaultHTTPMaximumConnectionsPerHost = 0;
    // The application may delete this object first, as its child. The pointer then reads null and
    // logout leaves it alone.
    QPointer<QObject> reachabilityContext;

    // Changes under the mutex together with the waiter list, so no waiter can be added to a
    // refresh that has already given its list away.
    bool refreshing = false;
    std::vector<RefreshWaiter> refreshWaiters;
    std::shared_ptr<KVTHTTPSession> limitedSession; // the session whose limit the refresh lowered

    // Stored credentials are keyed by host, so clients with the same host share one entry. Without
    // a host there is no key, and the callers then leave the store alone.
    std::optional<QString> credentialID() const
    {
        std::lock_guard lock(mutex);
        if (!settings || settings->host().isEmpty())
            return std::nullopt;
        return settings->host();
    }

    // Reads the settings without locking, so the caller must hold the mutex; locking here would
    // deadlock. Without settings, the values of a default-constructed object are used.
    KVTHTTPSession::Configuration sessionConfiguration() const
    {
        KVTHTTPSession::Configuration configuration;
        const KVTRestClientSettings current = settings.value_or(KVTRestClientSettings());
        configuration.baseURL = current.APIBaseURL();
        configuration.defaultHeaders = {{"X-KVT-Client", current.clientType().toUtf8()},
                                        {"Accept", "application/json"},
                                        {"content-type", "application/json"}};
        configuration.timeoutInterval = defaultTimeoutInterval;
        configuration.allowInvalidCertificates = current.allowInvalidCertificates();
        configuration.maximumConnectionsPerHost = DefaultConnectionsPerHost;
        return configuration;
    }

    // Evaluated whenever headers are asked for, so a renewed token or a new device secret is used
    // without making a new session. Without an access token there is no Authorization header at
    // all.
    HTTPHeaders requestHeaders() const
    {
        std::lock_guard lock(mutex);
        HTTPHeaders headers;
        if (credential && credential->accessToken())
            headers.append({"Authorization", QStringLiteral("Bearer %1").arg(*credential->accessToken()).toUtf8()});
        if (deviceSecret) {
            headers.append({"X-DEVICE-DIGEST", deviceSecret->digest().toUtf8()});
            headers.append({"X-DEVICE-UUID", deviceSecret->uuid().toUtf8()});
        }
        return headers;
    }

    // The lock covers both the test and the creation, so two threads arriving together get the
    // same session.
    std::shared_ptr<KVTHTTPSession> httpSessionManager()
    {
        std::lock_guard lock(mutex);
        if (httpSession)
            return httpSession;
        KVTHTTPSession::Configuration configuration = sessionConfiguration();
        // Lets a body be a bare JSON value, such as true or "text", and not just an object or
        // array. The auth session does not ask for this.
        configuration.acceptsJSONFragments = true;
        httpSession = KVTHTTPSession::create(configuration);
        // This object owns the session, so a strong pointer in the provider would close a cycle
        // and neither would ever be freed.
        std::weak_ptr<Private> weak = weak_from_this();
        httpSession->setHeaderProvider([weak] {
            if (auto self = weak.lock())
                return self->requestHeaders();
            return HTTPHeaders();
        });
        // Kept for endRefresh, which restores it after a refresh: a session made with 6 goes to 1
        // and back to 6.
        defaultHTTPMaximumConnectionsPerHost = httpSession->maximumConnectionsPerHost();
        startReachabilityMonitor();
        return httpSession;
    }

    // A session if it was made; cancelling never makes one.
    std::shared_ptr<KVTHTTPSession> existingSession(std::shared_ptr<KVTHTTPSession> Private::*which) const
    {
        std::lock_guard lock(mutex);
        return this->*which;
    }

    // Sets no header provider, so token requests get no bearer token or device headers from this
    // client; the form fields identify it instead.
    std::shared_ptr<KVTHTTPSession> authSessionManager()
    {
        std::lock_guard lock(mutex);
        if (!authSession)
            authSession = KVTHTTPSession::create(sessionConfiguration());
        return authSession;
    }

    // Called with the mutex held.
    void startReachabilityMonitor()
    {
        // Made without a parent, because moveToThread refuses an object that has one. The parent
        // is set later, once the code runs on the application's thread.
        QObject *context = new QObject;
        QCoreApplication *app = QCoreApplication::instance();
        if (app)
            context->moveToThread(app->thread());
        reachabilityContext = context;
        ferrow::dispatchTo(context, [context, app] {
            // A child of the application, so that it goes with it when no event loop runs to
            // carry out a logout's deleteLater.
            if (app)
                context->setParent(app);
            // The Qt instance is shared by the whole process, so a backend is loaded only if none
            // is there. If none can be loaded, the client works on without this log.
            if (!QNetworkInformation::instance()
                && !QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability))
                return;
            // The context object ends the connection: when it is deleted, Qt disconnects the
            // lambda.
            QObject::connect(QNetworkInformation::instance(), &QNetworkInformation::reachabilityChanged, context,
                             [](QNetworkInformation::Reachability reachability) {
                                 LOG_INFO(QStringLiteral("KVTSDK: %1").arg(reachabilityText(reachability)));
                             });
        });
    }

    void setCredential(const std::optional<KVTOAuthCredential> &value)
    {
        std::lock_guard lock(mutex);
        credential = value;
    }

    // The error dispatch. None for a cancelled request.
    std::optional<Error> dispatchError(int status, const Error &error)
    {
        // Tested before anything else, so that a cancelled request logs nothing, posts nothing and
        // reports nothing.
        if (error.isCancellation())
            return std::nullopt;
        // An API error found in the body is preferred to the request's own error in all branches
        // below.
        const std::optional<Error> apiError = extractFerrowError(error);

        // The error of a 401 or 403 whose body held no API error: the status and whatever
        // message the request's own error suggests.
        const auto statusError = [&error](int code) {
            const KVTErrorRecoverySuggestion suggestion(error);
            LOG_INFO(QStringLiteral("Recovery Suggestion: %1").arg(suggestion.debugDescription()));
            // Domain and remaining user info are kept. Without a suggested message the old
            // description is removed, so it cannot pass for one from the service.
            QVariantMap info = error.userInfo();
            if (suggestion.message())
                info.insert(Error::LocalizedDescriptionKey, *suggestion.message());
            else
                info.remove(Error::LocalizedDescriptionKey);
            return Error(error.domain(), code, info);
        };

        switch (status) {
        case 400: {
            LOG_INFO(QStringLiteral("KVTSDK: %1 (staus code: 400)").arg(error.debugDescription()));
            if (apiError)
                return apiError;
            const KVTErrorRecoverySuggestion suggestion(error);
            LOG_INFO(QStringLiteral("Recovery Suggestion: %1").arg(suggestion.debugDescription()));
            // Comparing with an optional is simply false when there is no message. The new error
            // takes its code from the suggestion and not from the response: a suggestion with
            // status 402 gives code 402, one without a status gives 0.
            if (suggestion.message() == QStringLiteral("please_update_payment")) {
                QVariantMap info = error.userInfo();
                info.insert(Error::LocalizedDescriptionKey, *suggestion.message());
                return Error(error.domain(), qint64(suggestion.status().value_or(0)), info);
            }
            return error;
        }
        case 401:
            // Only a 401 that carries an API error is announced to observers; one without it just
            // becomes an error with code 401.
            if (apiError) {
                LOG_INFO(QStringLiteral("KVTSDK: Received Unauthorized Error (status code: 401)"));
                QVariantMap info;
                if (const auto code = ferrowErrorCode(*apiError))
                    info.insert(QStringLiteral("error_code"), *code);
                postNotificationAsync(KVTSDKReceivedUnauthorizedErrorNotification, info);
                return apiError;
            }
            return statusError(401);
        case 403:
            // Posted before the body is considered, so observers hear of a 403 in both cases.
            postNotificationAsync(KVTSDKReceivedForbiddenErrorNotification);
            LOG_INFO(QStringLiteral("KVTSDK: Received Forbidden Error (status code: 403)"));
            if (apiError)
                return apiError;
            return statusError(403);
        case 500:
            LOG_INFO(QStringLiteral("KVTSDK: 500 error: %1").arg(error.localizedDescription()));
            return apiError ? apiError : error;
        // Status 0 lands here too, which is what errorHandlingWithURLSessionTask passes when it
        // has no task.
        default:
            if (!apiError)
                LOG_INFO(QStringLiteral("KVTSDK: Unknown Error (status code: %1)").arg(status));
            return apiError ? apiError : error;
        }
    }

    // The fields both grants have in common; the callers merge them with setField or add to them.
    Fields clientFields() const
    {
        std::lock_guard lock(mutex);
        const KVTRestClientSettings current = settings.value_or(KVTRestClientSettings());
        return {{QStringLiteral("client_id"), current.clientID()},
                {QStringLiteral("client_secret"), current.clientSecret()},
                {QStringLiteral("scope"), QStringLiteral("")}};
    }

    // Asked before a grant, because clientFields would otherwise fill the form from default
    // settings.
    bool settingsReady() const
    {
        std::lock_guard lock(mutex);
        return settings && settings->requestParametersIsReady();
    }

    // A grant succeeded: keep, store and use the new credential.
    KVTOAuthCredential acceptCredential(const QJsonValue &body)
    {
        const KVTOAuthCredential newCredential = KVTOAuthCredential::fromDictionary(body);
        setCredential(newCredential);
        bool persist = false;
        {
            std::lock_guard lock(mutex);
            persist = needsToPersistentCredential;
        }
        // The host is the key of the store; without one the credential is kept in memory only.
        if (persist) {
            if (const auto identifier = credentialID())
                KVTOAuthCredential::storeCredential(newCredential, *identifier);
        }
        // Makes the session if there is none yet. An existing one needs no change, since its
        // header provider reads the new token.
        httpSessionManager();
        return newCredential;
    }

    // Starts a refresh unless one is in flight; the waiter hears its outcome either way. Answers
    // false when one was in flight.
    bool startOrJoinRefresh(RefreshWaiter waiter, bool joinRunning)
    {
        {
            // Test and set happen under one lock: of two threads arriving together, one starts the
            // refresh and the other joins it or is turned away.
            std::lock_guard lock(mutex);
            if (refreshing) {
                // The waiter is dropped here without being called, so the caller has to answer for
                // itself, as refreshAccessTokenWithSuccess does.
                if (!joinRunning)
                    return false;
                refreshWaiters.push_back(std::move(waiter));
                return true;
            }
            refreshing = true;
            refreshWaiters.push_back(std::move(waiter));
        }
        // clientFields locks the mutex itself, so the lock above must have been released by now.
        Fields fields = clientFields();
        setField(fields, QStringLiteral("grant_type"), QStringLiteral("refresh_token"));
        {
            std::lock_guard lock(mutex);
            if (credential && credential->refreshToken())
                setField(fields, QStringLiteral("refresh_token"), *credential->refreshToken());
        }
        // The waiters are kept in this object and not in the callback, so they go with it if the
        // client is destroyed before the answer.
        std::weak_ptr<Private> weak = weak_from_this();
        authSessionManager()->formPost(
            TokenPath, fields, {},
            [weak](const std::shared_ptr<KVTHTTPTask> &task, const QJsonValue &body, const std::optional<Error> &error) {
                if (auto self = weak.lock())
                    self->refreshFinished(task, body, error);
            });
        return true;
    }

    // Takes the shared state out under the lock and uses it afterwards. The flag is clear before
    // any waiter is called, so a waiter may start a new refresh, and its entry goes into a fresh
    // list.
    std::vector<RefreshWaiter> endRefresh()
    {
        std::shared_ptr<KVTHTTPSession> limited;
        std::vector<RefreshWaiter> waiters;
        int limit = 0;
        {
            std::lock_guard lock(mutex);
            refreshing = false;
            waiters.swap(refreshWaiters);
            limited.swap(limitedSession);
            limit = defaultHTTPMaximumConnectionsPerHost;
        }
        // Null when the refresh was asked for directly and no request had lowered the limit.
        if (limited)
            limited->setMaximumConnectionsPerHost(limit);
        return waiters;
    }

    void refreshFinished(const std::shared_ptr<KVTHTTPTask> &task, const QJsonValue &body,
                         const std::optional<Error> &answerError)
    {
        // An answer without an access token counts as a failed refresh even if the session
        // reported no error, and the old credential stays in place.
        const std::optional<Error> error = answerError ? answerError : unusableGrantError(task, body);
        if (!error) {
            LOG_INFO(QStringLiteral("responseObject: %1").arg(redactedTokenResponse(body)));
            // The credential is replaced before endRefresh clears the flag. In the other order a
            // request in between could find the old, expired credential with no refresh running
            // and start a second one.
            const KVTOAuthCredential newCredential = acceptCredential(body);
            for (const RefreshWaiter &waiter : endRefresh())
                waiter.success(newCredential);
            return;
        }
        // Comes before the error is dispatched, so that the flag and the connection limit are
        // reset after a cancelled refresh as well.
        const std::vector<RefreshWaiter> waiters = endRefresh();
        postNotificationAsync(KVTSDKRefreshTokenExpiredNotification);
        // Dispatched once for the whole list: ten waiters get the same error, but a notification
        // for its status is posted once.
        const std::optional<Error> dispatched = dispatchError(task->statusCode(), *error);
        if (!dispatched)
            return;
        for (const RefreshWaiter &waiter : waiters)
            waiter.failure(*dispatched);
    }

    // GET of a URL of the API host into a temporary file, which is gone when `done` runs.
    void download(const QString &path, const QString &logPrefix, std::function<void(const QByteArray &)> done,
                  Failure failure, const std::shared_ptr<KVTHTTPSession> &session)
    {
        QString urlString;
        {
            std::lock_guard lock(mutex);
            urlString = settings.value_or(KVTRestClientSettings()).makeURLStringWithPath(path);
        }
        QNetworkRequest request = session->requestWithDefaults(QUrl(urlString));
        {
            std::lock_guard lock(mutex);
            // Taken from the current settings, not from those the session was made with.
            // setRawHeader replaces a header of the same name, so no duplicate arises.
            request.setRawHeader("X-KVT-Client", settings.value_or(KVTRestClientSettings()).clientType().toUtf8());
        }
        for (const auto &[name, value] : requestHeaders())
            request.setRawHeader(name, value);
        // The name is chosen before the task starts because the completion needs it to read and
        // remove the file.
        const QString file = temporaryDownloadPath();
        std::weak_ptr<Private> weak = weak_from_this();
        session->downloadTask(request, file, {},
                              [weak, file, logPrefix, done, failure](const std::shared_ptr<KVTHTTPTask> &task,
                                                                     const std::optional<Error> &error) {
                                  if (weak.expired()) {
                                      // The client is gone, and its caller perhaps with it.
                                      QFile::remove(file);
                                      return;
                                  }
                                  std::optional<Error> failed = error;
                                  // Any other status is a failure, even another 2xx one. The file
                                  // then holds the answer's error body, not the wanted data.
                                  if (!failed && task->statusCode() != 200) {
                                      QFile body(file);
                                      QByteArray bytes;
                                      // At most 65536 bytes are read for the error, so a large
                                      // error body is not loaded whole.
                                      if (body.open(QIODevice::ReadOnly))
                                          bytes = body.read(64 * 1024);
                                      failed = KVTHTTPError::statusError(task->statusCode(), bytes, task->url());
                                  }
                                  if (failed) {
                                      LOG_INFO(QStringLiteral("%1: download task error: %2")
                                                   .arg(logPrefix, failed->debugDescription()));
                                      QFile::remove(file);
                                      // Called directly and not through dispatchError, so a 401 or
                                      // 403 of a download posts no notification.
                                      failure(*failed);
                                      return;
                                  }
                                  QFile body(file);
                                  QByteArray bytes;
                                  if (body.open(QIODevice::ReadOnly))
                                      bytes = body.readAll();
                                  // Closed before the removal, because Windows does not delete a
                                  // file that is still open.
                                  body.close();
                                  QFile::remove(file);
                                  done(bytes);
                              });
    }
};

KVTRestClient::KVTRestClient()
    : d(std::make_shared<Private>())
{
}

// Destroying a client is a logout, so one that persists its credential deletes the stored entry as
// well.
KVTRestClient::~KVTRestClient()
{
    logout();
}

// Made on the first call; C++ guarantees that the initialiser runs once even with several threads.
// The object is never deleted, so no logout runs at program exit and the stored credential is
// there at the next start.
KVTRestClient &KVTRestClient::sharedClient()
{
    static KVTRestClient *client = [] {
        auto *made = new KVTRestClient;
        made->setNeedsToPersistentCredential(true);
        made->setDefaultTimeoutInterval(180.0);
        return made;
    }();
    return *client;
}

std::optional<KVTOAuthCredential> KVTRestClient::currentCredential()
{
    return sharedClient().credential();
}

// None both without a credential and with one that has no access token.
std::optional<QString> KVTRestClient::currentAccessToken()
{
    const auto credential = currentCredential();
    return credential ? credential->accessToken() : std::nullopt;
}

std::optional<KVTRestClientSettings> KVTRestClient::settings() const
{
    std::lock_guard lock(d->mutex);
    return d->settings;
}

// Sessions that exist keep the configuration they were made with, while token forms and download
// URLs read the new settings, so set them before the first request.
void KVTRestClient::setSettings(const std::optional<KVTRestClientSettings> &settings)
{
    std::lock_guard lock(d->mutex);
    d->settings = settings;
}

std::optional<KVTOAuthCredential> KVTRestClient::credential() const
{
    std::lock_guard lock(d->mutex);
    return d->credential;
}

// Changes the credential in memory only. The store is written when a grant succeeds.
void KVTRestClient::setCredential(const std::optional<KVTOAuthCredential> &credential)
{
    d->setCredential(credential);
}

std::optional<KVTRestClientDeviceSecret> KVTRestClient::currentDeviceSecret() const
{
    std::lock_guard lock(d->mutex);
    return d->deviceSecret;
}

// Takes effect with the next headers that are built, and stays through a logout until
// removeDeviceSecret is called.
void KVTRestClient::setDeviceSecretWithDigest(const QString &digest, const QString &uuid)
{
    std::lock_guard lock(d->mutex);
    d->deviceSecret = KVTRestClientDeviceSecret(digest, uuid);
}

void KVTRestClient::removeDeviceSecret()
{
    std::lock_guard lock(d->mutex);
    d->deviceSecret.reset();
}

bool KVTRestClient::needsToPersistentCredential() const
{
    std::lock_guard lock(d->mutex);
    return d->needsToPersistentCredential;
}

void KVTRestClient::setNeedsToPersistentCredential(bool persist)
{
    std::lock_guard lock(d->mutex);
    d->needsToPersistentCredential = persist;
}

double KVTRestClient::defaultTimeoutInterval() const
{
    std::lock_guard lock(d->mutex);
    return d->defaultTimeoutInterval;
}

void KVTRestClient::setDefaultTimeoutInterval(double seconds)
{
    std::lock_guard lock(d->mutex);
    d->defaultTimeoutInterval = seconds;
}

bool KVTRestClient::allowInvalidCertificates() const
{
    std::lock_guard lock(d->mutex);
    return d->settings && d->settings->allowInvalidCertificates();
}

bool KVTRestClient::refreshingAccessToken() const
{
    std::lock_guard lock(d->mutex);
    return d->refreshing;
}

int KVTRestClient::defaultHTTPMaximumConnectionsPerHost() const
{
    std::lock_guard lock(d->mutex);
    return d->defaultHTTPMaximumConnectionsPerHost;
}

std::shared_ptr<KVTHTTPSession> KVTRestClient::httpSessionManager()
{
    return d->httpSessionManager();
}

std::shared_ptr<KVTHTTPSession> KVTRestClient::authSessionManager()
{
    return d->authSessionManager();
}

std::optional<QString> KVTRestClient::bearerString() const
{
    std::lock_guard lock(d->mutex);
    if (!d->credential || !d->credential->accessToken())
        return std::nullopt;
    return QStringLiteral("Bearer %1").arg(*d->credential->accessToken());
}

// The gate in front of requests. Without a credential, or with one that has not expired, success
// runs at once in the caller's thread; a request without a credential goes out without a token.
// With an expired one, the request waits for a refresh, and requests that arrive meanwhile join
// the same one.
void KVTRestClient::httpSessionManagerWithSuccess(SessionSuccess success, Failure failure)
{
    const auto current = credential();
    if (!current || !current->isExpired()) {
        success(d->httpSessionManager());
        return;
    }

    // Checked before the limit is lowered: with no refresh started, nothing would raise it again.
    if (!d->settingsReady()) {
        failure(KVTRestClientSettings::requestParametersNotReadyError());
        return;
    }
    const std::shared_ptr<KVTHTTPSession> session = d->httpSessionManager();
    {
        // One connection per host while the credential is renewed.
        std::lock_guard lock(d->mutex);
        // The first request to find the credential expired lowers the limit, and later ones leave
        // it alone. It happens before the refresh below is started, so endRefresh finds the
        // session it has to restore.
        if (!d->limitedSession) {
            d->limitedSession = session;
            session->setMaximumConnectionsPerHost(1);
        }
    }
    std::weak_ptr<Private> weak = d;
    // Asks for the session again, because a logout during the refresh may have discarded the one
    // above.
    Private::RefreshWaiter waiter{[weak, success](const std::optional<KVTOAuthCredential> &) {
                                      if (auto self = weak.lock())
                                          success(self->httpSessionManager());
                                  },
                                  failure};
    d->startOrJoinRefresh(std::move(waiter), true);
}

void KVTRestClient::get(const QString &path, const std::optional<QJsonObject> &parameters, Success success,
                        Failure failure)
{
    get(path, parameters, defaultTimeoutInterval(), std::move(success), std::move(failure));
}

void KVTRestClient::get(const QString &path, const std::optional<QJsonObject> &parameters, double timeout,
                        Success success, Failure failure)
{
    KVTHTTPRequestOptions options;
    // Applies to this request alone. The other verbs pass default options.
    options.timeoutInterval = timeout;
    send("GET", path, parameters, options, std::move(success), std::move(failure));
}

void KVTRestClient::post(const QString &path, const std::optional<QJsonObject> &parameters, Success success,
                         Failure failure)
{
    send("POST", path, parameters, {}, std::move(success), std::move(failure));
}

void KVTRestClient::put(const QString &path, const std::optional<QJsonObject> &parameters, Success success,
                        Failure failure)
{
    send("PUT", path, parameters, {}, std::move(success), std::move(failure));
}

void KVTRestClient::patch(const QString &path, const std::optional<QJsonObject> &parameters, Success success,
                          Failure failure)
{
    send("PATCH", path, parameters, {}, std::move(success), std::move(failure));
}

void KVTRestClient::del(const QString &path, const std::optional<QJsonObject> &parameters, Success success,
                        Failure failure)
{
    send("DELETE", path, parameters, {}, std::move(success), std::move(failure));
}

// The common path of the verbs above: through the gate, then a data task on the session it hands
// over. The callbacks are copied into both stages, since either the gate or the task may report
// the failure.
void KVTRestClient::send(const QByteArray &method, const QString &path, const std::optional<QJsonObject> &parameters,
                         const KVTHTTPRequestOptions &options, Success success, Failure failure)
{
    std::weak_ptr<Private> weak = d;
    Failure gateFailure = failure;
    // The gate can fail before the session has seen the options, so its error is put on the
    // caller's completion queue here.
    if (options.completionQueue) {
        gateFailure = [queue = options.completionQueue, failure](const Error &error) {
            queue([failure, error] { failure(error); });
        };
    }
    httpSessionManagerWithSuccess(
        [weak, method, path, parameters, options, success, failure](const std::shared_ptr<KVTHTTPSession> &session) {
            session->dataTask(method, path, parameters, options,
                              [weak, success, failure](const std::shared_ptr<KVTHTTPTask> &task, const QJsonValue &body,
                                                       const std::optional<Error> &error) {
                                  // Nothing is called once the client is gone, and its caller perhaps with it.
                                  const auto self = weak.lock();
                                  if (!self)
                                      return;
                                  if (!error) {
                                      success(body);
                                      return;
                                  }
                                  // No error comes back for a cancelled request, and then neither
                                  // callback runs.
                                  if (const auto dispatched = self->dispatchError(task->statusCode(), *error))
                                      failure(*dispatched);
                              });
        },
        gateFailure);
}

void KVTRestClient::getObfuscated(const QString &path, const std::optional<QJsonObject> &, Success success,
                                  Failure failure)
{
    std::weak_ptr<Private> weak = d;
    httpSessionManagerWithSuccess(
        [weak, path, success, failure](const std::shared_ptr<KVTHTTPSession> &session) {
            // The strong pointer keeps the state alive for the length of this call; the download
            // itself holds a weak one again.
            auto self = weak.lock();
            if (!self)
                return;
            self->download(
                path, QStringLiteral("Get Obfuscated Data"),
                [success, failure](const QByteArray &bytes) {
                    // A body eyJhIjoxfQ== decodes to the text {"a":1}, and success gets that
                    // object. A body of plain JSON is refused, because a brace is not a Base64
                    // character.
                    const auto value = decodeObfuscated(bytes);
                    if (!value) {
                        failure(invalidResponseFormatError());
                        return;
                    }
                    success(*value);
                },
                failure, session);
        },
        failure);
}

// Hands over the bytes as they came; whether they form an image is for the caller to find out.
void KVTRestClient::downloadImageWithPath(const QString &path, DataSuccess success, Failure failure)
{
    std::weak_ptr<Private> weak = d;
    httpSessionManagerWithSuccess(
        [weak, path, success, failure](const std::shared_ptr<KVTHTTPSession> &session) {
            if (auto self = weak.lock())
                self->download(path, QStringLiteral("Group Icon"), success, failure, session);
        },
        failure);
}

// Gives callers that hold a task of their own the same choice of error and the same notifications
// as send. After a cancellation failure is not called.
void KVTRestClient::errorHandlingWithURLSessionTask(const std::shared_ptr<KVTHTTPTask> &task, const Error &error,
                                                    const Failure &failure)
{
    if (const auto dispatched = d->dispatchError(task ? task->statusCode() : 0, error))
        failure(*dispatched);
}

// Stops sign-in and refresh requests alike, since both run on the auth session.
void KVTRestClient::cancelAuthTasks()
{
    const std::shared_ptr<KVTHTTPSession> session = d->existingSession(&Private::authSession);
    if (session)
        session->cancelAllTasks();
}

void KVTRestClient::cancelAllTasks()
{
    cancelAuthTasks();
    const std::shared_ptr<KVTHTTPSession> session = d->existingSession(&Private::httpSession);
    if (session)
        session->cancelAllTasks();
}

void KVTRestClient::cancelTaskWithHTTPMethod(const QByteArray &method, const QString &path)
{
    const std::shared_ptr<KVTHTTPSession> session = d->existingSession(&Private::httpSession);
    if (!session)
        return;
    for (const auto &task : session->tasks()) {
        // The method must match exactly, including upper case, as in "GET". The loop goes on after
        // a match, so several requests for the same path are all cancelled.
        if (task->method() == method && urlTextEndsWith(task->url(), path))
            task->cancel();
    }
}

void KVTRestClient::cancelTaskWithTargetURLString(const QString &urlString)
{
    const std::shared_ptr<KVTHTTPSession> session = d->existingSession(&Private::httpSession);
    if (!session)
        return;
    for (const auto &task : session->tasks()) {
        // Looks at the URL alone, whatever the method, and stops after the first match, so further
        // requests to the same address keep running.
        if (urlTextStartsWith(task->url(), urlString)) {
            task->cancel();
            return;
        }
    }
}

// Unlike cancelTaskWithTargetURLString, this cancels all matching tasks and leaves those with
// another method alone.
void KVTRestClient::cancelTasksWithHTTPMethod(const QByteArray &method, const QString &urlPrefix)
{
    const std::shared_ptr<KVTHTTPSession> session = d->existingSession(&Private::httpSession);
    if (!session)
        return;
    for (const auto &task : session->tasks()) {
        if (task->method() == method && urlTextStartsWith(task->url(), urlPrefix))
            task->cancel();
    }
}

// Signs in with the grant described by the parameter. A successful answer replaces the credential
// before success is called, so requests made from within success already carry the new token.
void KVTRestClient::authenticateWithParameter(const KVTAuthParameter &parameter,
                                              std::function<void(const KVTOAuthCredential &)> success, Failure failure)
{
    if (!d->settingsReady()) {
        failure(KVTRestClientSettings::requestParametersNotReadyError());
        return;
    }
    Fields fields = parameter.dictionary();
    // Merged last, so the client's own id and secret win over fields of the same name in the
    // parameter.
    for (const auto &[key, value] : d->clientFields())
        setField(fields, key, value);
    std::weak_ptr<Private> weak = d;
    d->authSessionManager()->formPost(
        TokenPath, fields, {},
        [weak, success, failure](const std::shared_ptr<KVTHTTPTask> &task, const QJsonValue &body,
                                 const std::optional<Error> &error) {
            auto self = weak.lock();
            if (!self)
                return;
            // An answer without an access token takes the same way as a failed request, and the
            // present credential is kept.
            if (const auto failed = error ? error : unusableGrantError(task, body)) {
                if (const auto dispatched = self->dispatchError(task->statusCode(), *failed))
                    failure(*dispatched);
                return;
            }
            success(self->acceptCredential(body));
        });
}

// Renews the credential without asking whether it has expired. Unlike the gate, it does not wait
// for a refresh that is already running.
void KVTRestClient::refreshAccessTokenWithSuccess(CredentialSuccess success, Failure failure)
{
    if (!d->settingsReady()) {
        failure(KVTRestClientSettings::requestParametersNotReadyError());
        return;
    }
    // With a refresh in flight, success is called at once with no credential, so the caller must
    // not take this call for a finished refresh.
    if (!d->startOrJoinRefresh({success, failure}, false)) {
        LOG_INFO(QStringLiteral("KVTSDK: refreshing access token"));
        success(std::nullopt);
    }
}

// Ends the session of this client and clears its credential and settings, so settings must be set
// again before the next grant. The device secret, the persistence flag and the default timeout are
// kept.
void KVTRestClient::logout()
{
    // Has to come first: once the sessions are swapped out below, the cancel methods would find
    // none.
    cancelAllTasks();
    // A client that keeps its credential in memory has stored none: the stored one of this host
    // belongs to another program of the suite (the main program's sign-in), which must stay.
    if (needsToPersistentCredential()) {
        // The key is the host, which is read from the settings, so this must happen before they
        // are reset.
        if (const auto identifier = d->credentialID())
            KVTOAuthCredential::deleteCredentialWithIdentifier(*identifier);
    }
    std::shared_ptr<KVTHTTPSession> discarded[3];
    {
        std::lock_guard lock(d->mutex);
        // The object lives on the application's thread. deleteLater may be called from any thread
        // and leaves the deletion to that one.
        if (d->reachabilityContext)
            d->reachabilityContext->deleteLater();
        discarded[0].swap(d->httpSession);
        discarded[1].swap(d->authSession);
        discarded[2].swap(d->limitedSession);
        d->credential.reset();
        d->settings.reset();
    }
    // Released outside the lock: a session lets go of its abandoned completions, and what they
    // hold may call back into the client.
}

// Asks the store and not the credential in memory, and does not look at expiry. A client that only
// keeps its credential in memory may thus answer false while its requests carry a token.
bool KVTRestClient::isAuthenticated() const
{
    const auto identifier = d->credentialID();
    if (!identifier)
        return false;
    const auto stored = KVTOAuthCredential::retrieveCredentialWithIdentifier(*identifier);
    return stored && stored->accessToken();
}

// Takes over whatever the store holds for this host. If it holds nothing, the credential in memory
// is cleared; without a host, it is left as it is.
void KVTRestClient::prepareCredentialFromKeychain()
{
    if (const auto identifier = d->credentialID())
        d->setCredential(KVTOAuthCredential::retrieveCredentialWithIdentifier(*identifier));
}

} // namespace kvt
