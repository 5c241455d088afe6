#include "StorageEndpoints.h"

#include "ContentStore.h"
#include "DevService.h"
#include "HttpJson.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QUuid>

#include <httplib.h>

namespace ferrow::dev {

namespace {

using httplib::Request;
using httplib::Response;
using Kind = ContentStore::Kind;

// Presigned URLs stay valid this long, as the storage's usually do.
constexpr qint64 PresignedLifetimeSeconds = 3600;

QByteArray signingKey()
{
    static const QByteArray key = [] {
        QByteArray bytes(32, '\0');
        QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
        return bytes;
    }();
    return key;
}

QByteArray signature(const QString &s3key, const QString &part, qint64 expires)
{
    return QMessageAuthenticationCode::hash(QStringLiteral("PUT\n%1\n%2\n%3").arg(s3key, part).arg(expires).toUtf8(),
                                            signingKey(), QCryptographicHash::Sha256).toHex();
}

void storageError(Response &response, int status, const char *code, const char *message)
{
    // The storage answers in its own XML, not in the API's JSON.
    response.status = status;
    response.set_content(std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>") + code
                             + "</Code><Message>" + message + "</Message></Error>",
                         "application/xml");
}

// The upload named by the request's "s3key", when it is the caller's and under "parent_id".
ContentStore::Upload *callersUpload(ContentStore &store, const QString &login, const QString &parentID, const QString &s3key,
                                    Response &response)
{
    const auto it = store.uploads.find(s3key);
    if (it == store.uploads.end() || it->login != login) {
        http::sendTypedError(response, 404, QStringLiteral("not_found"), QStringLiteral("No such upload."));
        return nullptr;
    }
    if (store.resolve(parentID, login, Kind::Folder) != it->parentID) {
        http::sendTypedError(response, 400, QStringLiteral("invalid_parameter"), QStringLiteral("The upload belongs to another folder."));
        return nullptr;
    }
    return &it.value();
}

} // namespace

void StorageEndpoints::install(DevService &service, const std::shared_ptr<ContentStore> &store)
{
    const auto route = [&store](ContentStore::CallerHandler handler) {
        return ContentStore::authorized(store, std::move(handler));
    };

    // --- multipart upload
    service.post("/files/s3/multipartupload", route([](ContentStore &store, const QString &login, const Request &request, Response &response) {
        const auto parent = store.resolve(http::jsonBody(request).value(QStringLiteral("parent_id")).toVariant().toString(), login, Kind::Folder);
        if (!parent) {
            http::sendTypedError(response, 404, QStringLiteral("not_found"), QStringLiteral("The folder does not exist."));
            return;
        }
        if (!store.can(*parent, login, QStringLiteral("can_upload"))) {
            http::sendTypedError(response, 403, QStringLiteral("forbidden_403"), QStringLiteral("You may not upload here."));
            return;
        }
        const QString s3key = QStringLiteral("uploads/") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        store.uploads.insert(s3key, ContentStore::Upload{*parent, login, {}});
        http::sendJson(response, 200, QJsonObject{{QStringLiteral("s3key"), s3key}});
    }));

    service.get("/files/s3/multipartupload/url", route([](ContentStore &store, const QString &login, const Request &request, Response &response) {
        const QUrlQuery query = http::query(request);
        const QString s3key = query.queryItemValue(QStringLiteral("s3key"), QUrl::FullyDecoded);
        if (!callersUpload(store, login, query.queryItemValue(QStringLiteral("parent_id"), QUrl::FullyDecoded), s3key, response))
            return;
        bool ok = false;
        const quint64 part = query.queryItemValue(QStringLiteral("part_number")).toULongLong(&ok);
        if (!ok || part < 1 || part > 10000) {
            http::sendTypedError(response, 400, QStringLiteral("invalid_parameter"), QStringLiteral("part_number must be 1 to 10000."));
            return;
        }
        const qint64 expires = QDateTime::currentSecsSinceEpoch() + PresignedLifetimeSeconds;
        const QString partText = QString::number(part);
        QUrl url(store.service.webBaseUrl() + QStringLiteral("/storage/") + QString::fromLatin1(QUrl::toPercentEncoding(s3key)) + QLatin1Char('/') + partText);
        QUrlQuery signedQuery;
        signedQuery.addQueryItem(QStringLiteral("expires"), QString::number(expires));
        signedQuery.addQueryItem(QStringLiteral("signature"), QString::fromLatin1(signature(s3key, partText, expires)));
        url.setQuery(signedQuery);
        http::sendJson(response, 200, QJsonObject{{QStringLiteral("url"), url.toString(QUrl::FullyEncoded)}});
    }));

    service.put("/files/s3/multipartupload", route([](ContentStore &store, const QString &login, const Request &request, Response &response) {
        const QJsonObject body = http::jsonBody(request);
        const QString s3key = body.value(QStringLiteral("s3key")).toString();
        ContentStore::Upload *upload = callersUpload(store, login, body.value(QStringLiteral("parent_id")).toVariant().toString(), s3key, response);
        if (!upload)
            return;
        const QString name = body.value(QStringLiteral("name")).toString();
        if (!ContentStore::acceptableName(name)) {
            http::sendTypedError(response, 400, QStringLiteral("invalid_name"), QStringLiteral("The file name is not allowed."));
            return;
        }
        // Parts 1..n in order, each with the ETag the storage answered for it.
        const QJsonArray etags = body.value(QStringLiteral("etags")).toArray();
        QByteArray content;
        bool partsMatch = etags.size() == qsizetype(upload->parts.size());
        for (qsizetype i = 0; partsMatch && i < etags.size(); ++i) {
            const auto part = upload->parts.find(quint64(i + 1));
            partsMatch = part != upload->parts.end() && QString::fromLatin1(part->second.etag) == etags.at(i).toString();
            if (partsMatch)
                content += part->second.bytes;
        }
        if (!partsMatch) {
            http::sendTypedError(response, 400, QStringLiteral("invalid_part"),
                                 QStringLiteral("The ETags do not name the uploaded parts in order."));
            return;
        }
        const QString parent = upload->parentID;
        store.uploads.remove(s3key);
        const QString id = store.storeFile(parent, name, content, login);
        http::sendJson(response, 200, store.itemJson(id, login, false));
    }));

    service.del("/files/s3/multipartupload", route([](ContentStore &store, const QString &login, const Request &request, Response &response) {
        const QUrlQuery query = http::query(request);
        const QString s3key = query.queryItemValue(QStringLiteral("s3key"), QUrl::FullyDecoded);
        if (!callersUpload(store, login, query.queryItemValue(QStringLiteral("parent_id"), QUrl::FullyDecoded), s3key, response))
            return;
        store.uploads.remove(s3key);
        http::sendNoContent(response);
    }));

    // The storage: presigned part uploads, no bearer token; the signature is the permission.
    service.put("/storage/(.+)/([0-9]+)", [store](const Request &request, Response &response) {
        const QString s3key = http::pathArgument(request, 1);
        const QString part = http::pathArgument(request, 2);
        const QUrlQuery query = http::query(request);
        const qint64 expires = query.queryItemValue(QStringLiteral("expires")).toLongLong();
        const QByteArray given = query.queryItemValue(QStringLiteral("signature")).toLatin1();
        if (given.isEmpty() || !DevServiceState::secretsEqual(QString::fromLatin1(given), QString::fromLatin1(signature(s3key, part, expires)))) {
            storageError(response, 403, "SignatureDoesNotMatch", "The request signature does not match.");
            return;
        }
        if (expires < QDateTime::currentSecsSinceEpoch()) {
            storageError(response, 403, "AccessDenied", "Request has expired.");
            return;
        }
        const QByteArray bytes = QByteArray::fromStdString(request.body);
        const QByteArray md5 = QCryptographicHash::hash(bytes, QCryptographicHash::Md5);
        const QByteArray contentMD5 = http::header(request, "Content-MD5").toLatin1();
        if (contentMD5.isEmpty() || QByteArray::fromBase64(contentMD5) != md5) {
            storageError(response, 400, contentMD5.isEmpty() ? "InvalidDigest" : "BadDigest",
                         "The Content-MD5 you specified did not match what was received.");
            return;
        }
        std::lock_guard lock(store->mutex);
        const auto upload = store->uploads.find(s3key);
        if (upload == store->uploads.end()) {
            storageError(response, 404, "NoSuchUpload", "The specified upload does not exist.");
            return;
        }
        const QByteArray etag = '"' + md5.toHex() + '"';
        upload->parts[part.toULongLong()] = ContentStore::Part{bytes, etag};
        response.status = 200;
        response.set_header("ETag", etag.toStdString());
    });
}

} // namespace ferrow::dev
