#pragma once

#include "KVTAuthParameter.h"
#include "KVTHTTPSession.h"
#include "KVTItemToken.h"
#include "KVTOAuthCredential.h"
#include "KVTRestClientDeviceSecret.h"
#include "KVTRestClientSettings.h"
#include "KVTUserDeviceRequestParameter.h"

#include "core/Error.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QUrl>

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
    // Every API task of that method whose URL begins with the text.
    void cancelTasksWithHTTPMethod(const QByteArray &method, const QString &urlPrefix);

    // The password grant.
    void authenticateWithParameter(const KVTAuthParameter &parameter,
                                   std::function<void(const KVTOAuthCredential &)> success, Failure failure);
    // The refresh grant. While one is in flight, succeeds at once with no credential.
    void refreshAccessTokenWithSuccess(CredentialSuccess success, Failure failure);

    // Cancels every task and drops the credential, the settings and the sessions; a client
    // that persists its credential also deletes the stored one of its host.
    void logout();
    // Reads the keychain on every call.
    bool isAuthenticated() const;
    void prepareCredentialFromKeychain();

    // ----- Endpoints. Identifiers, logins and other values that go into a path travel as one
    // percent-encoded path segment; an empty value, "." or ".." would change the request's path
    // and is refused: failure receives invalidPathValueError() at once and nothing is sent. So
    // are missing values that the service requires (a search term, a comment's message...).
    using VoidSuccess = std::function<void()>;

    // The error of a refused value: network domain, code BadUrl, naming the value's role.
    static ferrow::Error invalidPathValueError(const QString &role);
    // The percent-encoded path segment of a value; none for a value that cannot be one.
    static std::optional<QString> pathSegment(const QString &value);

    // The item identifier of a service path (keyed path codec); the folder "/" is "0". Empty
    // when the codec cannot make one (no key, or a path too long for an identifier).
    static QString fileIDForPath(const QString &path);
    static QString folderIDForPath(const QString &path);

    // Account, enterprise and device.
    // "?fields=a,b&fields_options=c" (empty without fields), values encoded.
    static QString composeParameterWithFields(const QStringList &fields, const QStringList &fieldsOptions);
    void userWithID(const QString &userID, const QStringList &fields, const QStringList &fieldsOption, Success success,
                    Failure failure);
    // With the fields "comment" and the option "comment_count_only".
    void userWithID(const QString &userID, Success success, Failure failure);
    void currentUserWithFields(const QStringList &fields, const QStringList &fieldsOption, Success success,
                               Failure failure);
    void currentUserWithSuccess(Success success, Failure failure);
    void usersWithSuccess(Success success, Failure failure);
    void groupsWithEnterpriseID(const QString &enterpriseID, Success success, Failure failure);
    void enterpriseWithID(const QString &enterpriseID, Success success, Failure failure);
    void currentEnterpriseWithSuccess(Success success, Failure failure);
    void backendInfoWithSuccess(Success success, Failure failure);
    void updateAppInformationWithUserID(const QString &userID, const QJsonObject &parameters, Success success,
                                        Failure failure);
    void postUserDeviceWithParameter(const KVTUserDeviceRequestParameter &parameter, Success success, Failure failure);
    void deviceAuthenticationURLWithSuccess(Success success, Failure failure);
    void pusherAuthenticateWithChannel(const QString &channel, const QString &socketID, Success success,
                                       Failure failure);

    // Comments, item mails, address book, tags and property values.
    void addCommentWithItemID(const QString &itemID, bool folder, const QJsonObject &parameters, Success success,
                              Failure failure);
    void replyCommentWithItemID(const QString &itemID, bool folder, const QString &parentID, const QString &message,
                                Success success, Failure failure);
    void userReadCommentWithItemID(const QString &itemID, bool folder, const QString &messageID, Success success,
                                   Failure failure);
    void deleteCommentWithCommentID(const QString &commentID, VoidSuccess success, Failure failure);
    void postItemMailWithParameters(const QJsonObject &parameters, Success success, Failure failure);
    void putItemMailWithIdentifier(const QString &itemMailID, const QJsonObject &parameters, Success success,
                                   Failure failure);
    void addressesWithSuccess(Success success, Failure failure);
    void addressGroupsWithSuccess(Success success, Failure failure);
    void patchTagsWithItemID(const QString &itemID, bool folder, const QJsonObject &parameters, Success success,
                             Failure failure);
    // Always under /files, whatever `folder` says.
    void postPropertyValuesWithItemID(const QString &itemID, bool folder, const QJsonObject &parameters,
                                      Success success, Failure failure);
    void putPropertyValuesWithID(const QString &valueID, const QJsonObject &parameters, Success success,
                                 Failure failure);
    void deletePropertyValuesWithID(const QString &valueID, VoidSuccess success, Failure failure);

    // Images, fetched as bytes. Parameters: "s" and "pixel_ratio" for icons; "extension",
    // "max_width", "max_height", "pixel_ratio" and "style" for thumbnails.
    void groupIconWithID(const QString &groupID, const std::optional<QJsonObject> &parameters, DataSuccess success,
                         Failure failure);
    void avatarImageWithLogin(const QString &login, DataSuccess success, Failure failure);
    void fileThumbnailWithItemID(const QString &itemID, const std::optional<QJsonObject> &parameters,
                                 DataSuccess success, Failure failure);
    // Aborts every running thumbnail download of the item, whatever its size or extension.
    void cancelDownloadThumbnailTaskWithObjectID(const QString &itemID);

    // Multipart upload (the callback client has the ones the programs use).
    void initializeMultipartUploadWithParentID(const QString &parentID,
                                               std::function<void(const std::optional<QString> &s3Key)> success,
                                               Failure failure);
    void uploadURLWithParentID(const QString &parentID, const QString &s3Key, quint64 partNumber,
                               std::function<void(const std::optional<QUrl> &url)> success, Failure failure);
    void terminateMultipartUploadWithParentID(const QString &parentID, const QString &s3Key, const QStringList &etags,
                                              const QString &name, VoidSuccess success, Failure failure);
    void abortMultipartUploadWithParentID(const QString &parentID, const QString &s3Key, VoidSuccess success,
                                          Failure failure);

    // Items, folders, search, events and streaming.
    // "folders" or "files".
    static QString itemEndpoint(bool folder);
    void itemWithID(const QString &itemID, bool folder, const QStringList &fields, const QStringList &fieldsOptions,
                    Success success, Failure failure);
    // The same with "api_version=2" in the query.
    void itemWithIDIsFolder(const QString &itemID, bool isFolder, const QStringList &fields,
                            const QStringList &fieldsOptions, Success success, Failure failure);
    void itemTokenWithID(const QString &itemID, std::function<void(const KVTItemToken &)> success, Failure failure);
    void folderNodesWithID(const QString &folderID, Success success, Failure failure);
    // One page of a folder's children, "/folders/<id>/children?offset=&limit=" (offset from 0,
    // limit 1 to 1000): {"total_count", "entries": [{id, type, name, …}]}.
    void folderChildrenWithID(const QString &folderID, qint64 offset, qint64 limit, Success success, Failure failure);
    void searchItemsWithTerm(const QString &term, Success success, Failure failure);
    void eventsWithSuccess(Success success, Failure failure);
    void streamingContentConvertStatusWithItemID(const QString &itemID, const QString &format, Success success,
                                                 Failure failure);
    // `timeoutInterval` applies to this request only.
    void resolveVortaDownloadPathWithItemID(const QString &itemID, const QString &vortaUsername,
                                            double timeoutInterval, Success success, Failure failure);
    // Cancels that request, spelt exactly as it was sent.
    void cancelResolveVortaDownloadPathWithItemID(const QString &itemID, const QString &vortaUsername);
    // The streaming URL of a video, its access token in the query; none for a value that
    // cannot be a path segment.
    std::optional<QUrl> streamingContentURLWithItemID(const QString &itemID, const QString &foramt) const;

private:
    struct Private;
    std::shared_ptr<Private> d;
};

// The same as KVTRestClient::fileIDForPath and folderIDForPath.
QString KVTSDKFileIdentifierForPath(const QString &path);
QString KVTSDKFolderIdentifierForPath(const QString &path);

} // namespace kvt
