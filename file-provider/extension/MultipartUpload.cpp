#include "MultipartUpload.h"

#include "common/Bundle.h"
#include "extension/ExtensionLogger.h"
#include "extension/PartTransfer.h"
#include "extension/PartUploadGroup.h"

#include "fileprovider/FileProviderError.h"
#include "fileprovider/Task.h"

#include "core/Log.h"

#include <QFile>
#include <QFileInfo>

#include <atomic>

namespace ferrow::provider {

using common::ByteRange;
using common::KVTItem;
using common::MultipartUploadRequests;
using common::WebConnection;
using fileprovider::FileProviderError;
using fileprovider::Progress;
using fileprovider::Result;

namespace {

template <class T>
Result<T> call(const WebConnection &connection, const Result<MultipartUploadRequests::Call> &made,
               Result<T> (*decode)(const QJsonValue &))
{
    if (!made)
        return made.error();
    const Result<QJsonValue> answer = connection.send(made->request, made->body, true);
    if (!answer)
        return answer.error();
    return decode(*answer);
}

Result<bool> ignoreAnswer(const QJsonValue &)
{
    return true;
}

// Sends the abort of one upload at most once, whoever asks first: the progress's cancellation
// or the upload's own failure.
struct Abort
{
    WebConnection connection;
    MultipartUploadRequests requests;
    QString s3Key;
    std::atomic<bool> sent{false};

    Abort(WebConnection c, MultipartUploadRequests r, QString key)
        : connection(std::move(c))
        , requests(std::move(r))
        , s3Key(std::move(key))
    {
    }

    void send()
    {
        if (sent.exchange(true))
            return;
        call<bool>(connection, requests.abort(s3Key), &ignoreAnswer); // a failed abort changes nothing for the caller
    }
};

} // namespace

Result<quint64> MultipartUpload::readableSize(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return FileProviderError::cocoa(FileProviderError::FileReadNoSuchFile);
    QFile file(path);
    if (!info.isFile() || !file.open(QIODevice::ReadOnly))
        return FileProviderError::cocoa(info.isReadable() ? FileProviderError::FileReadUnknown : FileProviderError::FileReadNoPermission);
    return quint64(file.size());
}

Result<KVTItem> MultipartUpload::upload(const WebConnection &connection, const MultipartUploadRequests &requests,
                                        const QString &path, const std::optional<QDateTime> &mtime,
                                        const std::shared_ptr<Progress> &progress, quint64 partSize)
{
    const Result<QString> s3Key = call<QString>(connection, requests.start(), &MultipartUploadRequests::decodeS3Key);
    if (!s3Key)
        return s3Key.error();

    const auto abort = std::make_shared<Abort>(connection, requests, *s3Key);
    progress->setCancellationHandler([abort] { fileprovider::Task::run([abort] { abort->send(); }); });

    const auto sendAll = [&]() -> Result<KVTItem> {
        const Result<quint64> size = readableSize(path);
        if (!size)
            return size.error();
        // Object storage completes no upload without a part: an empty file goes as one empty part.
        const std::vector<ByteRange> plan = *size == 0 ? std::vector<ByteRange>{ByteRange{0, 0}} : ByteRange::split(*size, partSize);
        progress->setTotalUnitCount(qint64(*size));

        const QString target = requests.targetIdentifier();
        const Result<QStringList> etags = PartUploadGroup::run(plan, [&](quint32 number, const ByteRange &range) -> Result<QString> {
            LOG_DEBUG(logger()(QStringLiteral("👺 Begin uploading task %1 / %2").arg(number).arg(plan.size())));
            const Result<QUrl> url = call<QUrl>(connection, requests.presignedURL(abort->s3Key, number),
                                                &MultipartUploadRequests::decodePresignedURL);
            if (!url)
                return url.error();
            const auto partProgress = Progress::make(qint64(range.length()));
            progress->addChild(partProgress, qint64(range.length()));
            Result<QString> etag = PartTransfer::send(*url, path, range, partProgress);
            if (!etag)
                LOG_ERROR(logger()(QStringLiteral("uploadParts(of:to:parameter:s3Key:progress:) %1").arg(etag.error().localizedDescription())));
            else
                LOG_DEBUG(logger()(QStringLiteral("👺 %1 / %2").arg(progress->completedUnitCount()).arg(progress->totalUnitCount())));
            return etag;
        });
        if (!etags)
            return etags.error();
        return call<KVTItem>(connection, requests.complete(abort->s3Key, *etags, mtime), &KVTItem::decode);
    };

    const Result<KVTItem> item = sendAll();
    if (!item) {
        // A cancelled task sends nothing more, so the abort of an upload whose task was cancelled
        // (a request's cancellation stops the task before the progress below it hears of it)
        // goes on a task of its own, as the cancellation handler sends it.
        if (fileprovider::Task::currentIsCancelled())
            fileprovider::Task::run([abort] { abort->send(); });
        else if (!progress->isCancelled())
            abort->send();
        LOG_ERROR(logger()(QStringLiteral("uploadFile(of:to:with:progress:) %1").arg(item.error().localizedDescription())));
    }
    // Done one way or the other: a late cancellation must not abort what the service now holds.
    progress->setCancellationHandler({});
    return item;
}

} // namespace ferrow::provider
