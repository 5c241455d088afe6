#include "PartTransfer.h"

#include "common/Bundle.h"
#include "extension/ExtensionLogger.h"
#include "extension/PartDigests.h"
#include "common/ObjectStorageError.h"

#include "fileprovider/Task.h"

#include "FileWindow.h"
#include "StoragePut.h"
#include "core/Dispatch.h"
#include "core/Log.h"

#include <QCryptographicHash>
#include <QEventLoop>

#include <atomic>
#include <memory>
#include <mutex>

namespace ferrow::provider {

using common::ObjectStorageError;

namespace {

constexpr qint64 DigestChunkSize = 1024 * 1024;

// The Base64 MD5 of the part: the one made as the file was written when it is still the file's,
// else read from the file in steps. None when the file ends inside the range or cannot be read
// (`shortRead` tells which), or when the task is cancelled.
std::optional<QByteArray> digestOfPart(const QString &path, const common::ByteRange &range, bool &shortRead)
{
    if (std::optional<QByteArray> known = KnownPartDigests::find(path, range))
        return known;
    FileWindow window(path, qint64(range.begin), qint64(range.length()));
    if (!window.open(QIODevice::ReadOnly))
        return std::nullopt;
    PartHasher hash(range.length());
    QByteArray chunk(qMin<qint64>(DigestChunkSize, qMax<qint64>(1, qint64(range.length()))), Qt::Uninitialized);
    qint64 remaining = qint64(range.length());
    while (remaining > 0) {
        if (fileprovider::Task::currentIsCancelled())
            return std::nullopt;
        const qint64 read = window.read(chunk.data(), qMin<qint64>(chunk.size(), remaining));
        if (read <= 0) {
            shortRead = window.isShortRead();
            return std::nullopt;
        }
        hash.add(chunk.constData(), size_t(read));
        remaining -= read;
    }
    const auto parts = hash.parts();
    if (!parts || parts->size() != 1)
        return std::nullopt;
    return parts->front().second;
}

// Lets a cancellation, which runs on any thread, reach the transfer on its own thread only while
// the transfer is there.
struct AbortLine
{
    std::mutex mutex;
    StoragePut *put = nullptr;
    bool aborted = false;

    void abort()
    {
        const std::lock_guard lock(mutex);
        aborted = true;
        if (put) // the event is dropped if the transfer goes first
            dispatchTo(put, [put = put] { put->cancel(); });
    }
};

// The storage connections kept for the parts this thread sends: a burst of small files is one
// part each, and a new connection for every one would cost its round trips (and a TLS handshake)
// each time. They live with the thread, idle between its tasks; one the storage closed meanwhile
// is found so at the next part, which then goes on a new connection.
StorageConnections *storageConnections()
{
    thread_local std::unique_ptr<StorageConnections> kept;
    if (!kept)
        kept = std::make_unique<StorageConnections>();
    return kept.get();
}

} // namespace

std::optional<QByteArray> StorageAnswer::header(QByteArrayView name) const
{
    for (const auto &[key, value] : headers) {
        if (QByteArrayView(key).compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

QByteArray PartTransfer::contentMD5(QByteArrayView body)
{
    return QCryptographicHash::hash(body, QCryptographicHash::Md5).toBase64();
}

fileprovider::Result<QString> PartTransfer::etag(const std::optional<StorageAnswer> &answer,
                                                 const std::optional<Error> &transportError)
{
    if (!answer) {
        LOG_ERROR(logger()(QStringLiteral("upload(_:to:with:result:) uploadTask: Unexpected response")));
        return ObjectStorageError::unexpectedResponse(transportError);
    }
    if (answer->status < 100 || answer->status > 599) {
        LOG_ERROR(logger()(QStringLiteral("upload(_:to:with:result:) uploadTask: Unexpected status of response")));
        return ObjectStorageError::unexpectedResponse();
    }
    if (answer->status < 200 || answer->status > 299) {
        LOG_ERROR(logger()(QStringLiteral("upload(_:to:with:result:) uploadTask: %1").arg(answer->status)));
        return ObjectStorageError::httpStatus(answer->status);
    }
    const std::optional<QByteArray> etag = answer->header("ETag");
    if (!etag || etag->trimmed().isEmpty()) {
        const Error error = ObjectStorageError::missingETag();
        LOG_ERROR(logger()(QStringLiteral("upload(_:to:with:result:) uploadTask: %1").arg(error.localizedDescription())));
        return error;
    }
    return QString::fromLatin1(etag->trimmed());
}

fileprovider::Result<QString> PartTransfer::send(const QUrl &url, const QString &path, const common::ByteRange &range,
                                                 const std::shared_ptr<fileprovider::Progress> &progress,
                                                 std::chrono::milliseconds idleTimeout)
{
    bool shortRead = false;
    const std::optional<QByteArray> md5 = digestOfPart(path, range, shortRead);
    if (!md5) {
        if (shortRead) {
            const Error error = ObjectStorageError::fileChanged();
            LOG_ERROR(logger()(QStringLiteral("upload(_:to:with:result:) %1").arg(error.localizedDescription())));
            return error;
        }
        return etag(std::nullopt);
    }

    const auto line = std::make_shared<AbortLine>();
    std::optional<StorageAnswer> answer;
    std::optional<Error> transportError;
    bool bodyShort = false;
    {
        QEventLoop loop;
        FileWindow body(path, qint64(range.begin), qint64(range.length()));
        if (!body.open(QIODevice::ReadOnly))
            return etag(std::nullopt);
        StoragePut put(url, {{QByteArrayLiteral("Content-MD5"), *md5}}, &body, qint64(range.length()), idleTimeout);
        put.setConnections(storageConnections());
        {
            const std::lock_guard lock(line->mutex);
            line->put = &put;
        }
        fileprovider::CancellationHook hook;
        if (const auto task = fileprovider::Task::current())
            hook = task->onCancel([line] { line->abort(); });
        if (progress) {
            progress->setTotalUnitCount(qint64(range.length()));
            progress->setCancellationHandler([line] { line->abort(); });
        }
        bool finished = false;
        put.start(
            [progress](qint64 sent) {
                if (progress)
                    progress->setCompletedUnitCount(sent);
            },
            [&](const std::optional<StoragePut::Answer> &head, const std::optional<Error> &error) {
                if (head)
                    answer = StorageAnswer{head->status, head->headers};
                transportError = error;
                finished = true;
                loop.quit();
            });
        {
            const std::lock_guard lock(line->mutex);
            if (line->aborted)
                put.cancel();
        }
        if (!finished)
            loop.exec();
        bodyShort = body.isShortRead();
        const std::lock_guard lock(line->mutex);
        line->put = nullptr;
    }
    if (bodyShort) {
        const Error error = ObjectStorageError::fileChanged();
        LOG_ERROR(logger()(QStringLiteral("upload(_:to:with:result:) %1").arg(error.localizedDescription())));
        return error;
    }
    fileprovider::Result<QString> result = etag(answer, transportError);
    if (result)
        LOG_INFO(logger()(QStringLiteral("Uploaded %1").arg(url.path())));
    return result;
}

} // namespace ferrow::provider
