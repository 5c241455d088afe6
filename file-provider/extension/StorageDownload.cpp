#include "StorageDownload.h"

#include "common/Bundle.h"
#include "extension/ExtensionLogger.h"
#include "common/ObjectStorageError.h"

#include "fileprovider/FileProviderError.h"
#include "fileprovider/Task.h"

#include "core/Log.h"
#include "core/SecureFile.h"
#include "core/Sha1Pipeline.h"
#include "core/Sha1Stream.h"

#include <QDir>
#include <QFileInfo>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <unistd.h>

namespace ferrow::provider {

using common::ObjectStorageError;
using fileprovider::Result;

namespace {

// Lets a cancellation on any thread reach the reply on the download's thread while it runs.
struct CancelLine
{
    std::mutex mutex;
    QNetworkReply *reply = nullptr;
    bool cancelled = false;

    void cancel()
    {
        const std::lock_guard lock(mutex);
        cancelled = true;
        if (reply)
            QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
    }
};

// Adds the file's bytes to `digest`: what an earlier attempt kept, before the rest is appended.
bool addFile(const QString &path, Sha1Stream &digest)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray buffer(StorageDownload::ReadChunkSize, Qt::Uninitialized);
    for (qint64 n; (n = file.read(buffer.data(), buffer.size())) != 0;) {
        if (n < 0)
            return false;
        digest.addData(buffer.constData(), n);
    }
    return true;
}

Error writeFailure(int errnoValue)
{
    const QString reason = QString::fromLocal8Bit(std::strerror(errnoValue));
    if (errnoValue == ENOSPC || errnoValue == EDQUOT) {
        return Error(fileprovider::FileProviderError::CocoaDomain, 640,
                     {{Error::LocalizedDescriptionKey,
                       QStringLiteral("The disk is full: there isn\u2019t enough space to save the download (%1).").arg(reason)},
                      {QStringLiteral("NSPOSIXErrorCode"), errnoValue}});
    }
    return Error(fileprovider::FileProviderError::CocoaDomain, 512,
                 {{Error::LocalizedDescriptionKey, QStringLiteral("The download couldn\u2019t be saved (%1).").arg(reason)},
                  {QStringLiteral("NSPOSIXErrorCode"), errnoValue}});
}

} // namespace

Result<QString> StorageDownload::fetch(const Request &request, ResumeStore &resumes,
                                       const std::shared_ptr<fileprovider::Progress> &progress)
{
    const Result<QString> finalName = TemporaryName::make(request.fileName);
    if (!finalName)
        return finalName.error();

    const bool streamed = bool(request.arrived);
    const std::optional<ResumeRecord> resume = streamed ? std::nullopt : resumes.take(request.identifier);
    if (resume)
        LOG_DEBUG(logger()(QStringLiteral("👺 Download with resume data of %1").arg(request.identifier)));
    else
        LOG_DEBUG(logger()(QStringLiteral("👺 Download without resume data of %1").arg(request.identifier)));
    const QString partialPath = resume ? resume->partialPath
                                       : QDir(request.folder).filePath(QStringLiteral(".partial-") + QUuid::createUuid().toString(QUuid::WithoutBraces));

    QFile file(partialPath);
    // Held until the download is over, the file renamed or removed: no other process takes it
    // for an interrupted one meanwhile.
    std::optional<PartialFileLock> held;
    std::optional<Error> failure;
    std::optional<QByteArray> validator;
    bool interrupted = false; // a transport failure after the answer began: worth resuming
    std::optional<qint64> declaredLength; // of this answer's body
    qint64 bodyBytes = 0;
    Sha1Stream digest; // of the file's bytes, when there is a hash to check them against
    // Feeds `digest` on a thread of its own while the body is written, from its first bytes on.
    std::optional<Sha1Pipeline> hashing;
    const auto line = std::make_shared<CancelLine>();
    {
        QNetworkAccessManager network;
        network.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
        QNetworkRequest get(request.url);
        get.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        get.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
        if (resume) {
            for (const auto &[name, value] : resume->requestHeaders())
                get.setRawHeader(name, value);
        }
        QEventLoop loop;
        QTimer idle;
        idle.setSingleShot(true);
        idle.setInterval(request.idleTimeout);
        QNetworkReply *reply = network.get(get);
        // The body moves in pieces of a bounded size through one buffer (or the digest's few
        // pieces), straight to the file.
        reply->setReadBufferSize(ReadChunkSize);
        QByteArray buffer(ReadChunkSize, Qt::Uninitialized);
        qint64 fileBytes = 0;
        {
            const std::lock_guard lock(line->mutex);
            line->reply = reply;
        }
        fileprovider::CancellationHook hook;
        if (const auto task = fileprovider::Task::current())
            hook = task->onCancel([line] { line->cancel(); });
        if (progress)
            progress->setCancellationHandler([line] { line->cancel(); });

        bool writing = false;
        const auto started = [&] {
            if (writing || failure)
                return;
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (status == 0)
                return;
            const auto headers = reply->rawHeaderPairs();
            bool append = false;
            if (resume) {
                const ResumeAnswer answer = ResumeStore::answer(*resume, status, reply->rawHeader("Content-Range").isNull()
                                                                                    ? std::nullopt
                                                                                    : std::optional<QByteArray>(reply->rawHeader("Content-Range")));
                append = answer == ResumeAnswer::Append;
                if (answer == ResumeAnswer::Refused)
                    failure = ObjectStorageError::httpStatus(status);
            } else if (status < 200 || status > 299) {
                failure = ObjectStorageError::httpStatus(status);
            }
            if (failure) {
                // Not aborted: the reply ends with the status's own error once its (short) body
                // is in, which drain() throws away. Aborting it now would set a second error on
                // a reply whose first one may be on its way.
                LOG_ERROR(logger()(QStringLiteral("fetchContents(for:version:request:completionHandler:) downloadTask: %1").arg(status)));
                return;
            }
            validator = ResumeRecord::validatorOf(headers);
            if (const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader); length.isValid())
                declaredLength = length.toLongLong();
            if (!SecureFile::open(file, QIODevice::Unbuffered | (append ? QIODevice::Append : (QIODevice::WriteOnly | QIODevice::Truncate)))) {
                failure = ObjectStorageError::unexpectedResponse();
                reply->abort();
                return;
            }
            fileBytes = file.size();
            if (request.expectedSha1) {
                digest.reset();
                if (append && !addFile(partialPath, digest)) {
                    failure = ObjectStorageError::unexpectedResponse();
                    reply->abort();
                    return;
                }
            }
            if (request.expectedSha1)
                hashing.emplace(digest, ReadChunkSize);
            held.emplace(partialPath);
            writing = true;
            if (!streamed && validator)
                resumes.markOpen(request.identifier, partialPath, *validator);
            if (streamed)
                request.arrived(partialPath, quint64(fileBytes));
        };
        qint64 discarded = 0;
        const auto drain = [&] {
            idle.start();
            started();
            if (!writing) {
                // The body of a refusal: read and dropped, up to a bound.
                for (qint64 n; failure && (n = reply->read(buffer.data(), buffer.size())) > 0;)
                    discarded += n;
                if (discarded > MaximumDiscardedBody)
                    reply->abort();
                return;
            }
            for (;;) {
                // With a hash to check, the bytes go into a piece the digest takes next.
                char *const bytes = hashing ? hashing->piece() : buffer.data();
                const qint64 n = reply->read(bytes, ReadChunkSize);
                if (n <= 0)
                    break;
                // Digested while it is written: both only read the piece.
                if (hashing)
                    hashing->add(n);
                bodyBytes += n;
                fileBytes += n;
                // Written a piece at a time: the page cache backs a large write with large
                // folios, whose allocation (and the copy into them) costs a long-running
                // machine far more than the same bytes in small writes.
                for (qint64 at = 0; at < n; at += WritePieceSize) {
                    const qint64 length = std::min(WritePieceSize, n - at);
                    if (const int error = SecureFile::writeAll(file.handle(), bytes + at, length)) {
                        failure = writeFailure(error);
                        reply->abort();
                        return;
                    }
                }
                if (streamed)
                    request.arrived(partialPath, quint64(fileBytes));
            }
            if (progress && request.expectedSize && *request.expectedSize > 0)
                progress->setCompletedUnitCount(qint64(fileBytes * 100 / qint64(*request.expectedSize)));
        };
        QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, started);
        QObject::connect(reply, &QNetworkReply::readyRead, &loop, drain);
        QObject::connect(reply, &QNetworkReply::uploadProgress, &loop, [&] { idle.start(); });
        QObject::connect(&idle, &QTimer::timeout, &loop, [&] { reply->abort(); });
        QObject::connect(reply, &QNetworkReply::finished, &loop, [&] {
            // An aborted reply (a failed write, the idle time-out) is closed: nothing to read.
            if (reply->isOpen())
                drain();
            if (!failure && reply->error() != QNetworkReply::NoError) {
                LOG_ERROR(logger()(QStringLiteral("fetchContents(for:version:request:completionHandler:) downloadTask: %1 %2")
                                       .arg(reply->errorString())
                                       .arg(int(reply->error()))));
                failure = ObjectStorageError::unexpectedResponse();
                interrupted = writing;
            } else if (!failure && !writing) {
                started(); // an empty body
                if (!failure && !writing)
                    failure = ObjectStorageError::unexpectedResponse();
            }
            loop.quit();
        });
        idle.start();
        {
            const std::lock_guard lock(line->mutex);
            if (line->cancelled)
                reply->abort();
        }
        if (!reply->isFinished())
            loop.exec();
        {
            const std::lock_guard lock(line->mutex);
            line->reply = nullptr;
        }
        if (progress)
            progress->setCancellationHandler({});
        delete reply;
    }
    file.close();
    // The digest is complete once it took what was handed over; a failed download's is not read.
    if (hashing && !failure)
        hashing->finish();

    // A body that ends short of its announced length, or (without one) short of the service's
    // size, was cut off with the connection: continued like any interruption, whatever the
    // transport made of the close.
    const bool cutOff = declaredLength ? bodyBytes < *declaredLength
                                       : request.expectedSize && quint64(QFileInfo(partialPath).size()) < *request.expectedSize;
    if (!failure && cutOff) {
        failure = ObjectStorageError::unexpectedResponse();
        interrupted = true;
    }
    if (failure) {
        if (interrupted && !streamed && validator && QFileInfo(partialPath).size() > 0) {
            resumes.keep(request.identifier, {partialPath, *validator, quint64(QFileInfo(partialPath).size())});
            LOG_DEBUG(logger()(QStringLiteral("👺 Found resume data of %1 (%2), Cached").arg(request.identifier).arg(QFileInfo(partialPath).size())));
        } else {
            resumes.forget(request.identifier);
            QFile::remove(partialPath);
            LOG_DEBUG(logger()(QStringLiteral("👺 Not found resume data")));
        }
        return *failure;
    }

    const quint64 received = quint64(QFileInfo(partialPath).size());
    std::optional<Error> sizeError;
    if (!request.expectedSize)
        sizeError = ObjectStorageError::missingSize();
    else if (received != *request.expectedSize)
        sizeError = ObjectStorageError::sizeMismatch(*request.expectedSize, received);
    else if (request.expectedSha1 && QString::fromLatin1(digest.result().toHex()).compare(*request.expectedSha1, Qt::CaseInsensitive) != 0)
        sizeError = ObjectStorageError::hashMismatch(); // bytes of the right number, but not the file's
    if (!streamed)
        resumes.forget(request.identifier);
    const QString destination = QDir(request.folder).filePath(*finalName);
    if (!sizeError && !QFile::rename(partialPath, destination))
        sizeError = Error(fileprovider::FileProviderError::CocoaDomain, 512, {{Error::LocalizedDescriptionKey, QStringLiteral("The download could not be moved into place.")}});
    if (sizeError) {
        QFile::remove(partialPath);
        LOG_ERROR(logger()(QStringLiteral("fetchContents(for:version:request:completionHandler:) downloadTask: %1").arg(sizeError->localizedDescription())));
        return *sizeError;
    }
    if (progress)
        progress->setCompletedUnitCount(progress->totalUnitCount());
    return destination;
}

} // namespace ferrow::provider
