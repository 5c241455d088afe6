#include "StorageEndpoints.h"

#include "ContentStore.h"
#include "DevService.h"
#include "HttpJson.h"
#include "StreamDigest.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUuid>

#include <httplib.h>

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace ferrow::dev {

namespace {

using httplib::Request;
using httplib::Response;
using Kind = ContentStore::Kind;

// Presigned URLs stay valid this long, as the storage's usually do.
constexpr qint64 PresignedLifetimeSeconds = 3600;
// Every part but the last must be this large, as the storage demands.
constexpr quint64 MinimumPartSize = 5 * 1024 * 1024;
// Parts go to disk in pieces of this size.
constexpr qsizetype WriteChunk = 1024 * 1024;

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

QString randomToken()
{
    return QUuid::createUuid().toString(QUuid::Id128) + QUuid::createUuid().toString(QUuid::Id128);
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

// Why the ETags given do not complete the upload; empty when they do: parts 1..n in order,
// each with the ETag the storage answered for it, all but the last of the minimum size.
QString completionRefusal(const ContentStore::Upload &upload, const QJsonArray &etags)
{
    if (etags.isEmpty() || etags.size() != qsizetype(upload.parts.size()))
        return QStringLiteral("The ETags do not name the uploaded parts in order.");
    for (qsizetype i = 0; i < etags.size(); ++i) {
        const auto part = upload.parts.find(quint64(i + 1));
        if (part == upload.parts.end() || QString::fromLatin1(part->second.etag) != etags.at(i).toString())
            return QStringLiteral("The ETags do not name the uploaded parts in order.");
        if (i + 1 < etags.size() && part->second.size < MinimumPartSize)
            return QStringLiteral("Your proposed upload is smaller than the minimum allowed size.");
    }
    return QString();
}

struct Joined
{
    qint64 size = 0;
    QByteArray sha1; // hex
};

// Copies what is left of `in` to `out` through a buffer, through `sha1` too when there is one.
bool copyByHand(int in, int out, StreamDigest *sha1)
{
    QByteArray buffer(WriteChunk, Qt::Uninitialized);
    for (;;) {
        const ssize_t got = ::read(in, buffer.data(), size_t(buffer.size()));
        if (got == 0)
            return true;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (sha1)
            sha1->update(buffer.constData(), size_t(got));
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out, buffer.constData() + done, size_t(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                return false;
            done += put;
        }
    }
}

// Appends the file `from` to `out`. Without a SHA-1 to take, the kernel copies the bytes
// (where the file system cannot, they go through a buffer).
bool appendFile(int out, const QString &from, StreamDigest *sha1)
{
    const int in = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    bool ok = true;
    if (sha1) {
        ok = copyByHand(in, out, sha1);
    } else {
        bool copiedAny = false;
        for (;;) {
            const ssize_t copied = ::copy_file_range(in, nullptr, out, nullptr, size_t(1) << 30, 0);
            if (copied > 0) {
                copiedAny = true;
                continue;
            }
            if (copied == 0)
                break;
            if (errno == EINTR)
                continue;
            const bool unsupported = errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP;
            ok = !copiedAny && unsupported && copyByHand(in, out, nullptr);
            break;
        }
    }
    ::close(in);
    return ok;
}

// Joins the parts into `target` in part order and gives the file's size and SHA-1. The running
// SHA-1 kept while the parts came in covers the first parts; only later ones are read again.
std::optional<Joined> joinParts(const ContentStore::Upload &upload, const QString &target)
{
    const quint64 count = upload.parts.size();
    quint64 hashed = 0;
    for (quint64 i = 1; i <= count; ++i) {
        const auto link = upload.chain.find(i);
        if (link == upload.chain.end() || link->second.partSerial != upload.parts.at(i).serial)
            break;
        hashed = i;
    }
    StreamDigest sha1 = hashed > 0 ? upload.chain.at(hashed).sha1 : StreamDigest::sha1();
    Joined joined;
    for (const auto &[number, part] : upload.parts)
        joined.size += qint64(part.size);

    // The first part becomes the file when its bytes are in the running SHA-1 already.
    quint64 first = 1;
    if (hashed >= 1 && ::rename(QFile::encodeName(upload.parts.at(1).file).constData(), QFile::encodeName(target).constData()) == 0)
        first = 2;
    // Not O_APPEND: the kernel's copy refuses such a file; the offset starts at the end instead.
    const int out = ::open(QFile::encodeName(target).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    bool ok = out >= 0 && ::lseek(out, 0, SEEK_END) >= 0;
    for (quint64 i = first; ok && i <= count; ++i)
        ok = appendFile(out, upload.parts.at(i).file, i > hashed ? &sha1 : nullptr);
    if (out >= 0)
        ok = ::close(out) == 0 && ok;
    if (!ok) {
        if (first == 2)
            ::rename(QFile::encodeName(target).constData(), QFile::encodeName(upload.parts.at(1).file).constData());
        QFile::remove(target);
        return std::nullopt;
    }
    joined.sha1 = sha1.result().toHex();
    return joined;
}

// One range of "Range: bytes=first-[last]" or "bytes=-suffix": first and last byte, or first >
// last when nothing of the file is in it; none without a usable header (the whole file then).
std::optional<std::pair<qsizetype, qsizetype>> byteRange(const QString &header, qsizetype size)
{
    static const QRegularExpression pattern(QStringLiteral("^bytes=(\\d*)-(\\d*)$"));
    const auto match = pattern.match(header.trimmed());
    if (!match.hasMatch() || (match.captured(1).isEmpty() && match.captured(2).isEmpty()))
        return std::nullopt;
    if (match.captured(1).isEmpty()) {
        const qsizetype suffix = std::min(match.captured(2).toLongLong(), qint64(size));
        return std::pair{size - suffix, size - 1};
    }
    const qsizetype first = match.captured(1).toLongLong();
    const qsizetype last = match.captured(2).isEmpty() ? size - 1 : std::min(match.captured(2).toLongLong(), qint64(size - 1));
    if (first >= size)
        return std::pair{qsizetype(1), qsizetype(0)};
    return std::pair{first, last};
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
        const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString s3key = QStringLiteral("uploads/") + uuid;
        const QString folder = QDir(store.storageFolder()).filePath(QStringLiteral("uploads/") + uuid);
        if (!QDir().mkpath(folder)) {
            storageError(response, 500, "InternalError", "We encountered an internal error. Please try again.");
            return;
        }
        ContentStore::Upload upload;
        upload.parentID = *parent;
        upload.login = login;
        upload.folder = folder;
        store.uploads.insert(s3key, upload);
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

    // Completing joins the parts on disk; the store is not held meanwhile (a part set of
    // gigabytes takes a while), the upload is marked so that nothing else touches it.
    service.put("/files/s3/multipartupload", [store](const Request &request, Response &response) {
        const auto grant = store->service.authorize(request, response);
        if (!grant)
            return;
        const QJsonObject body = http::jsonBody(request);
        const QString s3key = body.value(QStringLiteral("s3key")).toString();
        const QString name = body.value(QStringLiteral("name")).toString();
        ContentStore::Upload taken;
        {
            std::lock_guard lock(store->mutex);
            store->ensureLoaded();
            ContentStore::Upload *upload = callersUpload(*store, grant->login, body.value(QStringLiteral("parent_id")).toVariant().toString(), s3key, response);
            if (!upload)
                return;
            if (!ContentStore::acceptableName(name)) {
                http::sendTypedError(response, 400, QStringLiteral("invalid_name"), QStringLiteral("The file name is not allowed."));
                return;
            }
            if (const QString refusal = completionRefusal(*upload, body.value(QStringLiteral("etags")).toArray()); !refusal.isEmpty()) {
                http::sendTypedError(response, 400, QStringLiteral("invalid_part"), refusal);
                return;
            }
            upload->completing = true;
            taken = *upload;
        }
        const QString target = QDir(store->storageFolder()).filePath(QStringLiteral("files/") + QUuid::createUuid().toString(QUuid::WithoutBraces));
        const std::optional<Joined> joined = joinParts(taken, target);
        std::lock_guard lock(store->mutex);
        const auto upload = store->uploads.find(s3key);
        if (!joined) {
            if (upload != store->uploads.end())
                upload->completing = false;
            storageError(response, 500, "InternalError", "We encountered an internal error. Please try again.");
            return;
        }
        QDir(taken.folder).removeRecursively();
        store->uploads.remove(s3key);
        const QString id = store->storeFileOnDisk(taken.parentID, name, target, joined->size, joined->sha1, grant->login);
        http::sendJson(response, 200, store->itemJson(id, grant->login, false));
    });

    service.del("/files/s3/multipartupload", route([](ContentStore &store, const QString &login, const Request &request, Response &response) {
        const QUrlQuery query = http::query(request);
        const QString s3key = query.queryItemValue(QStringLiteral("s3key"), QUrl::FullyDecoded);
        ContentStore::Upload *upload = callersUpload(store, login, query.queryItemValue(QStringLiteral("parent_id"), QUrl::FullyDecoded), s3key, response);
        if (!upload)
            return;
        if (upload->completing) {
            storageError(response, 404, "NoSuchUpload", "The specified upload does not exist.");
            return;
        }
        QDir(upload->folder).removeRecursively();
        store.uploads.remove(s3key);
        http::sendNoContent(response);
    }));

    // The storage: presigned part uploads, no bearer token; the signature is the permission.
    // The part streams to a file of the upload's folder with its MD5 taken on the way, and
    // with the running SHA-1 of the file when the part follows the one before it.
    service.putStreaming("/storage/(.+)/([0-9]+)", [store](const Request &request, Response &response, RequestBody &body) {
        const QString s3key = http::pathArgument(request, 1);
        const QString partText = http::pathArgument(request, 2);
        const QUrlQuery query = http::query(request);
        const qint64 expires = query.queryItemValue(QStringLiteral("expires")).toLongLong();
        const QByteArray given = query.queryItemValue(QStringLiteral("signature")).toLatin1();
        if (given.isEmpty() || !DevServiceState::secretsEqual(QString::fromLatin1(given), QString::fromLatin1(signature(s3key, partText, expires)))) {
            storageError(response, 403, "SignatureDoesNotMatch", "The request signature does not match.");
            return;
        }
        if (expires < QDateTime::currentSecsSinceEpoch()) {
            storageError(response, 403, "AccessDenied", "Request has expired.");
            return;
        }
        if (request.has_header("Authorization")) {
            storageError(response, 400, "InvalidArgument", "Only one auth mechanism allowed.");
            return;
        }
        const QByteArray contentMD5 = http::header(request, "Content-MD5").toLatin1();
        if (contentMD5.isEmpty()) {
            storageError(response, 400, "InvalidDigest", "The Content-MD5 you specified was invalid.");
            return;
        }
        bool numberOk = false;
        const quint64 part = partText.toULongLong(&numberOk);
        if (!numberOk || part < 1 || part > 10000) {
            storageError(response, 400, "InvalidArgument", "Part number must be an integer between 1 and 10000, inclusive.");
            return;
        }

        QString folder;
        quint64 serial = 0;
        std::optional<StreamDigest> sha1;
        quint64 baseSerial = 0;
        {
            std::lock_guard lock(store->mutex);
            const auto upload = store->uploads.find(s3key);
            if (upload == store->uploads.end() || upload->completing) {
                storageError(response, 404, "NoSuchUpload", "The specified upload does not exist.");
                return;
            }
            folder = upload->folder;
            serial = store->nextPartSerial();
            if (part == 1) {
                sha1 = StreamDigest::sha1();
            } else if (const auto link = upload->chain.find(part - 1); link != upload->chain.end()) {
                sha1 = link->second.sha1;
                baseSerial = link->second.partSerial;
            }
        }

        const QString partFile = QDir(folder).filePath(QString::number(part));
        const QString incoming = partFile + QStringLiteral(".") + QString::number(serial) + QStringLiteral(".incoming");
        QFile file(incoming);
        if (!file.open(QIODevice::WriteOnly)) {
            storageError(response, 500, "InternalError", "We encountered an internal error. Please try again.");
            return;
        }
        StreamDigest md5 = StreamDigest::md5();
        QByteArray buffer;
        buffer.reserve(WriteChunk);
        bool written = true;
        const auto flush = [&] {
            written = written && file.write(buffer) == buffer.size();
            buffer.clear();
        };
        const bool whole = body.read([&](const char *data, size_t size) {
            md5.update(data, size);
            if (sha1)
                sha1->update(data, size);
            buffer.append(data, qsizetype(size));
            if (buffer.size() >= WriteChunk)
                flush();
            return written;
        });
        flush();
        file.close();
        if (!whole || !written) {
            QFile::remove(incoming);
            if (!written)
                storageError(response, 500, "InternalError", "We encountered an internal error. Please try again.");
            else
                storageError(response, 400, "IncompleteBody", "You did not provide the number of bytes specified by the Content-Length HTTP header.");
            return;
        }
        const QByteArray digest = md5.result();
        if (QByteArray::fromBase64(contentMD5) != digest) {
            QFile::remove(incoming);
            storageError(response, 400, "BadDigest", "The Content-MD5 you specified did not match what was received.");
            return;
        }

        std::lock_guard lock(store->mutex);
        const auto upload = store->uploads.find(s3key);
        if (upload == store->uploads.end() || upload->completing || ::rename(QFile::encodeName(incoming).constData(), QFile::encodeName(partFile).constData()) != 0) {
            QFile::remove(incoming);
            storageError(response, 404, "NoSuchUpload", "The specified upload does not exist.");
            return;
        }
        const QByteArray etag = '"' + digest.toHex() + '"';
        upload->parts[part] = ContentStore::Part{partFile, quint64(body.received()), etag, serial};
        // Links from this part on were taken over the part's earlier bytes.
        upload->chain.erase(upload->chain.lower_bound(part), upload->chain.end());
        const auto before = upload->chain.find(part - 1);
        if (sha1 && (part == 1 || (before != upload->chain.end() && before->second.partSerial == baseSerial)))
            upload->chain.insert_or_assign(part, ContentStore::ChainLink{*sha1, serial});
        response.status = 200;
        response.set_header("ETag", etag.toStdString());
    });

    // --- downloads
    service.get("/files/([^/]+)/token", route([](ContentStore &store, const QString &login, const Request &request, Response &response) {
        const auto id = store.resolve(http::pathArgument(request, 1), login, Kind::File);
        if (!id) {
            http::sendTypedError(response, 404, QStringLiteral("not_found"), QStringLiteral("The file does not exist."));
            return;
        }
        if (!store.can(*id, login, QStringLiteral("can_download"))) {
            http::sendTypedError(response, 403, QStringLiteral("forbidden_403"), QStringLiteral("You may not download this file."));
            return;
        }
        const QString token = randomToken();
        store.fileTokens.insert(token, *id);
        http::sendJson(response, 200, QJsonObject{{QStringLiteral("fid"), *id},
                                                  {QStringLiteral("token"), token},
                                                  {QStringLiteral("url"), store.service.webBaseUrl() + QStringLiteral("/download/") + token}});
    }));

    // The token in the URL is the permission. A range ("bytes=N-") is answered with 206, so that
    // downloads resume.
    service.get("/download/([^/]+)", [store](const Request &request, Response &response) {
        std::lock_guard lock(store->mutex);
        store->ensureLoaded();
        const QString id = store->fileTokens.value(http::pathArgument(request, 1));
        const ContentStore::Item *item = id.isEmpty() ? nullptr : store->item(id);
        if (!item) {
            storageError(response, 404, "NoSuchKey", "The specified key does not exist.");
            return;
        }
        const QByteArray name = QUrl::toPercentEncoding(item->record.value(QStringLiteral("name")).toString());
        response.set_header("Content-Disposition", "attachment; filename*=UTF-8''" + name.toStdString());
        response.set_header("Accept-Ranges", "bytes");
        const qint64 size = item->size();
        const auto range = byteRange(http::header(request, "Range"), size);
        if (range && range->first > range->second) {
            response.status = 416;
            response.set_header("Content-Range", "bytes */" + std::to_string(size));
            return;
        }
        // With a range, the server cuts the body and writes Content-Range itself; it only needs
        // to be told that the answer is partial.
        response.status = range ? 206 : 200;
        if (item->contentFile.isEmpty()) {
            response.set_content(item->content.constData(), std::size_t(size), "application/octet-stream");
            return;
        }
        // A stored upload streams from its file, at the service's transfer rate.
        auto file = std::make_shared<QFile>(item->contentFile);
        if (!file->open(QIODevice::ReadOnly)) {
            storageError(response, 500, "InternalError", "We encountered an internal error. Please try again.");
            return;
        }
        auto pacer = std::make_shared<TransferPacer>(store->service.transferPacer());
        response.set_content_provider(std::size_t(size), "application/octet-stream",
            [file, pacer](std::size_t offset, std::size_t length, httplib::DataSink &sink) {
                QByteArray chunk(qsizetype(std::min<std::size_t>(length, std::size_t(WriteChunk))), Qt::Uninitialized);
                if (!file->seek(qint64(offset)))
                    return false;
                const qint64 got = file->read(chunk.data(), chunk.size());
                if (got <= 0 || !sink.write(chunk.constData(), std::size_t(got)))
                    return false;
                return pacer->pace(got);
            });
    });
}

} // namespace ferrow::dev
