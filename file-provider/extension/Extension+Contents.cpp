#include "Extension.h"

#include "common/CommonError.h"
#include "common/ObjectStorageError.h"
#include "extension/FerrowItem.h"
#include "extension/FerrowItemCache.h"
#include "extension/FerrowItemIdentifier.h"
#include "extension/LookupErrorTranslation.h"
#include "extension/StorageDownload.h"

#include "fileprovider/FileProviderError.h"
#include "fileprovider/Once.h"
#include "fileprovider/Task.h"

#include "core/Log.h"

#include "TransferRetry.h"

#include <QFile>

#include <atomic>
#include <chrono>
#include <thread>

namespace ferrow::provider {

using fileprovider::FileProviderError;
using fileprovider::ItemIdentifier;
using fileprovider::ItemPtr;
using fileprovider::Progress;
using fileprovider::Result;
using fileprovider::Task;

namespace {

// Whether a download that failed with `error` goes again: after the retry's wait for a refusal or
// a lost answer of the storage that may pass, at once for contents that changed on the service
// since `item` and `sha1` were asked for (a size or SHA-1 that differs). False when the wait was
// cancelled.
bool mayFetchAgain(const common::WebConnection &connection, const QString &serviceID, const FerrowItem &item,
                   const std::optional<QString> &sha1, const Error &error, qint64 attempt)
{
    using common::ObjectStorageError;
    if (ObjectStorageError::is(error, ObjectStorageError::SizeMismatch) || ObjectStorageError::is(error, ObjectStorageError::HashMismatch)) {
        const Result<common::KVTItem> now = connection.makeAPICall(common::KVTItemParameter(serviceID), std::nullopt, true);
        if (!now)
            return false;
        if (FerrowItem::make(now->entry())->itemVersion().contentVersion != item.itemVersion().contentVersion)
            return true;
        const Result<QString> hash = connection.makeAPICall(common::HashParameter(serviceID), std::nullopt, true);
        return hash && sha1 && *hash != *sha1;
    }
    const std::optional<int> status = ObjectStorageError::status(error);
    const bool passing = status ? kvt::TransferRetry::failureOf(*status) == kvt::TransferRetry::Failure::transient
                                : ObjectStorageError::is(error, ObjectStorageError::UnexpectedResponse);
    if (!passing)
        return false;
    // The wait, in slices that a cancelled request ends.
    const auto until = std::chrono::steady_clock::now() + common::WebConnection::retryDelay(attempt);
    while (std::chrono::steady_clock::now() < until) {
        if (Task::currentIsCancelled())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return !Task::currentIsCancelled();
}

} // namespace

std::shared_ptr<Progress> Extension::fetchContents(const ItemIdentifier &identifier,
                                                   const std::optional<fileprovider::ItemVersion> &requestedVersion,
                                                   const fileprovider::Request &request, ContentsCompletion completion)
{
    LOG_DEBUG(m_logger(QStringLiteral("🧩 fetchContents(for: %1 version: %2)")
                           .arg(identifier.rawValue(), requestedVersion ? QStringLiteral("(version)") : QStringLiteral("(null)"))));
    const auto progress = Progress::make(100);
    if (identifier == ItemIdentifier::rootContainer() || identifier == ItemIdentifier::trashContainer()) {
        completion(std::nullopt, nullptr, FileProviderError::cocoa(FileProviderError::FeatureUnsupported));
        return progress;
    }

    const fileprovider::Once<std::optional<QString>, ItemPtr, std::optional<Error>> answer(
        [completion](std::optional<QString> path, ItemPtr item, std::optional<Error> error) { completion(path, item, error); });
    const common::WebConnection connection = m_connection;
    const common::Logger logger = m_logger;
    const QString folder = m_tempDir;
    const std::shared_ptr<ResumeStore> resumes = m_resumes;
    const auto arrived = request.contentsArrived;
    const auto itemOfContents = request.contentsItem;
    const auto fail = [logger, identifier, answer](const Error &error) {
        // A cancelled request was answered when it was cancelled.
        if (Task::currentIsCancelled())
            return;
        LOG_ERROR(logger(QStringLiteral("fetchContents(for:version:request:completionHandler:) %1").arg(error.localizedDescription())));
        answer(std::nullopt, nullptr, translateLookupFailure(error, identifier).error);
    };
    const auto task = Task::run([connection, logger, identifier, answer, folder, resumes, arrived, itemOfContents, progress, fail] {
        const QString serviceID = FerrowItemIdentifier(identifier).id();
        for (qint64 attempt = 1;; ++attempt) {
            const Result<common::KVTItem> found = connection.makeAPICall(common::KVTItemParameter(serviceID), std::nullopt, true);
            if (!found)
                return fail(found.error());
            const FerrowItemPtr item = FerrowItem::make(found->entry());
            FerrowItemCache::shared().setObject(item, item->itemIdentifier().rawValue());
            if (!(item->capabilities() & fileprovider::ItemCapability::Reading)) {
                LOG_ERROR(logger(QStringLiteral("fetchContents(for:version:request:completionHandler:) Could not read because of a permission problem")));
                answer(std::nullopt, nullptr, FileProviderError::cocoa(FileProviderError::FileReadNoPermission));
                return;
            }
            // The service's SHA-1 of the file: bytes of the right size that are not the file's are
            // never handed over. A service that refuses to give one (a 4xx other than the sign-in's,
            // not a failure to get one) leaves the size to check alone.
            std::optional<QString> sha1;
            const Result<QString> hash = connection.makeAPICall(common::HashParameter(serviceID), std::nullopt, true);
            const std::optional<int> refused = hash ? std::nullopt : common::RailsError::status(hash.error());
            if (hash)
                sha1 = *hash;
            else if (refused && *refused >= 400 && *refused < 500 && *refused != 401)
                LOG_INFO(logger(QStringLiteral("fetchContents(for:version:request:completionHandler:) no hash: %1").arg(hash.error().localizedDescription())));
            else
                return fail(hash.error());
            const Result<QUrl> url = connection.makeAPICall(common::DownloadParameter(serviceID), std::nullopt, true);
            if (!url)
                return fail(url.error());
            if (itemOfContents)
                itemOfContents(item);

            const auto download = Progress::make(100);
            progress->addChild(download, attempt == 1 ? 100 : 0);
            const std::optional<quint64> size = item->documentSize() ? std::optional<quint64>(quint64(*item->documentSize())) : std::nullopt;
            StorageDownload::Request fetch{identifier.rawValue(), *url, folder, item->filename(), size, sha1};
            const auto handedOver = std::make_shared<std::atomic<bool>>(false);
            // The item the bytes are of, when another client stored a version between the item's
            // size and hash and the download.
            auto stored = std::make_shared<FerrowItemPtr>(item);
            if (arrived) {
                fetch.arrived = [arrived, handedOver](const QString &path, quint64 bytes) {
                    *handedOver = true;
                    arrived(path, bytes);
                };
                // A reader took bytes of it already, so it is not fetched again: it stands when it
                // is the whole of the version the service holds now.
                fetch.otherVersion = [connection, serviceID, stored](quint64 bytes, const std::optional<QString> &digest) {
                    const Result<common::KVTItem> now = connection.makeAPICall(common::KVTItemParameter(serviceID), std::nullopt, true);
                    if (!digest || !now)
                        return false;
                    const FerrowItemPtr current = FerrowItem::make(now->entry());
                    if (current->documentSize() != std::optional<qint64>(qint64(bytes)))
                        return false;
                    const Result<QString> hash = connection.makeAPICall(common::HashParameter(serviceID), std::nullopt, true);
                    if (!hash || hash->compare(*digest, Qt::CaseInsensitive) != 0)
                        return false;
                    *stored = current;
                    return true;
                };
            }
            const Result<QString> path = StorageDownload::fetch(fetch, *resumes, download);
            if (!path) {
                // Nothing was handed to a reader yet: a refusal that may pass, or new contents
                // stored between the item's size and hash and the download, is fetched again, as
                // the service's other requests go again.
                if (attempt <= common::WebConnection::Retries && !*handedOver && !Task::currentIsCancelled()
                    && mayFetchAgain(connection, serviceID, *item, sha1, path.error(), attempt)) {
                    LOG_INFO(logger(QStringLiteral("fetchContents(for:version:request:completionHandler:) %1, again (%2/%3)")
                                        .arg(path.error().localizedDescription())
                                        .arg(attempt)
                                        .arg(common::WebConnection::Retries)));
                    continue;
                }
                return fail(path.error());
            }
            LOG_DEBUG(logger(QStringLiteral("✅ fetchContents(for:version:request:completionHandler:) downloadTask: %1").arg(url->path())));
            if (*stored != item)
                FerrowItemCache::shared().setObject(*stored, (*stored)->itemIdentifier().rawValue());
            // A request cancelled while its download ended was answered already: nobody takes the file.
            if (!answer(*path, *stored, std::nullopt))
                QFile::remove(*path);
            return;
        }
    });
    progress->setCancellationHandler([task, logger, answer] {
        LOG_INFO(logger(QStringLiteral("ℹ️ fetchContents(for:version:request:completionHandler:) Cancel")));
        // Answered first: the stopped task may end with the failure the stop caused.
        answer(std::nullopt, nullptr, FileProviderError::cocoa(FileProviderError::UserCancelled));
        task->cancel();
    });
    return progress;
}

} // namespace ferrow::provider
