#include "MultipartUpload.h"

#include "common/Bundle.h"
#include "common/CommonError.h"
#include "common/ObjectStorageError.h"
#include "extension/ExtensionLogger.h"
#include "extension/FileState.h"
#include "extension/PartTransfer.h"
#include "extension/PartUploadGroup.h"
#include "extension/TemporaryFolder.h"

#include "fileprovider/FileProviderError.h"
#include "fileprovider/Task.h"

#include "core/Log.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <atomic>

namespace ferrow::provider {

using common::ByteRange;
using common::KVTItem;
using common::MultiPartUploadParameter;
using common::WebConnection;
using fileprovider::FileProviderError;
using fileprovider::Progress;
using fileprovider::Result;

namespace {

template <class T>
Result<T> call(const WebConnection &connection, const Result<MultiPartUploadParameter::Call> &made,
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
    MultiPartUploadParameter requests;
    QString s3Key;
    QString record; // of the open upload in the temporary folder
    std::atomic<bool> sent{false};

    Abort(WebConnection c, MultiPartUploadParameter r, QString key, QString recordPath)
        : connection(std::move(c))
        , requests(std::move(r))
        , s3Key(std::move(key))
        , record(std::move(recordPath))
    {
    }

    void send()
    {
        if (sent.exchange(true))
            return;
        // A failed abort changes nothing for the caller; one the service answered, or an
        // upload it no longer knows, needs no record for the next run to abort it.
        const Result<bool> answer = call<bool>(connection, requests.abort(s3Key), &ignoreAnswer);
        if (answer || common::RailsError::status(answer.error()))
            TemporaryFolder::forgetUpload(record);
    }
};

// The SHA-1 of the file's contents in hexadecimal; none when it cannot be read.
std::optional<QString> fileSha1(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha1);
    if (!hash.addData(&file))
        return std::nullopt;
    return QString::fromLatin1(hash.result().toHex());
}

// Whether a completion's failure leaves open that the service stored the file: its answer
// never came (a transport failure), or the service no longer knows the upload (404), as it
// is when an earlier completion whose answer was lost went through.
bool completionMayHaveRun(const Error &error)
{
    const auto status = common::RailsError::status(error);
    return !status || *status == 404;
}

} // namespace

std::optional<KVTItem> MultipartUpload::storedCopy(const WebConnection &connection, const MultiPartUploadParameter &requests,
                                                   const QString &path, quint64 size)
{
    std::optional<KVTItem> candidate;
    if (requests.isNewFile()) {
        // The new file's folder, page by page, for a file of the upload's name and size.
        const QString name = requests.name().normalized(QString::NormalizationForm_C);
        constexpr qint64 PageSize = 1000;
        for (qint64 offset = 0; !candidate; offset += PageSize) {
            const Result<common::LSPage> page = connection.makeAPICall(common::LSParameter(requests.targetIdentifier(), offset, PageSize),
                                                                       std::nullopt, true);
            if (!page)
                return std::nullopt;
            for (const common::LSItem &child : page->entries) {
                if (child.kind == common::EntryKind::file && child.name.normalized(QString::NormalizationForm_C) == name) {
                    const Result<KVTItem> item = connection.makeAPICall(common::KVTItemParameter(child.identifier), std::nullopt, true);
                    if (!item)
                        return std::nullopt;
                    candidate = *item;
                    break;
                }
            }
            if (page->entries.empty() || offset + qint64(page->entries.size()) >= page->totalCount)
                break;
        }
    } else {
        const Result<KVTItem> item = connection.makeAPICall(common::KVTItemParameter(requests.targetIdentifier()), std::nullopt, true);
        if (item)
            candidate = *item;
    }
    if (!candidate || candidate->size != qint64(size))
        return std::nullopt;
    // Same name, folder and size: the same file only when its bytes are ours.
    const Result<QString> stored = connection.makeAPICall(common::HashParameter(candidate->identifier), std::nullopt, true);
    const std::optional<QString> local = fileSha1(path);
    if (!stored || !local || *stored != *local)
        return std::nullopt;
    return candidate;
}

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

Result<KVTItem> MultipartUpload::upload(const WebConnection &connection, const MultiPartUploadParameter &requests,
                                        const QString &path, const std::optional<QDateTime> &mtime,
                                        const std::shared_ptr<Progress> &progress, quint64 partSize, const QString &recordFolder)
{
    const Result<QString> s3Key = call<QString>(connection, requests.start(), &MultiPartUploadParameter::decodeS3Key);
    if (!s3Key)
        return s3Key.error();

    const auto abort = std::make_shared<Abort>(connection, requests, *s3Key, TemporaryFolder::recordUpload(recordFolder, requests, *s3Key));
    progress->setCancellationHandler([abort] { fileprovider::Task::run([abort] { abort->send(); }); });

    const auto sendAll = [&]() -> Result<KVTItem> {
        const std::optional<FileState> before = FileState::of(path);
        const Result<quint64> size = readableSize(path);
        if (!size)
            return size.error();
        if (!before || quint64(before->size) != *size)
            return common::ObjectStorageError::fileChanged();
        // Object storage completes no upload without a part: an empty file goes as one empty part.
        const std::vector<ByteRange> plan = *size == 0 ? std::vector<ByteRange>{ByteRange{0, 0}} : ByteRange::split(*size, partSize);
        progress->setTotalUnitCount(qint64(*size));

        const QString target = requests.targetIdentifier();
        const Result<QStringList> etags = PartUploadGroup::run(plan, [&](quint32 number, const ByteRange &range) -> Result<QString> {
            LOG_DEBUG(logger()(QStringLiteral("👺 Begin uploading task %1 / %2").arg(number).arg(plan.size())));
            const Result<QUrl> url = call<QUrl>(connection, requests.presignedURL(abort->s3Key, number),
                                                &MultiPartUploadParameter::decodePresignedURL);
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
        if (!etags) {
            // A part read while the file was edited fails its checksum: the edit is the cause.
            if (FileState::of(path) != before)
                return common::ObjectStorageError::fileChanged();
            return etags.error();
        }
        // The parts must be of one state of the file: one edited while it was sent is not stored.
        if (FileState::of(path) != before) {
            LOG_ERROR(logger()(QStringLiteral("uploadFile(of:to:with:progress:) %1 was modified while it was sent").arg(path)));
            return common::ObjectStorageError::fileChanged();
        }
        const Result<KVTItem> completed = call<KVTItem>(connection, requests.complete(abort->s3Key, *etags, mtime), &KVTItem::decode);
        if (completed || progress->isCancelled() || !completionMayHaveRun(completed.error()))
            return completed;
        // The completion may have run although its answer was lost: what the service holds
        // decides, not the missing answer.
        LOG_ERROR(logger()(QStringLiteral("uploadFile(of:to:with:progress:) completion unanswered, looking for the file: %1")
                               .arg(completed.error().localizedDescription())));
        if (auto stored = storedCopy(connection, requests, path, *size)) {
            LOG_INFO(logger()(QStringLiteral("uploadFile(of:to:with:progress:) the file was stored as %1").arg(stored->identifier)));
            return std::move(*stored);
        }
        return completed;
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
    if (item)
        TemporaryFolder::forgetUpload(abort->record);
    // Done one way or the other: a late cancellation must not abort what the service now holds.
    progress->setCancellationHandler({});
    return item;
}

} // namespace ferrow::provider
