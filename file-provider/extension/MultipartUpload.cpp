#include "MultipartUpload.h"

#include "common/Bundle.h"
#include "common/CommonError.h"
#include "common/ObjectStorageError.h"
#include "extension/ExtensionLogger.h"
#include "extension/FileState.h"
#include "extension/ServiceLooks.h"
#include "extension/PartTransfer.h"
#include "extension/PartUploadGroup.h"
#include "extension/TemporaryFolder.h"

#include "fileprovider/FileProviderError.h"
#include "fileprovider/Task.h"

#include "TransferRetry.h"
#include "core/Log.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QSet>
#include <algorithm>
#include <QUuid>

#include <condition_variable>
#include <mutex>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ferrow::provider {

using common::ByteRange;
using common::KVTItem;
using common::MultiPartUploadParameter;
using common::WebConnection;
using fileprovider::FileProviderError;
using fileprovider::Progress;
using fileprovider::Result;

namespace {

// The upload's requests go again after a failure that may pass, even when they may have taken
// effect: a second start only opens an upload nobody completes, a completion or abort that had
// gone through is answered 404 the second time, which the callers take for what it is.
template <class T>
Result<T> call(const WebConnection &connection, const Result<MultiPartUploadParameter::Call> &made,
               Result<T> (*decode)(const QJsonValue &))
{
    if (!made)
        return made.error();
    const Result<QJsonValue> answer = connection.send(made->request, made->body, true, WebConnection::repeatAnyway());
    if (!answer)
        return answer.error();
    return decode(*answer);
}

Result<bool> ignoreAnswer(const QJsonValue &)
{
    return true;
}

// The abort of one upload, sent at most once whoever asks first: the progress's cancellation,
// the upload's own failure or a deletion of what it puts (abortUploadsOf). A second asker waits
// for the answer of the first.
struct Abort
{
    WebConnection connection;
    MultiPartUploadParameter requests;
    QString s3Key;
    QString record;       // of the open upload in the temporary folder
    QString recordFolder; // the domain's temporary folder: whose uploads these are
    std::weak_ptr<Progress> progress;

    enum class Stage { open, sending, settled };
    std::mutex mutex;
    std::condition_variable answered;
    Stage stage = Stage::open;

    Abort(WebConnection c, MultiPartUploadParameter r, QString key, QString recordPath, QString folder, std::weak_ptr<Progress> p)
        : connection(std::move(c))
        , requests(std::move(r))
        , s3Key(std::move(key))
        , record(std::move(recordPath))
        , recordFolder(std::move(folder))
        , progress(std::move(p))
    {
    }

    void send()
    {
        {
            std::unique_lock lock(mutex);
            if (stage == Stage::sending)
                answered.wait(lock, [this] { return stage == Stage::settled; });
            if (stage != Stage::open)
                return;
            stage = Stage::sending;
        }
        // A failed abort changes nothing for the caller.
        MultipartUpload::abortRecorded(connection, requests, s3Key, record);
        settle();
    }

    // Completed or aborted: nothing more to send.
    void settle()
    {
        {
            const std::lock_guard lock(mutex);
            stage = Stage::settled;
        }
        answered.notify_all();
    }
};

// The uploads of this process not yet completed or aborted, each as long as anything holds its
// abort (the upload itself, its progress's handler, a task sending the abort).
struct OpenUploads
{
    std::mutex mutex;
    std::vector<std::weak_ptr<Abort>> uploads;

    static OpenUploads &shared()
    {
        static OpenUploads open;
        return open;
    }

    void add(const std::shared_ptr<Abort> &abort)
    {
        const std::lock_guard lock(mutex);
        std::erase_if(uploads, [](const std::weak_ptr<Abort> &upload) { return upload.expired(); });
        uploads.push_back(abort);
    }

    std::vector<std::shared_ptr<Abort>> of(const QString &recordFolder, const QString &target)
    {
        std::vector<std::shared_ptr<Abort>> found;
        const std::lock_guard lock(mutex);
        for (const std::weak_ptr<Abort> &upload : uploads) {
            const auto abort = upload.lock();
            if (abort && abort->recordFolder == recordFolder && abort->requests.targetIdentifier() == target)
                found.push_back(abort);
        }
        return found;
    }
};

// Waits `delay` unless the calling task or `progress` is cancelled first; false when one was.
bool pause(std::chrono::milliseconds delay, const std::shared_ptr<Progress> &progress)
{
    struct Wake
    {
        std::mutex mutex;
        std::condition_variable condition;
        bool woken = false;
        void wake()
        {
            {
                const std::lock_guard lock(mutex);
                woken = true;
            }
            condition.notify_all();
        }
    };
    const auto wake = std::make_shared<Wake>();
    fileprovider::CancellationHook hook;
    if (const auto task = fileprovider::Task::current())
        hook = task->onCancel([wake] { wake->wake(); });
    progress->setCancellationHandler([wake] { wake->wake(); });
    std::unique_lock lock(wake->mutex);
    return !wake->condition.wait_for(lock, delay, [&] { return wake->woken; });
}

// Whether a part that failed so may go through when sent again: a transport failure, a missing
// ETag or a status the upload engine retries too. Never a file that changed, nor anything
// cancelled.
bool worthAnotherTry(const Error &error)
{
    using common::ObjectStorageError;
    if (ObjectStorageError::is(error, ObjectStorageError::HTTPStatus))
        return kvt::TransferRetry::failureOf(ObjectStorageError::status(error).value_or(0)) == kvt::TransferRetry::Failure::transient;
    if (ObjectStorageError::is(error, ObjectStorageError::UnexpectedResponse) || ObjectStorageError::is(error, ObjectStorageError::MissingETag))
        return true;
    return error.domain() == Error::NetworkDomain && error.code() != Error::Cancelled;
}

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

// A folder's children as the service holds them: their names (composed) and identifiers.
struct FolderChildren
{
    QSet<QString> names;
    QHash<QString, QString> identifierByName;
    QSet<QString> identifiers;
};

// Every page of the folder's children; none when a page cannot be had.
std::optional<FolderChildren> childrenOf(const WebConnection &connection, const QString &folder)
{
    FolderChildren children;
    const Result<bool> read = visitChildren(connection, folder, [&children](const common::LSItem &child) {
        const QString name = child.name.normalized(QString::NormalizationForm_C);
        children.names.insert(name);
        children.identifierByName.insert(name, child.identifier);
        children.identifiers.insert(child.identifier);
        return true;
    });
    if (!read)
        return std::nullopt;
    return children;
}

// How many names a new file stored under its placeholder tries, each the next free one after
// another item took the one before.
constexpr int NameClaims = 8;

} // namespace

// A dot name (hidden from most listings) with the name's extension, which the service may go by.
QString MultipartUpload::placeholderName(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    QString extension = dot > 0 ? name.mid(dot) : QString();
    if (extension.size() > 32)
        extension.clear();
    return QStringLiteral(".ferrow-upload-%1%2").arg(QString::fromLatin1(QUuid::createUuid().toByteArray(QUuid::Id128)), extension);
}

namespace {

// Gives a new file stored under its placeholder the name `asked`, or the first free one after it
// where another item holds that: the service renames nothing onto a name another item holds,
// where a completion under the name would be stored over that item. The item as renamed, with
// `nameClash` saying whether it got a free name. When no name could be given (a failure, or a
// cancellation), the placeholder goes to the trash, from a task of its own since a cancelled
// one sends nothing more, and the failure is answered: nothing stays under a name nobody asked
// for. The upload's record (`record`) goes with the placeholder; while the placeholder stays,
// so does the record, for the next run to name it.
Result<KVTItem> claimName(const WebConnection &connection, const QString &folder, const KVTItem &stored, const QString &asked,
                          const QString &record)
{
    QString name = asked;
    Result<KVTItem> renamed = FileProviderError::error(FileProviderError::ServerUnreachable);
    for (int claims = 1;; ++claims) {
        const Result<QByteArray> body = common::RenameParameter::bodyData(name);
        renamed = body ? connection.makeAPICall(common::RenameParameter(stored.identifier, false), *body, true,
                                                itemRenamed(connection, stored.identifier, name))
                       : Result<KVTItem>(body.error());
        if (renamed || common::RailsError::status(renamed.error()) != 409 || claims == NameClaims)
            break;
        const auto children = childrenOf(connection, folder);
        if (!children)
            break;
        name = MultipartUpload::freeName(asked, children->names);
        LOG_WARN(logger()(QStringLiteral("uploadFile(of:to:with:progress:) another item has the name %1 in the folder %2; "
                                         "the file stored as %3 takes the name %4")
                              .arg(asked, folder, stored.identifier, name)));
    }
    if (!renamed) {
        LOG_ERROR(logger()(QStringLiteral("uploadFile(of:to:with:progress:) the file stored as %1 could not be named %2 (%3); "
                                          "it goes to the trash")
                               .arg(stored.identifier, name, renamed.error().localizedDescription())));
        fileprovider::Task::run([connection, id = stored.identifier, record] {
            const Result<bool> trashed = connection.makeAPICall(common::TrashParameter(id, false), std::nullopt, true, itemTrashed(connection, id));
            if (trashed)
                TemporaryFolder::forgetUpload(record);
            else
                LOG_ERROR(logger()(QStringLiteral("uploadFile(of:to:with:progress:) the file stored as %1 stays under its placeholder: %2")
                                       .arg(id, trashed.error().localizedDescription())));
        });
        return renamed.error();
    }
    KVTItem item = *renamed;
    item.nameClash = stored.nameClash;
    if (item.nameClash == common::NameClash::none && name != asked)
        item.nameClash = common::NameClash::storedUnderFreeName;
    return item;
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
        // The new file's folder, for a file of the upload's name.
        const Result<std::optional<common::LSItem>> child =
            findChild(connection, requests.targetIdentifier(), requests.name(), common::EntryKind::file);
        if (!child || !*child)
            return std::nullopt;
        const Result<KVTItem> item = connection.makeAPICall(common::KVTItemParameter((*child)->identifier), std::nullopt, true);
        if (!item)
            return std::nullopt;
        candidate = *item;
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

Result<QString> MultipartUpload::storedSha1(const WebConnection &connection, const QString &identifier)
{
    return connection.makeAPICall(common::HashParameter(identifier), std::nullopt, true);
}

Result<MultipartUpload::FolderFiles> MultipartUpload::folderFiles(const WebConnection &connection, const QString &folder)
{
    FolderFiles files;
    const Result<bool> listed = visitChildren(connection, folder, [&files](const common::LSItem &child) {
        if (child.kind == common::EntryKind::file)
            files.push_back(child);
        return true;
    });
    if (!listed)
        return listed.error();
    return files;
}

Result<std::optional<KVTItem>> MultipartUpload::earlierCopy(const WebConnection &connection, const QString &folder, const QString &name,
                                                          quint64 size, const QString &sha1)
{
    const Result<FolderFiles> files = folderFiles(connection, folder);
    if (!files)
        return files.error();
    return earlierCopy(connection, folder, name, size, sha1, *files);
}

Result<std::optional<KVTItem>> MultipartUpload::earlierCopy(const WebConnection &connection, const QString &folder, const QString &name,
                                                          quint64 size, const QString &sha1, const FolderFiles &files)
{
    const QString asked = name.normalized(QString::NormalizationForm_C);
    const qsizetype dot = asked.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? asked.left(dot) : asked;
    const QString extension = dot > 0 ? asked.mid(dot) : QString();
    // Where the upload may have put it: its name, a free one after it, or a placeholder.
    const auto mayHold = [&](const QString &child) {
        if (child == asked || isPlaceholderName(child))
            return true;
        const QString opening = stem + QStringLiteral(" (");
        const QString closing = QStringLiteral(")") + extension;
        if (!child.startsWith(opening) || !child.endsWith(closing) || child.size() <= opening.size() + closing.size())
            return false;
        bool number = false;
        const int n = child.mid(opening.size(), child.size() - opening.size() - closing.size()).toInt(&number);
        return number && n >= 2;
    };
    std::vector<common::LSItem> candidates;
    for (const common::LSItem &child : files) {
        if ((!child.size || quint64(*child.size) == size) && mayHold(child.name.normalized(QString::NormalizationForm_C)))
            candidates.push_back(child);
    }
    for (const common::LSItem &candidate : candidates) {
        const Result<QString> stored = storedSha1(connection, candidate.identifier);
        if (!stored)
            return stored.error();
        if (stored->compare(sha1, Qt::CaseInsensitive) != 0)
            continue;
        if (isPlaceholderName(candidate.name)) {
            // Listed a while ago: the placeholder may be another file's by now.
            const Result<FolderFiles> fresh = folderFiles(connection, folder);
            if (!fresh)
                return fresh.error();
            const bool still = std::any_of(fresh->begin(), fresh->end(), [&candidate](const common::LSItem &child) {
                return child.identifier == candidate.identifier && child.name == candidate.name;
            });
            if (!still)
                continue;
            LOG_WARN(logger()(QStringLiteral("a file an earlier run stored as %1 in the folder %2 was left under its placeholder; it takes the name %3")
                                  .arg(candidate.identifier, folder, asked)));
            KVTItem placed;
            placed.identifier = candidate.identifier;
            const Result<KVTItem> named = claimName(connection, folder, placed, asked, QString());
            if (!named)
                return named.error();
            return std::optional<KVTItem>(*named);
        }
        const Result<KVTItem> item = connection.makeAPICall(common::KVTItemParameter(candidate.identifier), std::nullopt, true);
        if (!item)
            return item.error();
        return std::optional<KVTItem>(*item);
    }
    return std::optional<KVTItem>();
}

bool MultipartUpload::isPlaceholderName(const QString &name)
{
    static const QLatin1StringView Prefix(".ferrow-upload-");
    constexpr qsizetype Hex = 32;
    if (!name.startsWith(Prefix) || name.size() < Prefix.size() + Hex)
        return false;
    for (qsizetype at = Prefix.size(); at < Prefix.size() + Hex; ++at) {
        const QChar c = name.at(at);
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    }
    return name.size() == Prefix.size() + Hex || name.at(Prefix.size() + Hex) == u'.';
}

QString MultipartUpload::freeName(const QString &name, const QSet<QString> &taken)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    for (int n = 2;; ++n) {
        const QString candidate = QStringLiteral("%1 (%2)%3").arg(stem, QString::number(n), extension);
        if (!taken.contains(candidate))
            return candidate;
    }
}

Result<quint64> MultipartUpload::readableSize(const QString &path)
{
    // One open and its fstat (every upload asks, a tar's thousands of them): non-blocking, so
    // that a pipe under the name is refused rather than waited on.
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return FileProviderError::cocoa(FileProviderError::FileReadNoSuchFile);
        return FileProviderError::cocoa(errno == EACCES || errno == EPERM ? FileProviderError::FileReadNoPermission
                                                                          : FileProviderError::FileReadUnknown);
    }
    struct stat status = {};
    const bool regular = ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
    ::close(descriptor);
    if (!regular)
        return FileProviderError::cocoa(FileProviderError::FileReadUnknown);
    return quint64(status.st_size);
}

void MultipartUpload::abortRecorded(const WebConnection &connection, const MultiPartUploadParameter &requests, const QString &s3Key,
                                    const QString &recordPath)
{
    const Result<bool> answer = call<bool>(connection, requests.abort(s3Key), &ignoreAnswer);
    bool gone = answer.ok();
    if (!answer && common::RailsError::status(answer.error()) == 404) {
        // The service knows no such upload, or no longer the item it puts (trashed meanwhile):
        // only the item's lookup tells which. An upload of an item gone is kept for the next try.
        gone = connection.makeAPICall(common::KVTItemParameter(requests.targetIdentifier()), std::nullopt, true).ok();
    }
    if (gone)
        TemporaryFolder::forgetUpload(recordPath);
    else
        LOG_WARN(logger()(QStringLiteral("the upload into %1 may still be open (%2); its record stays")
                              .arg(requests.targetIdentifier(), answer.error().localizedDescription())));
}

bool MultipartUpload::nameLeftOver(const WebConnection &connection, const QString &folder, const QString &placeholder, const QString &name)
{
    const Result<std::optional<common::LSItem>> child = findChild(connection, folder, placeholder, common::EntryKind::file);
    if (!child)
        return false;
    if (!*child)
        return true;
    LOG_WARN(logger()(QStringLiteral("a file an earlier run stored as %1 in the folder %2 was left under its placeholder; it takes the name %3")
                          .arg((*child)->identifier, folder, name)));
    KVTItem stored;
    stored.identifier = (*child)->identifier;
    // Its record stays with it until it is named, or trashed.
    return claimName(connection, folder, stored, name.normalized(QString::NormalizationForm_C), QString()).ok();
}

void MultipartUpload::abortUploadsOf(const QString &recordFolder, const QString &target)
{
    for (const std::shared_ptr<Abort> &abort : OpenUploads::shared().of(recordFolder, target)) {
        // The parts in flight end, and the abort goes before the caller goes on.
        if (const auto progress = abort->progress.lock())
            progress->cancel();
        abort->send();
    }
}

Result<KVTItem> MultipartUpload::upload(const WebConnection &connection, const MultiPartUploadParameter &requests,
                                        const QString &path, const std::optional<QDateTime> &mtime,
                                        const std::shared_ptr<Progress> &progress, quint64 partSize, const QString &recordFolder)
{
    // What holds a new file's name as the upload starts: storing over it is what the caller
    // asked for (a new version, as the service does), over anything that takes the name later
    // is not. A folder that cannot be looked at counts as holding nothing of the name: the file
    // then goes under a free name rather than over anything. A file made as a new one replaces
    // nothing, whatever holds its name by now.
    const QString asked = requests.name().normalized(QString::NormalizationForm_C);
    QString heldAtStart;
    if (requests.isNewFile() && !requests.replacesNothing()) {
        if (const auto atStart = childrenOf(connection, requests.targetIdentifier()))
            heldAtStart = atStart->identifierByName.value(asked);
    }
    // A file that replaces nothing and may be renamed is stored under a placeholder, then takes
    // its name where no other item holds it (claimName): the service renames nothing onto a
    // taken name, while it stores a completion over whatever holds the name.
    const bool claim = requests.isNewFile() && requests.replacesNothing() && requests.renamable();
    // The account the upload is made for: the completion goes with the credential in then, and
    // stores the file as that credential's, a new file of the home into its home.
    const QString account = connection.login();
    const QString placeholder = claim ? MultipartUpload::placeholderName(asked) : QString();
    const Result<QString> s3Key = call<QString>(connection, requests.start(), &MultiPartUploadParameter::decodeS3Key);
    if (!s3Key)
        return s3Key.error();

    const auto abort = std::make_shared<Abort>(connection, requests, *s3Key,
                                               TemporaryFolder::recordUpload(recordFolder, requests, *s3Key, placeholder), recordFolder, progress);
    OpenUploads::shared().add(abort);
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
            const auto partProgress = Progress::make(qint64(range.length()));
            progress->addChild(partProgress, qint64(range.length()));
            // A part is sent again, to a URL presigned again, after a failure that may pass (as
            // the upload engine sends its parts again): a part is put whole or not at all, and
            // the storage keeps the last one of its number.
            for (qint64 retries = 0;;) {
                const Result<QUrl> url = call<QUrl>(connection, requests.presignedURL(abort->s3Key, number),
                                                    &MultiPartUploadParameter::decodePresignedURL);
                // The connection already asked as often as it asks again for any request.
                if (!url)
                    return Result<QString>(url.error());
                Result<QString> etag = PartTransfer::send(*url, path, range, partProgress);
                if (etag) {
                    // The storage holds the part now, not only the socket.
                    partProgress->setCompletedUnitCount(qint64(range.length()));
                    partProgress->setConfirmedUnitCount(qint64(range.length()));
                    LOG_DEBUG(logger()(QStringLiteral("👺 %1 / %2").arg(progress->completedUnitCount()).arg(progress->totalUnitCount())));
                    return etag;
                }
                LOG_ERROR(logger()(QStringLiteral("uploadParts(of:to:parameter:s3Key:progress:) %1").arg(etag.error().localizedDescription())));
                if (++retries > PartRetries || partProgress->isCancelled() || fileprovider::Task::currentIsCancelled()
                    || !worthAnotherTry(etag.error()))
                    return etag;
                const std::chrono::milliseconds delay = WebConnection::retryDelay(retries);
                LOG_INFO(logger()(QStringLiteral("part %1: %2 / %3 retry after %4 ms").arg(number).arg(retries).arg(PartRetries).arg(delay.count())));
                if (!pause(delay, partProgress))
                    return etag;
            }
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
        // Another client may have put an item of the new file's name into the folder while the
        // parts went, and the service would store the file over it: look once more right before
        // completing, and store the file under a free name when another item took its own.
        // A file stored under a placeholder first leaves no such window.
        MultiPartUploadParameter completing = requests;
        std::optional<FolderChildren> looked;
        if (claim) {
            completing = MultiPartUploadParameter::newFile(requests.targetIdentifier(), placeholder);
        } else if (requests.isNewFile()) {
            looked = childrenOf(connection, requests.targetIdentifier());
            if (!looked) {
                LOG_WARN(logger()(QStringLiteral("uploadFile(of:to:with:progress:) the folder %1 could not be looked at before %2 was stored")
                                      .arg(requests.targetIdentifier(), asked)));
            } else if (looked->names.contains(asked) && looked->identifierByName.value(asked) != heldAtStart) {
                const QString free = MultipartUpload::freeName(asked, looked->names);
                LOG_WARN(logger()(QStringLiteral("uploadFile(of:to:with:progress:) another item took the name %1 in the folder %2 "
                                                 "while the file was uploaded; it is stored as %3")
                                      .arg(asked, requests.targetIdentifier(), free)));
                completing = MultiPartUploadParameter::newFile(requests.targetIdentifier(), free);
            }
        }
        // Whether the stored file met a clash: put under a free name, or stored over an item
        // another client put there after the last look.
        const auto clashOf = [&](KVTItem &stored) {
            if (!requests.isNewFile())
                return;
            const bool existed = stored.version.value_or(1) > 1 || (looked && looked->identifiers.contains(stored.identifier));
            if (existed && stored.identifier != heldAtStart) {
                LOG_ERROR(logger()(QStringLiteral("uploadFile(of:to:with:progress:) %1 was stored over the item %2 that another "
                                                  "client put into the folder %3 meanwhile")
                                       .arg(completing.name(), stored.identifier, requests.targetIdentifier())));
                stored.nameClash = common::NameClash::storedOverAnother;
            } else if (!claim && completing.name() != requests.name()) {
                stored.nameClash = common::NameClash::storedUnderFreeName;
            }
        };
        // New contents made from a version of the file go to it only while it holds that version:
        // looked at right before completing, since the service stores a completion onto whatever
        // the file holds. A file that cannot be looked at is left to the completion, which meets
        // a removed file itself.
        if (!requests.isNewFile() && requests.baseVersion()) {
            const Result<KVTItem> now = connection.makeAPICall(common::KVTItemParameter(requests.targetIdentifier()), std::nullopt, true);
            if (now && now->version && *now->version != *requests.baseVersion()) {
                LOG_WARN(logger()(QStringLiteral("uploadFile(of:to:with:progress:) the file %1 holds version %2, not %3 the upload was made from: "
                                                 "not completed")
                                      .arg(requests.targetIdentifier())
                                      .arg(*now->version)
                                      .arg(*requests.baseVersion())));
                return common::ObjectStorageError::contentsChanged();
            }
        }
        if (connection.login() != account) {
            LOG_WARN(logger()(QStringLiteral("uploadFile(of:to:with:progress:) another account signed in while %1 was uploaded: not completed")
                                  .arg(asked)));
            return common::ObjectStorageError::accountChanged();
        }
        Result<KVTItem> completed = call<KVTItem>(connection, completing.complete(abort->s3Key, *etags, mtime), &KVTItem::decode);
        if (!completed && !progress->isCancelled() && completionMayHaveRun(completed.error())) {
            // The completion may have run although its answer was lost: what the service holds
            // decides, not the missing answer.
            LOG_ERROR(logger()(QStringLiteral("uploadFile(of:to:with:progress:) completion unanswered, looking for the file: %1")
                                   .arg(completed.error().localizedDescription())));
            if (auto stored = storedCopy(connection, completing, path, *size)) {
                LOG_INFO(logger()(QStringLiteral("uploadFile(of:to:with:progress:) the file was stored as %1").arg(stored->identifier)));
                completed = std::move(*stored);
            }
        }
        if (!completed)
            return completed;
        clashOf(*completed);
        if (!claim)
            return completed;
        // Stored: nothing is left to abort, whatever becomes of the name.
        abort->settle();
        return claimName(connection, requests.targetIdentifier(), *completed, asked, abort->record);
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
    if (item) {
        abort->settle();
        TemporaryFolder::forgetUpload(abort->record);
    }
    // Done one way or the other: a late cancellation must not abort what the service now holds.
    progress->setCancellationHandler({});
    return item;
}

} // namespace ferrow::provider
