/*
 * Drives a multipart upload through REST calls that share one endpoint family. The first call
 * starts an upload under a parent folder and answers a storage key; the caller keeps that key and
 * hands it back later, since nothing is remembered here. It then asks for an upload URL per part
 * number, and ends by completing the upload with the collected etags and a file name, or by
 * aborting it. The identifiers are checked before a request goes out.
 */
#include "KVTRestClient.h"

#include "KVTEndpointPath.h"
#include "KVTValueTransformer.h"

#include <QJsonArray>

namespace kvt {

void KVTRestClient::initializeMultipartUploadWithParentID(const QString &parentID,
                                                          std::function<void(const std::optional<QString> &)> success,
                                                          Failure failure)
{
    KVTEndpointPath path;
    path.text(u"/files/s3/multipartupload").require(parentID, "parent folder");
    // The check needs failure intact, so it has to come before failure is moved into the request.
    if (!path.check(failure))
        return;
    post(path.path(), QJsonObject{{QStringLiteral("parent_id"), parentID}},
         [success = std::move(success)](const QJsonValue &body) {
             // toObject gives an empty object for a body that is not one, so success runs even
             // when the answer holds no key; the caller must test the optional.
             success(KVTValueTransformer::stringFromObject(body.toObject().value(QStringLiteral("s3key"))));
         },
         std::move(failure));
}

void KVTRestClient::uploadURLWithParentID(const QString &parentID, const QString &s3Key, quint64 partNumber,
                                          std::function<void(const std::optional<QUrl> &)> success, Failure failure)
{
    QUrlQuery query;
    addQueryValue(query, QStringLiteral("parent_id"), parentID);
    addQueryValue(query, QStringLiteral("s3key"), s3Key);
    addQueryValue(query, QStringLiteral("part_number"), QString::number(partNumber));
    KVTEndpointPath path;
    path.text(u"/files/s3/multipartupload/url").query(query).require(parentID, "parent folder").require(s3Key, "storage key");
    if (!path.check(failure))
        return;
    get(path.path(), std::nullopt,
        [success = std::move(success)](const QJsonValue &body) {
            // The answer may lack the text, and then success gets no URL instead of an invalid
            // one.
            const auto text = KVTValueTransformer::stringFromObject(body.toObject().value(QStringLiteral("url")));
            success(text ? absoluteURL(*text) : std::nullopt);
        },
        std::move(failure));
}

void KVTRestClient::terminateMultipartUploadWithParentID(const QString &parentID, const QString &s3Key,
                                                         const QStringList &etags, const QString &name,
                                                         VoidSuccess success, Failure failure)
{
    KVTEndpointPath path;
    path.text(u"/files/s3/multipartupload").require(parentID, "parent folder").require(s3Key, "storage key")
        .require(name, "file name");
    if (!path.check(failure))
        return;
    // The JSON array keeps the order of the etags list.
    put(path.path(),
        QJsonObject{{QStringLiteral("parent_id"), parentID}, {QStringLiteral("s3key"), s3Key},
                    {QStringLiteral("etags"), QJsonArray::fromStringList(etags)}, {QStringLiteral("name"), name}},
        [success = std::move(success)](const QJsonValue &) { success(); }, std::move(failure));
}

void KVTRestClient::abortMultipartUploadWithParentID(const QString &parentID, const QString &s3Key,
                                                     VoidSuccess success, Failure failure)
{
    QUrlQuery query;
    addQueryValue(query, QStringLiteral("parent_id"), parentID);
    addQueryValue(query, QStringLiteral("s3key"), s3Key);
    KVTEndpointPath path;
    path.text(u"/files/s3/multipartupload").query(query).require(parentID, "parent folder").require(s3Key, "storage key");
    if (!path.check(failure))
        return;
    // The identifiers travel in the query, so the request is given no parameters.
    del(path.path(), std::nullopt, [success = std::move(success)](const QJsonValue &) { success(); },
        std::move(failure));
}

} // namespace kvt
