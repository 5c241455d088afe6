// Item deletion: the item goes into the service's trash, never erased.

#include "Extension.h"

#include "common/APIParameters.h"
#include "common/CommonError.h"
#include "extension/FerrowItemCache.h"
#include "extension/FerrowItemIdentifier.h"
#include "extension/LookupErrorTranslation.h"
#include "extension/MultipartUpload.h"
#include "extension/ServiceLooks.h"

#include "fileprovider/FileProviderError.h"
#include "fileprovider/Once.h"
#include "fileprovider/Task.h"

#include "core/Log.h"

namespace ferrow::provider {

using fileprovider::FileProviderError;
using fileprovider::ItemCapability;
using fileprovider::ItemIdentifier;
using fileprovider::Progress;
using fileprovider::Result;
using fileprovider::Task;

namespace {

const QString DeletionSignature = QStringLiteral("deleteItem(identifier:baseVersion:options:request:completionHandler:)");

} // namespace

std::shared_ptr<Progress> Extension::deleteItem(const ItemIdentifier &identifier, const fileprovider::ItemVersion &,
                                                fileprovider::DeleteItemOptions, const fileprovider::Request &, ErrorCompletion completion)
{
    LOG_DEBUG(m_logger(QStringLiteral("🧩 %1").arg(DeletionSignature)));
    const auto progress = Progress::make();
    const fileprovider::Once<std::optional<Error>> answer([completion](std::optional<Error> error) { completion(error); });
    const auto self = shared_from_this();
    const auto task = Task::run([self, identifier, answer] { answer(self->deleteItemInternal(identifier)); });
    progress->setCancellationHandler([task, answer] {
        // Answered first: the stopped task may end with the failure the stop caused.
        answer(FileProviderError::cocoa(FileProviderError::UserCancelled));
        task->cancel();
    });
    return progress;
}

std::optional<Error> Extension::deleteItemInternal(const ItemIdentifier &identifier)
{
    const QString serviceID = FerrowItemIdentifier(identifier).id();
    FerrowItemPtr item = FerrowItemCache::shared().object(identifier.rawValue());
    if (!item) {
        LOG_DEBUG(m_logger(QStringLiteral("😔 Cache miss %1").arg(identifier.rawValue())));
        const Result<common::KVTItem> found = m_connection.makeAPICall(common::KVTItemParameter(serviceID), std::nullopt, true);
        if (!found) {
            LOG_ERROR(m_logger(QStringLiteral("%1 %2").arg(DeletionSignature, found.error().localizedDescription())));
            // Only the service's word makes the item gone; a failed connection says nothing
            // about it, and the system tries again later.
            return translateLookupFailure(found.error(), identifier).error;
        }
        item = FerrowItem::make(found->entry());
    }
    if (!(item->capabilities() & ItemCapability::Deleting)) {
        LOG_ERROR(m_logger(QStringLiteral("%1 Could not delete because of a permission problem").arg(DeletionSignature)));
        return FileProviderError::rejectedDeletion(identifier);
    }
    // Uploads of new contents of it, or of new files into it, end first: the service takes no
    // abort of an upload whose item is in the trash, and would keep it open for good.
    MultipartUpload::abortUploadsOf(m_tempDir, serviceID);
    const Result<bool> trashed =
        m_connection.makeAPICall(common::TrashParameter(serviceID, item->entry().kind == common::EntryKind::folder), std::nullopt, true,
                                 itemTrashed(m_connection, serviceID));
    if (!trashed) {
        LOG_ERROR(m_logger(QStringLiteral("%1 %2").arg(DeletionSignature, trashed.error().localizedDescription())));
        // A refusal stands; an item gone on the service or a sign-in that ran out is said as the
        // lookups say it; anything else may pass, so the system tries again.
        if (common::RailsError::status(trashed.error()) == 403)
            return FileProviderError::rejectedDeletion(identifier);
        const LookupFailure failure = translateLookupFailure(trashed.error(), identifier);
        if (failure.error.code() == FileProviderError::NoSuchItem)
            FerrowItemCache::shared().removeObject(item->itemIdentifier().rawValue());
        return failure.error;
    }
    FerrowItemCache::shared().removeObject(item->itemIdentifier().rawValue());
    return std::nullopt;
}

} // namespace ferrow::provider
