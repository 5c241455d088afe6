/*
 * Gives callers typed values or an error in place of raw JSON. Calls funnel down: sendForURL gets
 * its text through sendForText, which like the other calls goes through send, where time-out and
 * completion queue are set in the options of that one request. An identifier that becomes part of
 * a path is checked before anything is sent, and queued() puts a refusal on the same delegate
 * queue. Successful answers of an unusable form become errors of this client's own domain. The
 * multipart calls are tied together by the s3key that createMultipartUpload delivers and the later
 * calls take.
 */
#include "FerrowRestClient.h"

#include "KVTEndpointPath.h"
#include "KVTRestClient.h"

#include "core/Dispatch.h"

#include <QJsonArray>
#include <QPointer>

namespace kvt {

using ferrow::Error;

namespace {

// ferrowRestClientError recognises errors by this domain together with the codes makeError
// assigns.
const QString ErrorDomain = QStringLiteral("KVTClientKit.FerrowRestClientError");

// Runs a completion on the delegate queue: the QObject's thread, or the main thread.
CompletionQueue completionQueueFor(QObject *delegateQueue)
{
    if (!delegateQueue)
        return [](std::function<void()> fn) { ferrow::dispatchMain(std::move(fn)); };
    // The request may outlast the object, so only a guarded pointer is kept. Once the object is
    // gone the callback is dropped, and neither success nor failure runs.
    return [context = QPointer<QObject>(delegateQueue)](std::function<void()> fn) {
        if (context)
            ferrow::dispatchTo(context.data(), std::move(fn));
    };
}

} // namespace

Error makeError(FerrowRestClientError error)
{
    // The codes 0 and 1 are read back by the switch in ferrowRestClientError, so a new case needs
    // a change in both functions.
    const bool response = error == FerrowRestClientError::invalidResponse;
    return Error(ErrorDomain, response ? 0 : 1,
                 {{Error::LocalizedDescriptionKey, response ? QStringLiteral("invalid response") : QStringLiteral("invalid value")}});
}

std::optional<FerrowRestClientError> ferrowRestClientError(const Error &error)
{
    if (error.domain() != ErrorDomain)
        return std::nullopt;
    switch (error.code()) {
    case 0:
        return FerrowRestClientError::invalidResponse;
    case 1:
        return FerrowRestClientError::invalidValue;
    // A code without a case, such as 2, gives none even though the domain matches.
    default:
        return std::nullopt;
    }
}

FerrowRestClient &FerrowRestClient::shared()
{
    // Made on first use and kept until the program ends; C++ makes this initialisation happen once
    // even when threads race for it.
    static FerrowRestClient client(KVTRestClient::sharedClient());
    return client;
}

// Keeps a reference and doesn't own the client, which must therefore outlive this object.
FerrowRestClient::FerrowRestClient(KVTRestClient &client)
    : m_client(client)
{
}

void FerrowRestClient::send(const QByteArray &method, const QString &path, const std::optional<QJsonObject> &parameters,
                            std::optional<double> timeout, QObject *delegateQueue, BodyHandler handler, Failure failure)
{
    // Fresh options for each call keep one request's time-out and queue from reaching another.
    KVTHTTPRequestOptions options;
    options.timeoutInterval = timeout;
    options.completionQueue = completionQueueFor(delegateQueue);
    m_client.send(method, path, parameters, options, std::move(handler), std::move(failure));
}

void FerrowRestClient::sendForText(const QByteArray &method, const QString &path,
                                   const std::optional<QJsonObject> &parameters, std::optional<double> timeout,
                                   const QString &key, QObject *delegateQueue,
                                   std::function<void(const QString &)> success, Failure failure)
{
    // The failure closure is copied into the handler and also passed on, because an error can come
    // from the request itself or from reading a successful answer.
    send(method, path, parameters, timeout, delegateQueue,
         [key, success, failure](const QJsonValue &body) {
             if (!body.isObject()) {
                 failure(makeError(FerrowRestClientError::invalidResponse));
                 return;
             }
             // A missing key gives an undefined value, which is not a string, so it fails just
             // like a wrong type. For the key "id", {} and {"id":5} both give invalidValue, while
             // [] has already given invalidResponse. An empty string counts as success.
             const QJsonValue value = body.toObject().value(key);
             if (!value.isString()) {
                 failure(makeError(FerrowRestClientError::invalidValue));
                 return;
             }
             success(value.toString());
         },
         failure);
}

void FerrowRestClient::sendForURL(const QByteArray &method, const QString &path, const QString &key,
                                  QObject *delegateQueue, std::function<void(const QUrl &)> success, Failure failure)
{
    // Has no parameters or time-out of its own. The text is read first, so a body that isn't an
    // object gives invalidResponse, and a text that absoluteURL rejects gives invalidValue.
    sendForText(method, path, std::nullopt, std::nullopt, key, delegateQueue,
                [success, failure](const QString &text) {
                    if (const auto url = absoluteURL(text))
                        success(*url);
                    else
                        failure(makeError(FerrowRestClientError::invalidValue));
                },
                failure);
}

// A refusal before anything is sent still arrives on the delegate queue.
static FerrowRestClient::Failure queued(const FerrowRestClient::Failure &failure, QObject *delegateQueue)
{
    // Needed because the check happens before send, which is where the queue is otherwise
    // attached. The error arrives by reference and is copied into the inner closure, which may run
    // after the reference has ended.
    return [failure, queue = completionQueueFor(delegateQueue)](const Error &error) {
        queue([failure, error] { failure(error); });
    };
}

void FerrowRestClient::createFolder(const QString &parentID, const QString &name,
                                    std::function<void(const QString &)> success, Failure failure,
                                    QObject *delegateQueue)
{
    // The version goes out as a number here, while detectDuplicateFolderName sends it as query
    // text. The parent is a nested object with an "id", not the flat "parent_id" of the multipart
    // calls.
    const QJsonObject body{{QStringLiteral("api_version"), 6},
                           {QStringLiteral("name"), name},
                           {QStringLiteral("parent"), QJsonObject{{QStringLiteral("id"), parentID}}}};
    sendForText("POST", QStringLiteral("/folders"), body, std::nullopt, QStringLiteral("id"), delegateQueue,
                std::move(success), std::move(failure));
}

void FerrowRestClient::downloadURL(const QString &itemID, std::function<void(const QUrl &)> success, Failure failure,
                                   QObject *delegateQueue)
{
    KVTEndpointPath path;
    // The identifier "123" gives "/files/123/token".
    path.text(u"/files/").segment(itemID, "item identifier").text(u"/token");
    // queued() holds its own copy of the failure closure, so the original can still be moved into
    // the request afterwards.
    if (path.check(queued(failure, delegateQueue)))
        sendForURL("GET", path.path(), QStringLiteral("url"), delegateQueue, std::move(success), std::move(failure));
}

void FerrowRestClient::hash(const QString &itemID, std::function<void(const QString &)> success, Failure failure,
                            QObject *delegateQueue)
{
    KVTEndpointPath path;
    path.text(u"/files/").segment(itemID, "item identifier").text(u"/hash");
    if (path.check(queued(failure, delegateQueue))) {
        // The long time-out is passed for this request alone; the other calls pass none.
        sendForText("GET", path.path(), std::nullopt, HashTimeoutInterval, QStringLiteral("hash"), delegateQueue,
                    std::move(success), std::move(failure));
    }
}

void FerrowRestClient::knock(const QString &parentID, const QString &name, quint64 size, Done success,
                             Failure failure, QObject *delegateQueue)
{
    QUrlQuery query;
    addQueryValue(query, QStringLiteral("knock_id"), parentID);
    addQueryValue(query, QStringLiteral("name"), name);
    // Sent as decimal text, which keeps every digit of a 64-bit size.
    addQueryValue(query, QStringLiteral("size"), QString::number(size));
    KVTEndpointPath path;
    path.text(u"/items/knock").query(query);
    // The answer's content is ignored: a successful request is itself the yes, and a refusal
    // arrives through the failure closure.
    send("GET", path.path(), std::nullopt, std::nullopt, delegateQueue,
         [success = std::move(success)](const QJsonValue &) { success(); }, std::move(failure));
}

void FerrowRestClient::detectDuplicateFolderName(const QString &parentID, const QString &folderName, Done success,
                                                 Failure failure, QObject *delegateQueue)
{
    // Uses the same endpoint as knock, with the type set to "folder". A folder has no size to
    // pass, so a fixed 1 is sent.
    QUrlQuery query;
    addQueryValue(query, QStringLiteral("api_version"), QStringLiteral("6"));
    addQueryValue(query, QStringLiteral("knock_id"), parentID);
    addQueryValue(query, QStringLiteral("name"), folderName);
    addQueryValue(query, QStringLiteral("size"), QStringLiteral("1"));
    addQueryValue(query, QStringLiteral("type"), QStringLiteral("folder"));
    KVTEndpointPath path;
    path.text(u"/items/knock").query(query);
    send("GET", path.path(), std::nullopt, std::nullopt, delegateQueue,
         [success = std::move(success)](const QJsonValue &) { success(); }, std::move(failure));
}

void FerrowRestClient::folderEntries(const QString &folderID, std::function<void(const QJsonArray &)> success, Failure failure,
                                     QObject *delegateQueue)
{
    KVTEndpointPath path;
    path.text(u"/folders/").segment(folderID, "folder identifier");
    // After a failed check nothing is sent; the refusal is left to the queued failure closure.
    if (!path.check(queued(failure, delegateQueue)))
        return;
    send("GET", path.path(), std::nullopt, std::nullopt, delegateQueue,
         [success = std::move(success), failure](const QJsonValue &body) {
             // toObject gives an empty object for a value of another kind, so a missing or wrong
             // level anywhere on the way ends in the single isArray test below. An empty array is
             // a success with no entries.
             const QJsonValue entries = body.toObject().value(QStringLiteral("item_collection")).toObject().value(QStringLiteral("entries"));
             if (entries.isArray())
                 success(entries.toArray());
             else
                 failure(makeError(FerrowRestClientError::invalidValue));
         },
         failure);
}

void FerrowRestClient::myVolumes(std::function<void(const QJsonObject &)> success, Failure failure,
                                 QObject *delegateQueue)
{
    send("GET", QStringLiteral("/users/me/my_volumes"), std::nullopt, std::nullopt, delegateQueue,
         [success = std::move(success), failure](const QJsonValue &body) {
             // The object is handed over whole; its members are not checked here.
             if (body.isObject())
                 success(body.toObject());
             else
                 failure(makeError(FerrowRestClientError::invalidValue));
         },
         failure);
}

void FerrowRestClient::deleteComment(const QString &commentID, std::function<void(const QJsonValue &)> success,
                                     Failure failure, QObject *delegateQueue)
{
    KVTEndpointPath path;
    path.text(u"/comments/").segment(commentID, "comment identifier");
    // The caller's closure takes the body as it is, so nothing about the answer's form is checked.
    if (path.check(queued(failure, delegateQueue)))
        send("DELETE", path.path(), std::nullopt, std::nullopt, delegateQueue, std::move(success), std::move(failure));
}

void FerrowRestClient::createMultipartUpload(const QString &parentID, std::function<void(const QString &)> success,
                                             Failure failure, QObject *delegateQueue)
{
    // The delivered key identifies the upload and must be kept by the caller: presignedURL,
    // completeMultipartUpload and abortMultipartUpload each need it along with the same parent.
    sendForText("POST", QStringLiteral("/files/s3/multipartupload"), QJsonObject{{QStringLiteral("parent_id"), parentID}},
                std::nullopt, QStringLiteral("s3key"), delegateQueue, std::move(success), std::move(failure));
}

void FerrowRestClient::presignedURL(const QString &parentID, const QString &s3Key, quint64 partNumber,
                                    std::function<void(const QUrl &)> success, Failure failure,
                                    QObject *delegateQueue)
{
    QUrlQuery query;
    addQueryValue(query, QStringLiteral("parent_id"), parentID);
    addQueryValue(query, QStringLiteral("s3key"), s3Key);
    // The number is passed on unchanged and without a range check; choosing the numbering is up to
    // the caller.
    addQueryValue(query, QStringLiteral("part_number"), QString::number(partNumber));
    KVTEndpointPath path;
    path.text(u"/files/s3/multipartupload/url").query(query);
    sendForURL("GET", path.path(), QStringLiteral("url"), delegateQueue, std::move(success), std::move(failure));
}

void FerrowRestClient::completeMultipartUpload(const QString &parentID, const QString &s3Key, const QStringList &etags,
                                               const QString &name, Done success, Failure failure,
                                               QObject *delegateQueue)
{
    // The array keeps the list's order and carries no part numbers, so the caller must sort the
    // ETags by part, not by the order in which the uploads finished.
    const QJsonObject body{{QStringLiteral("parent_id"), parentID},
                           {QStringLiteral("s3key"), s3Key},
                           {QStringLiteral("etags"), QJsonArray::fromStringList(etags)},
                           {QStringLiteral("name"), name}};
    send("PUT", QStringLiteral("/files/s3/multipartupload"), body, std::nullopt, delegateQueue,
         [success = std::move(success)](const QJsonValue &) { success(); }, std::move(failure));
}

void FerrowRestClient::abortMultipartUpload(const QString &parentID, const QString &s3Key, Done success,
                                            Failure failure, QObject *delegateQueue)
{
    QUrlQuery query;
    addQueryValue(query, QStringLiteral("parent_id"), parentID);
    addQueryValue(query, QStringLiteral("s3key"), s3Key);
    KVTEndpointPath path;
    path.text(u"/files/s3/multipartupload").query(query);
    // Shares its path with opening and completing an upload; the DELETE method makes it an abort,
    // and key and parent travel in the query instead of a body.
    send("DELETE", path.path(), std::nullopt, std::nullopt, delegateQueue,
         [success = std::move(success)](const QJsonValue &) { success(); }, std::move(failure));
}

} // namespace kvt
