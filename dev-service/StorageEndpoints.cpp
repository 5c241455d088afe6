#include "StorageEndpoints.h"

#include "BufferedFileWriter.h"
#include "ContentStore.h"
#include "DevService.h"
#include "FanOutPipeline.h"
#include "HttpJson.h"
#include "StreamDigest.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QUuid>

#include <httplib.h>

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>

namespace ferrow::dev {

namespace {

using httplib::Request;
using httplib::Response;
using Kind = ContentStore::Kind;

// Presigned URLs stay valid this long, as the storage's usually do.
constexpr qint64 PresignedLifetimeSeconds = 3600;
// Every part but the last must be this large, as the storage demands.
constexpr quint64 MinimumPartSize = 5 * 1024 * 1024;
// Parts are copied at completion in pieces of this size.
constexpr qsizetype WriteChunk = 1024 * 1024;
// Parts go to disk in pieces of this size as they arrive: the page cache backs larger writes
// with large folios, whose allocation may wait on memory compaction.
constexpr size_t WritePiece = 16 * 1024;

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
    return QMessageAuthenticationCode::hash(QStringLiteral("PUT\n%1\n%2\n%3").arg(s3key, part, QString::number(expires)).toUtf8(),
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

// What an upload puts: a new file into a folder, or new contents of an existing file.
struct UploadTarget
{
    QString parentID;
    QString fileID; // empty for a new file
};

// A new file's folder ("parent_id" of the body or the query), when the caller may see it.
std::optional<UploadTarget> newFileTarget(ContentStore &store, const QString &login, const QString &parentKey, Response &response)
{
    const auto parent = store.resolve(parentKey, login, Kind::Folder);
    if (!parent) {
        http::sendTypedError(response, 404, QStringLiteral("not_found"), QStringLiteral("The folder does not exist."));
        return std::nullopt;
    }
    return UploadTarget{*parent, QString()};
}

// The file of /files/{id}/s3/multipartupload, when the caller may see it.
std::optional<UploadTarget> contentsTarget(ContentStore &store, const QString &login, const Request &request, Response &response)
{
    const auto file = store.resolve(http::pathArgument(request, 1), login, Kind::File);
    if (!file) {
        http::sendTypedError(response, 404, QStringLiteral("not_found"), QStringLiteral("The file does not exist."));
        return std::nullopt;
    }
    return UploadTarget{store.item(*file)->record.value(QStringLiteral("parent")).toString(), *file};
}

// The upload named by the request's "s3key", when it is the caller's and puts `target`.
ContentStore::Upload *callersUpload(ContentStore &store, const QString &login, const std::optional<UploadTarget> &target,
                                    const QString &s3key, Response &response)
{
    if (!target)
        return nullptr;
    const auto it = store.uploads.find(s3key);
    if (it == store.uploads.end() || it->login != login) {
        http::sendTypedError(response, 404, QStringLiteral("not_found"), QStringLiteral("No such upload."));
        return nullptr;
    }
    if (target->fileID != it->fileID || (target->fileID.isEmpty() && target->parentID != it->parentID)) {
        http::sendTypedError(response, 400, QStringLiteral("invalid_parameter"), QStringLiteral("The upload belongs to another item."));
        return nullptr;
    }
    return &it.value();
}

// Why the ETags given do not complete the upload; empty when they do: parts 1..n in order,
// each with the ETag the storage answered for it, all but the last of the minimum size.
QString completionRefusal(const ContentStore::Upload &upload, const QJsonArray &etags)
{
    // The storage completes no upload without a part: an empty file is one empty part.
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

// Appends `size` bytes of `from` (from `offset`) to `out`, through `sha1`.
bool appendRange(int out, const QString &from, qint64 offset, qint64 size, StreamDigest &sha1)
{
    const int in = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    QByteArray buffer(WriteChunk, Qt::Uninitialized);
    bool ok = true;
    for (qint64 done = 0; ok && done < size;) {
        const ssize_t got = ::pread(in, buffer.data(), size_t(std::min<qint64>(buffer.size(), size - done)), offset + done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            ok = false;
            break;
        }
        sha1.update(buffer.constData(), size_t(got));
        for (ssize_t put = 0; ok && put < got;) {
            const ssize_t n = ::write(out, buffer.constData() + put, size_t(got - put));
            if (n < 0 && errno == EINTR)
                continue;
            ok = n > 0;
            put += std::max<ssize_t>(n, 0);
        }
        done += got;
    }
    ::close(in);
    return ok;
}

// Copies `size` bytes of `from` (from `offset`) to `out` in the kernel, by hand where the file
// system cannot.
bool copyRange(int out, const QString &from, qint64 offset, qint64 size)
{
    const int in = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    loff_t at = offset;
    qint64 left = size;
    bool ok = true;
    while (left > 0) {
        const ssize_t copied = ::copy_file_range(in, &at, out, nullptr, size_t(left), 0);
        if (copied > 0) {
            left -= copied;
            continue;
        }
        if (copied < 0 && errno == EINTR)
            continue;
        ok = false;
        break;
    }
    ::close(in);
    if (!ok && left > 0) {
        StreamDigest ignored = StreamDigest::sha1();
        return appendRange(out, from, at, left, ignored);
    }
    return ok;
}

// Makes `target` of the parts in part order and gives its size and SHA-1. The parts that lie
// one after the other at the start of the joined file stay where they are (the file becomes the
// target) and their SHA-1 was taken as they came in; only the others are read and copied. While
// another part is still being appended to the joined file, its first parts are copied instead.
std::optional<Joined> joinParts(const ContentStore::Upload &upload, const QString &target)
{
    quint64 inPlace = 0;
    qint64 end = 0;
    for (const auto &[number, part] : upload.parts) {
        if (part.file != upload.joined || part.offset != end || !upload.chain.count(number))
            break;
        end += qint64(part.size);
        inPlace = number;
    }
    StreamDigest sha1 = inPlace > 0 ? upload.chain.at(inPlace) : StreamDigest::sha1();
    const QByteArray targetName = QFile::encodeName(target);
    const bool renamed = inPlace > 0 && !upload.appending
                         && ::rename(QFile::encodeName(upload.joined).constData(), targetName.constData()) == 0;
    const int out = ::open(targetName.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    bool ok = out >= 0 && ::ftruncate(out, renamed ? end : 0) == 0 && ::lseek(out, renamed ? end : 0, SEEK_SET) >= 0;
    if (ok && inPlace > 0 && !renamed)
        ok = copyRange(out, upload.joined, 0, end);
    Joined joined;
    joined.size = end;
    for (auto it = upload.parts.upper_bound(inPlace); ok && it != upload.parts.end(); ++it) {
        ok = appendRange(out, it->second.file, it->second.offset, qint64(it->second.size), sha1);
        joined.size += qint64(it->second.size);
    }
    if (out >= 0)
        ok = ::close(out) == 0 && ok;
    if (!ok) {
        QFile::remove(target);
        return std::nullopt;
    }
    joined.sha1 = sha1.result().toHex();
    return joined;
}

using TargetOf = std::function<std::optional<UploadTarget>(ContentStore &, const QString &login, const Request &, Response &)>;

// The content modification time a completion may carry: an ISO 8601 time with its zone.
// Answers false (and the refusal) for anything else.
bool acceptableMtime(const QJsonObject &body, Response &response)
{
    if (!body.contains(QStringLiteral("mtime")))
        return true;
    const QDateTime mtime = QDateTime::fromString(body.value(QStringLiteral("mtime")).toString(), Qt::ISODateWithMs);
    if (mtime.isValid() && mtime.timeSpec() != Qt::LocalTime)
        return true;
    http::sendTypedError(response, 400, QStringLiteral("invalid_parameter"), QStringLiteral("\"mtime\" takes an ISO 8601 time with its zone."));
    return false;
}

void startMultipartUpload(const TargetOf &targetOf, ContentStore &store, const QString &login, const Request &request, Response &response)
{
    const auto target = targetOf(store, login, request, response);
    if (!target)
        return;
    const bool allowed = target->fileID.isEmpty() ? store.can(target->parentID, login, QStringLiteral("can_upload"))
                                                  : store.can(target->fileID, login, QStringLiteral("can_edit_contents"));
    if (!allowed) {
        http::sendTypedError(response, 403, QStringLiteral("forbidden_403"), QStringLiteral("You may not upload here."));
        return;
    }
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString s3key = QStringLiteral("uploads/") + uuid;
    const QString folder = QDir(store.contentDirectory()).filePath(QStringLiteral("uploads/") + uuid);
    if (!QDir().mkpath(folder)) {
        storageError(response, 500, "InternalError", "We encountered an internal error. Please try again.");
        return;
    }
    ContentStore::Upload upload;
    upload.parentID = target->parentID;
    upload.fileID = target->fileID;
    upload.login = login;
    upload.folder = folder;
    upload.joined = QDir(folder).filePath(QStringLiteral("joined"));
    store.uploads.insert(s3key, upload);
    http::sendJson(response, 200, QJsonObject{{QStringLiteral("s3key"), s3key}});
}

void presignPartUrl(const TargetOf &targetOf, ContentStore &store, const QString &login, const Request &request, Response &response)
{
    const QUrlQuery query = http::query(request);
    const QString s3key = query.queryItemValue(QStringLiteral("s3key"), QUrl::FullyDecoded);
    if (!callersUpload(store, login, targetOf(store, login, request, response), s3key, response))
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
}

void completeMultipartUpload(const std::shared_ptr<ContentStore> &store, const TargetOf &targetOf, const Request &request, Response &response)
{
    const auto grant = store->service.authorize(request, response);
    if (!grant)
        return;
    const QJsonObject body = http::jsonBody(request);
    const QString s3key = body.value(QStringLiteral("s3key")).toString();
    QString name = body.value(QStringLiteral("name")).toString();
    ContentStore::Upload taken;
    {
        std::lock_guard lock(store->mutex);
        store->ensureLoaded();
        ContentStore::Upload *upload = callersUpload(*store, grant->login, targetOf(*store, grant->login, request, response), s3key, response);
        if (!upload)
            return;
        if (upload->fileID.isEmpty() && !ContentStore::acceptableName(name)) {
            http::sendTypedError(response, 400, QStringLiteral("invalid_name"), QStringLiteral("The file name is not allowed."));
            return;
        }
        if (!acceptableMtime(body, response))
            return;
        if (const QString refusal = completionRefusal(*upload, body.value(QStringLiteral("etags")).toArray()); !refusal.isEmpty()) {
            http::sendTypedError(response, 400, QStringLiteral("invalid_part"), refusal);
            return;
        }
        upload->completing = true;
        taken = *upload;
    }
    const QString target = QDir(store->contentDirectory()).filePath(QStringLiteral("uploaded-") + QUuid::createUuid().toString(QUuid::WithoutBraces));
    const std::optional<Joined> joined = joinParts(taken, target);
    std::lock_guard lock(store->mutex);
    store->uploads.remove(s3key);
    QDir(taken.folder).removeRecursively();
    if (!joined) {
        // The joined file may have become the target already: the parts are gone.
        storageError(response, 500, "InternalError", "We encountered an internal error. Please try again.");
        return;
    }
    QString parent = taken.parentID;
    if (!taken.fileID.isEmpty()) {
        // New contents go to the file where it is now, under its name of now.
        if (!store->resolve(taken.fileID, grant->login, Kind::File)) {
            QFile::remove(target);
            http::sendTypedError(response, 404, QStringLiteral("not_found"), QStringLiteral("The file does not exist."));
            return;
        }
        const QJsonObject &record = store->item(taken.fileID)->record;
        parent = record.value(QStringLiteral("parent")).toString();
        name = record.value(QStringLiteral("name")).toString();
    }
    const QString id = store->storeFileAt(parent, name, target, joined->size, joined->sha1, grant->login, ContentStore::accessOf(request));
    if (body.contains(QStringLiteral("mtime")))
        store->item(id)->record.insert(QStringLiteral("mtime"), body.value(QStringLiteral("mtime")).toString());
    else
        store->item(id)->record.remove(QStringLiteral("mtime"));
    http::sendJson(response, 200, store->itemJson(id, grant->login, false));
}

void abortMultipartUpload(const TargetOf &targetOf, ContentStore &store, const QString &login, const Request &request, Response &response)
{
    const QString s3key = http::query(request).queryItemValue(QStringLiteral("s3key"), QUrl::FullyDecoded);
    ContentStore::Upload *upload = callersUpload(store, login, targetOf(store, login, request, response), s3key, response);
    if (!upload)
        return;
    if (upload->completing) {
        storageError(response, 404, "NoSuchUpload", "The specified upload does not exist.");
        return;
    }
    QDir(upload->folder).removeRecursively();
    store.uploads.remove(s3key);
    http::sendNoContent(response);
}

// The four requests of a multipart upload below `base`: start, a part's presigned URL,
// complete and abort. `targetOf` names what the request puts, or answers why not.
void installMultipartRoutes(DevService &service, const std::shared_ptr<ContentStore> &store, const QString &base, TargetOf targetOf)
{
    const auto route = [&store](ContentStore::CallerHandler handler) {
        return ContentStore::authorized(store, std::move(handler));
    };
    const std::string pattern = base.toStdString();

    service.post(pattern, route(std::bind_front(startMultipartUpload, targetOf)));

    service.get(pattern + "/url", route(std::bind_front(presignPartUrl, targetOf)));

    // Completing joins the parts on disk; the store is not held meanwhile (a part set of
    // gigabytes takes a while), the upload is marked so that nothing else touches it.
    service.put(pattern, std::bind_front(completeMultipartUpload, store, targetOf));

    service.del(pattern, route(std::bind_front(abortMultipartUpload, targetOf)));
}

// The folder of a new file: "parent_id" of the body, or else of the query.
std::optional<UploadTarget> newFileTargetOf(ContentStore &store, const QString &login, const Request &request, Response &response)
{
    const QJsonObject body = http::jsonBody(request);
    const QString key = body.contains(QStringLiteral("parent_id"))
                            ? body.value(QStringLiteral("parent_id")).toVariant().toString()
                            : http::query(request).queryItemValue(QStringLiteral("parent_id"), QUrl::FullyDecoded);
    return newFileTarget(store, login, key, response);
}

// The number of the part a presigned request puts, when its signature holds, it has not expired,
// it carries no other credentials and names its MD5; answers the storage's refusal when not.
std::optional<quint64> presignedPart(const Request &request, const QString &s3key, const QString &partText,
                                     const QByteArray &contentMD5, Response &response)
{
    const QUrlQuery query = http::query(request);
    const qint64 expires = query.queryItemValue(QStringLiteral("expires")).toLongLong();
    const QByteArray given = query.queryItemValue(QStringLiteral("signature")).toLatin1();
    if (given.isEmpty() || !DevServiceState::secretsEqual(QString::fromLatin1(given), QString::fromLatin1(signature(s3key, partText, expires)))) {
        storageError(response, 403, "SignatureDoesNotMatch", "The request signature does not match.");
        return std::nullopt;
    }
    if (expires < QDateTime::currentSecsSinceEpoch()) {
        storageError(response, 403, "AccessDenied", "Request has expired.");
        return std::nullopt;
    }
    if (request.has_header("Authorization")) {
        storageError(response, 400, "InvalidArgument", "Only one auth mechanism allowed.");
        return std::nullopt;
    }
    if (contentMD5.isEmpty()) {
        storageError(response, 400, "InvalidDigest", "The Content-MD5 you specified was invalid.");
        return std::nullopt;
    }
    bool numberOk = false;
    const quint64 part = partText.toULongLong(&numberOk);
    if (!numberOk || part < 1 || part > 10000) {
        storageError(response, 400, "InvalidArgument", "Part number must be an integer between 1 and 10000, inclusive.");
        return std::nullopt;
    }
    return part;
}

// Where a part goes: the joined file (from `offset`, with the SHA-1 of what it holds) or a file
// of its own.
struct PartFile
{
    QString target;
    qint64 offset = 0;
    quint64 serial = 0;
    std::optional<StreamDigest> sha1; // set when appending to the joined file
};

// The part is appended to the joined file when it is the next in order and nothing else
// is being appended; otherwise it gets a file of its own.
std::optional<PartFile> claimPartFile(ContentStore &store, const QString &s3key, quint64 part, Response &response)
{
    PartFile file;
    std::lock_guard lock(store.mutex);
    const auto upload = store.uploads.find(s3key);
    if (upload == store.uploads.end() || upload->completing) {
        storageError(response, 404, "NoSuchUpload", "The specified upload does not exist.");
        return std::nullopt;
    }
    file.serial = store.nextPartSerial();
    if (!upload->appending && part == upload->joinedParts + 1) {
        upload->appending = true;
        file.target = upload->joined;
        file.offset = upload->joinedSize;
        file.sha1 = part == 1 ? StreamDigest::sha1() : upload->chain.at(part - 1);
    } else {
        file.target = QDir(upload->folder).filePath(QStringLiteral("%1.%2").arg(part).arg(file.serial));
    }
    return file;
}

// Receives the part's body into `fd`, through `md5` and, when set, `sha1`; answers whether all
// of it was written, and in `whole` whether all of it came.
bool receivePart(const Request &request, RequestBody &body, int fd, StreamDigest &md5, std::optional<StreamDigest> &sha1,
                 bool &whole)
{
    const auto digest = [&md5](const char *data, size_t size) {
        md5.update(data, size);
        return true;
    };
    const auto write = [fd](const char *data, size_t size) {
        for (size_t at = 0; at < size; at += WritePiece) {
            if (!BufferedFileWriter::writeAll(fd, data + at, std::min(WritePiece, size - at)))
                return false;
        }
        return true;
    };
    const auto chain = [&sha1](const char *data, size_t size) {
        if (sha1)
            sha1->update(data, size);
        return true;
    };
    bool written = true;
    if (std::strtoull(request.get_header_value("Content-Length").c_str(), nullptr, 10) < DevService::DirectBodyThreshold) {
        // A small part is taken as it comes, on this thread.
        whole = body.read([&](const char *data, size_t size) {
            digest(data, size);
            chain(data, size);
            written = written && write(data, size);
            return written;
        });
    } else {
        // The MD5, the SHA-1 and the writing each on a thread of their own, while this one
        // receives: the MD5, the slowest, alone sets the pace.
        std::vector<FanOutPipeline::Stage> stages{digest, write};
        if (sha1)
            stages.push_back(chain);
        FanOutPipeline pipeline(std::move(stages));
        whole = body.read([&pipeline](const char *data, size_t size) { return pipeline.accept(data, size); },
                          [&pipeline] { return pipeline.space(); });
        written = pipeline.finish();
    }
    return written;
}

// Records a received part in its upload (unless the upload ended meanwhile) and answers its ETag.
void recordPart(ContentStore &store, const QString &s3key, quint64 part, const PartFile &file, quint64 size,
                const QByteArray &received, Response &response)
{
    const bool appending = file.sha1.has_value();
    std::lock_guard lock(store.mutex);
    const auto upload = store.uploads.find(s3key);
    if (upload == store.uploads.end() || upload->completing) {
        if (!appending)
            QFile::remove(file.target);
        storageError(response, 404, "NoSuchUpload", "The specified upload does not exist.");
        return;
    }
    const QByteArray etag = '"' + received.toHex() + '"';
    const auto previous = upload->parts.find(part);
    if (previous != upload->parts.end() && previous->second.file != upload->joined)
        QFile::remove(previous->second.file);
    upload->parts[part] = ContentStore::Part{file.target, file.offset, size, etag, file.serial};
    if (appending) {
        upload->joinedParts = part;
        upload->joinedSize = file.offset + qint64(size);
        upload->chain.insert_or_assign(part, *file.sha1);
        upload->appending = false;
    }
    response.status = 200;
    response.set_header("ETag", etag.toStdString());
}

void putPart(const std::shared_ptr<ContentStore> &store, const Request &request, Response &response, RequestBody &body)
{
    const QString s3key = http::pathArgument(request, 1);
    const QString partText = http::pathArgument(request, 2);
    const QByteArray contentMD5 = http::header(request, "Content-MD5").toLatin1();
    const std::optional<quint64> presigned = presignedPart(request, s3key, partText, contentMD5, response);
    if (!presigned)
        return;
    const quint64 part = *presigned;
    std::optional<PartFile> claimed = claimPartFile(*store, s3key, part, response);
    if (!claimed)
        return;
    const QString &target = claimed->target;
    const qint64 offset = claimed->offset;
    std::optional<StreamDigest> &sha1 = claimed->sha1;
    const bool appending = sha1.has_value();
    // Gives the joined file back to the next part, as it was.
    const auto release = [&](bool keep) {
        if (!appending)
            return;
        std::lock_guard lock(store->mutex);
        const auto upload = store->uploads.find(s3key);
        if (upload != store->uploads.end())
            upload->appending = false;
        if (!keep)
            QFile(target).resize(offset);
    };

    // The joined file keeps what it holds; a file of its own starts empty.
    const int fd = ::open(QFile::encodeName(target).constData(), O_WRONLY | O_CREAT | O_CLOEXEC | (appending ? 0 : O_TRUNC), 0600);
    if (fd < 0 || ::lseek(fd, off_t(offset), SEEK_SET) != off_t(offset)) {
        if (fd >= 0)
            ::close(fd);
        release(false);
        storageError(response, 500, "InternalError", "We encountered an internal error. Please try again.");
        return;
    }
    StreamDigest md5 = StreamDigest::md5();
    bool whole = false;
    bool written = receivePart(request, body, fd, md5, sha1, whole);
    written = ::close(fd) == 0 && written;
    const QByteArray received = md5.result();
    const char *refusal = !written ? "InternalError"
                          : !whole ? "IncompleteBody"
                          : QByteArray::fromBase64(contentMD5) != received ? "BadDigest" : nullptr;
    if (refusal) {
        release(false);
        if (!appending)
            QFile::remove(target);
        if (!written)
            storageError(response, 500, "InternalError", "We encountered an internal error. Please try again.");
        else if (!whole)
            storageError(response, 400, "IncompleteBody", "You did not provide the number of bytes specified by the Content-Length HTTP header.");
        else
            storageError(response, 400, "BadDigest", "The Content-MD5 you specified did not match what was received.");
        return;
    }
    recordPart(*store, s3key, part, *claimed, quint64(body.received()), received, response);
}

} // namespace

void StorageEndpoints::install(DevService &service, const std::shared_ptr<ContentStore> &store)
{
    // --- multipart upload: a new file under /files/s3/multipartupload (the folder as
    // "parent_id"), new contents of a file under /files/{id}/s3/multipartupload.
    installMultipartRoutes(service, store, QStringLiteral("/files/s3/multipartupload"), newFileTargetOf);
    installMultipartRoutes(service, store, QStringLiteral("/files/([^/]+)/s3/multipartupload"), &contentsTarget);

    // The storage: presigned part uploads, no bearer token; the signature is the permission.
    // The part streams to a file of the upload's folder with its MD5 taken on the way, and
    // with the running SHA-1 of the file when the part follows the one before it.
    service.putStreaming("/storage/(.+)/([0-9]+)", std::bind_front(putPart, store));
}

} // namespace ferrow::dev
