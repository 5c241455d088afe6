#pragma once

#include "KVTAuthParameter.h"
#include "KVTHTTPSession.h"
#include "KVTOAuthCredential.h"
#include "KVTRestClientDeviceSecret.h"
#include "KVTRestClientSettings.h"

#include "core/Error.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace kvt {

// Names of the notifications of the default notification center. The unauthorized one carries
// "error_code" (the API error code) when the API error has one.
extern const QString KVTSDKReceivedUnauthorizedErrorNotification;
extern const QString KVTSDKReceivedForbiddenErrorNotification;
extern const QString KVTSDKRefreshTokenExpiredNotification;

// The client of the service's REST API: settings of one host, the OAuth credential, the device
// secret, two HTTP sessions (the token endpoint's and everybody else's), the request gate that
// refreshes an expired credential, the verbs, the error dispatch and cancellation.
//
// Thread-safe: every operation may be called from any thread. Requests go out from the main
// thread; their callbacks run there too unless the request names a completion queue. Each
// operation calls at most one of its callbacks, exactly one unless the request was cancelled
// (a cancelled download fails with the cancellation error).
class KVTRestClient
{
public:
    using Success = std::function<void(const QJsonValue &)>;
    using Failure = std::function<void(const ferrow::Error &)>;
    using DataSuccess = std::function<void(const QByteArray &)>;
    using SessionSuccess = std::function<void(const std::shared_ptr<KVTHTTPSession> &)>;
    using CredentialSuccess = std::function<void(const std::optional<KVTOAuthCredential> &)>;

    // A client that keeps its credential in memory only and has no request time-out.
    KVTRestClient();
    // Logs out first.
    ~KVTRestClient();
    KVTRestClient(const KVTRestClient &) = delete;
    KVTRestClient &operator=(const KVTRestClient &) = delete;

    // The process's client: persistent credential, 180 s time-out. Never destroyed.
    static KVTRestClient &sharedClient();
    static std::optional<KVTOAuthCredential> currentCredential();
    static std::optional<QString> currentAccessToken();
    // The bare access token (not the "Bearer" form).
    static std::optional<QString> currentAuthorizationHeader();

    std::optional<KVTRestClientSettings> settings() const;
    void setSettings(const std::optional<KVTRestClientSettings> &settings);
    std::optional<KVTOAuthCredential> credential() const;
    void setCredential(const std::optional<KVTOAuthCredential> &credential);
    std::optional<KVTRestClientDeviceSecret> currentDeviceSecret() const;
    void setDeviceSecretWithDigest(const QString &digest, const QString &uuid);
    void removeDeviceSecret();
    bool needsToPersistentCredential() const;
    void setNeedsToPersistentCredential(bool persist);
    double defaultTimeoutInterval() const;
    void setDefaultTimeoutInterval(double seconds);
    bool allowInvalidCertificates() const;
    bool refreshingAccessToken() const;
    int defaultHTTPMaximumConnectionsPerHost() const;

    // The sessions, made on first use from the settings of that moment.
    std::shared_ptr<KVTHTTPSession> httpSessionManager();
    std::shared_ptr<KVTHTTPSession> authSessionManager();
    // Makes the API session if there is none. Requests take the bearer of the credential they go
    // out with, so there is nothing else to refresh on it.
    void refreshAuthorizationTokenOnSessionManager();

    // "Bearer <access token>", or none without a credential (no "Authorization" header is sent
    // then).
    std::optional<QString> bearerString() const;

    // The request gate: the API session at once when the credential is absent or fresh;
    // otherwise after the refresh in flight (started here when none is) has ended, with its
    // outcome. Nothing else is cancelled while refreshing.
    void httpSessionManagerWithSuccess(SessionSuccess success, Failure failure);

    void get(const QString &path, const std::optional<QJsonObject> &parameters, Success success, Failure failure);
    // A GET with its own time-out; other requests keep theirs.
    void get(const QString &path, const std::optional<QJsonObject> &parameters, double timeout, Success success,
             Failure failure);
    void post(const QString &path, const std::optional<QJsonObject> &parameters, Success success, Failure failure);
    void put(const QString &path, const std::optional<QJsonObject> &parameters, Success success, Failure failure);
    void patch(const QString &path, const std::optional<QJsonObject> &parameters, Success success, Failure failure);
    // DELETE (a keyword in C++).
    void del(const QString &path, const std::optional<QJsonObject> &parameters, Success success, Failure failure);
    // Any verb with per-request options (time-out, completion queue).
    void send(const QByteArray &method, const QString &path, const std::optional<QJsonObject> &parameters,
              const KVTHTTPRequestOptions &options, Success success, Failure failure);

    // GET of a Base64-wrapped JSON document through a temporary file. The parameters are not
    // sent. Not passed through the error dispatch.
    void getObfuscated(const QString &path, const std::optional<QJsonObject> &parameters, Success success,
                       Failure failure);
    // GET of a binary body through a temporary file.
    void downloadImageWithPath(const QString &path, DataSuccess success, Failure failure);

    // The error dispatch: logs, posts the 401/403 notifications and calls failure with what
    // the caller gets (nothing for a cancelled request).
    void errorHandlingWithURLSessionTask(const std::shared_ptr<KVTHTTPTask> &task, const ferrow::Error &error,
                                         const Failure &failure);

    void cancelAllTasks();
    void cancelAuthTasks();
    // Every API task of that method whose URL ends with the path.
    void cancelTaskWithHTTPMethod(const QByteArray &method, const QString &path);
    // The first API task whose URL begins with the text.
    void cancelTaskWithTargetURLString(const QString &urlString);

    // The password grant.
    void authenticateWithParameter(const KVTAuthParameter &parameter,
                                   std::function<void(const KVTOAuthCredential &)> success, Failure failure);
    // The refresh grant. While one is in flight, succeeds at once with no credential.
    void refreshAccessTokenWithSuccess(CredentialSuccess success, Failure failure);

    void logout();
    // Reads the keychain on every call.
    bool isAuthenticated() const;
    void prepareCredentialFromKeychain();

private:
    struct Private;
    std::shared_ptr<Private> d;
};

} // namespace kvt
