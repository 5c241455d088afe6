#pragma once

#include "core/Error.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

namespace kvt {

class KVTRestClient;

// Why a callback-client call could not use a successful answer.
enum class FerrowRestClientError {
    invalidResponse, // the body is no JSON object
    invalidValue,    // the object lacks the value, or it has the wrong kind
};

// The error value of a FerrowRestClientError: domain "KVTClientKit.FerrowRestClientError", code
// the case's position, described as "invalid response" or "invalid value".
ferrow::Error makeError(FerrowRestClientError error);
// The case an error value stands for, if it is one.
std::optional<FerrowRestClientError> ferrowRestClientError(const ferrow::Error &error);

// The callback client: the few service calls that transfer jobs and project windows need, with
// typed results. It has no session of its own; every call goes through a KVTRestClient (the
// process's shared one unless another is given), so it shares that client's host, credential,
// headers, credential refresh and error dispatch.
//
// Every call reports through exactly one of its closures (none for a cancelled request), run
// on `delegateQueue`: the thread of that QObject (a SerialQueue's context(), a window...), or
// the main thread when it is nullptr. Refusals before sending (an identifier that cannot be a
// path segment, a failed credential refresh) are delivered there too. Delivery settings and the
// hash's time-out belong to each request; nothing is changed on the shared session.
class FerrowRestClient
{
public:
    using Failure = std::function<void(const ferrow::Error &)>;
    using Done = std::function<void()>;

    static FerrowRestClient &shared();

    explicit FerrowRestClient(KVTRestClient &client);
    virtual ~FerrowRestClient() = default;
    FerrowRestClient(const FerrowRestClient &) = delete;
    FerrowRestClient &operator=(const FerrowRestClient &) = delete;

    // The new folder's identifier. The service answers a clash with the API error
    // "item_exists_error" (info "new_name").
    virtual void createFolder(const QString &parentID, const QString &name,
                              std::function<void(const QString &folderID)> success, Failure failure,
                              QObject *delegateQueue = nullptr);
    // The file's download URL.
    virtual void downloadURL(const QString &itemID, std::function<void(const QUrl &url)> success, Failure failure,
                             QObject *delegateQueue = nullptr);
    // The file's SHA-1 as the service computed it; the request may take up to 86,400 s.
    virtual void hash(const QString &itemID, std::function<void(const QString &hash)> success, Failure failure,
                      QObject *delegateQueue = nullptr);
    // Whether a file of this name and size may be uploaded into the folder.
    virtual void knock(const QString &parentID, const QString &name, quint64 size, Done success, Failure failure,
                       QObject *delegateQueue = nullptr);
    // Whether a folder of this name may be created in the folder.
    virtual void detectDuplicateFolderName(const QString &parentID, const QString &folderName, Done success,
                                           Failure failure, QObject *delegateQueue = nullptr);
    // The items of a folder: the "item_collection" entries of GET /folders/{id}.
    virtual void folderEntries(const QString &folderID, std::function<void(const QJsonArray &entries)> success, Failure failure,
                               QObject *delegateQueue = nullptr);
    // The answer of /users/me/my_volumes.
    virtual void myVolumes(std::function<void(const QJsonObject &volumes)> success, Failure failure,
                           QObject *delegateQueue = nullptr);
    virtual void deleteComment(const QString &commentID, std::function<void(const QJsonValue &body)> success,
                               Failure failure, QObject *delegateQueue = nullptr);

    // Multipart upload: open once, presign each part (the caller PUTs it to the storage), then
    // complete with every part's ETag in part order, or abort.
    void createMultipartUpload(const QString &parentID, std::function<void(const QString &s3Key)> success,
                               Failure failure, QObject *delegateQueue = nullptr);
    void presignedURL(const QString &parentID, const QString &s3Key, quint64 partNumber,
                      std::function<void(const QUrl &url)> success, Failure failure, QObject *delegateQueue = nullptr);
    void completeMultipartUpload(const QString &parentID, const QString &s3Key, const QStringList &etags,
                                 const QString &name, Done success, Failure failure, QObject *delegateQueue = nullptr);
    void abortMultipartUpload(const QString &parentID, const QString &s3Key, Done success, Failure failure,
                              QObject *delegateQueue = nullptr);

    // The hash request's own time-out, in seconds.
    static constexpr double HashTimeoutInterval = 86400.0;

private:
    using BodyHandler = std::function<void(const QJsonValue &body)>;
    void send(const QByteArray &method, const QString &path, const std::optional<QJsonObject> &parameters,
              std::optional<double> timeout, QObject *delegateQueue, BodyHandler handler, Failure failure);
    // Sends and reads a text value of the answer object, or fails with invalidResponse/invalidValue.
    void sendForText(const QByteArray &method, const QString &path, const std::optional<QJsonObject> &parameters,
                     std::optional<double> timeout, const QString &key, QObject *delegateQueue,
                     std::function<void(const QString &)> success, Failure failure);
    void sendForURL(const QByteArray &method, const QString &path, const QString &key, QObject *delegateQueue,
                    std::function<void(const QUrl &)> success, Failure failure);

    KVTRestClient &m_client;
};

} // namespace kvt
