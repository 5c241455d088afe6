// Item modification: one change per call, in the order new contents, move, rename; the system
// calls again with the fields that are still pending.

#include "Extension.h"

#include "common/APIParameters.h"
#include "common/MultiPartUploadParameter.h"
#include "extension/FerrowItemCache.h"
#include "extension/FerrowItemIdentifier.h"
#include "extension/ItemFieldsDescription.h"
#include "extension/LookupErrorTranslation.h"
#include "extension/MultipartUpload.h"
#include "extension/ServiceLooks.h"

#include "fileprovider/FileProviderError.h"

#include "core/Log.h"

namespace ferrow::provider {

using fileprovider::ContentType;
using fileprovider::FileProviderError;
using fileprovider::ItemField;
using fileprovider::ItemFields;
using fileprovider::ItemIdentifier;
using fileprovider::ItemPtr;
using fileprovider::Progress;
using fileprovider::Result;

namespace {

// Also heads the failure lines of uploadContents, so a failed upload is logged under the
// modification it belongs to.
const QString ModificationSignature = QStringLiteral("modifyItemInternal(_:baseVersion:changedFields:contents:options:request:progress:)");

} // namespace

// Hands the work to runChange together with copies of what it needs. The base version and the
// options are not used; of the request only contentsBasedOn is passed on.
std::shared_ptr<Progress> Extension::modifyItem(const ItemPtr &item, const fileprovider::ItemVersion &, ItemFields changedFields,
                                                const std::optional<QString> &contents, fileprovider::ModifyItemOptions,
                                                const fileprovider::Request &request, ItemChangeCompletion completion)
{
    // The lambda holds this shared pointer, so the extension lives as long as the change does.
    const auto self = shared_from_this();
    // Copied out now because the request is only a reference, which the lambda could outlive.
    const std::optional<qint64> basedOn = request.contentsBasedOn;
    return runChange([self, item, changedFields, contents, basedOn](const std::shared_ptr<Progress> &progress) {
        return self->modifyItemInternal(item, changedFields, contents, progress, basedOn);
    }, std::move(completion));
}

// Makes one change and returns the item, the fields still pending and an error if there was one.
// With Contents, ParentItemIdentifier and Filename set, the first call uploads and returns the
// other two, the second moves and returns Filename, the third renames and returns none. The order
// of the branches below is what keeps this sequence.
Extension::ChangeResult Extension::modifyItemInternal(const ItemPtr &item, ItemFields changedFields, const std::optional<QString> &contents,
                                                      const std::shared_ptr<Progress> &progress, const std::optional<qint64> &basedOn)
{
    const ItemIdentifier identifier = item->itemIdentifier();
    // The composed form serves the log lines; the rename below passes the filename as the item
    // gives it.
    const QString name = item->filename().normalized(QString::NormalizationForm_C);
    LOG_DEBUG(m_logger(QStringLiteral("🧩 %1 filename: %2 BEFORE changedFields: %3").arg(ModificationSignature, name, describeItemFields(changedFields))));
    // Whatever fails, the system is told what the lookup would tell it, never that the item
    // is gone: that would drop the contents the user just saved.
    const auto failed = [&](const Error &error, bool logged) -> ChangeResult {
        // The caller chooses whether the failure is logged here: the rename passes false, the
        // lookup at the end passes true. The translation is the same for both.
        if (logged)
            LOG_ERROR(m_logger(QStringLiteral("%1 %2").arg(ModificationSignature, error.localizedDescription())));
        return {nullptr, {}, translateChangeFailure(error, identifier)};
    };

    if (changedFields & ItemField::Contents) {
        // Nothing is uploaded for a link, yet Contents is taken off the pending fields and no
        // error is given, so a move or rename that came along stays pending and can follow.
        if (item->contentType() == ContentType::symbolicLink()) {
            LOG_WARN(m_logger(QStringLiteral("Symbolic links are not supported")));
            return {item, changedFields & ~ItemFields(ItemField::Contents), std::nullopt};
        }
        if (item->contentType().isFolder()) {
            LOG_ERROR(m_logger(QStringLiteral("Folders should never get a modifyItem with .contents set")));
            return {nullptr, {}, FileProviderError::cocoa(FileProviderError::FeatureUnsupported)};
        }
        // uploadContents takes a plain string, so the optional must be known to hold a value
        // before it is dereferenced below.
        if (!contents) {
            LOG_ERROR(m_logger(QStringLiteral("The .contents set in changedFields, but no contents URL passed")));
            return {nullptr, {}, FileProviderError::cocoa(FileProviderError::FileReadNoSuchFile)};
        }
        return uploadContents(item, changedFields, *contents, progress, basedOn);
    }

    // Tested before Filename, so a change of both moves first; moveItem leaves Filename in the
    // fields it returns.
    if (changedFields & ItemField::ParentItemIdentifier)
        return moveItem(item, changedFields, progress);

    const QString serviceID = FerrowItemIdentifier(identifier).id();
    const bool folder = item->contentType().isFolder();
    if (changedFields & ItemField::Filename) {
        const Result<QByteArray> body = common::RenameParameter::bodyData(item->filename());
        if (!body)
            return failed(body.error(), false);
        const Result<common::KVTItem> renamed = m_connection.makeAPICall(common::RenameParameter(serviceID, folder), *body, true,
                                                                                   itemRenamed(m_connection, serviceID, item->filename()));
        if (!renamed)
            return failed(renamed.error(), false);
        progress->setCompletedUnitCount(100);
        const FerrowItemPtr result = FerrowItem::make(renamed->entry());
        // deleteItemInternal reads the capabilities from this cache before it asks the service, so
        // the entry is replaced by the one the service has just returned.
        FerrowItemCache::shared().setObject(result, result->itemIdentifier().rawValue());
        // No field is left pending: contents and parent were ruled out above, and whatever else
        // was set needs no request.
        return {result, {}, std::nullopt};
    }

    // The other fields are the system's own; the service keeps none of them.
    FerrowItemPtr cached = FerrowItemCache::shared().object(identifier.rawValue());
    // A cached item answers without any request; only a miss asks the service.
    if (!cached) {
        LOG_DEBUG(m_logger(QStringLiteral("😔 Cache miss %1").arg(identifier.rawValue())));
        const Result<common::KVTItem> found = m_connection.makeAPICall(common::KVTItemParameter(serviceID), std::nullopt, true);
        if (!found)
            return failed(found.error(), true);
        cached = FerrowItem::make(found->entry());
        // Stored under the identifier that was asked for, the same key the lookup above uses, so
        // the next call for it finds the entry.
        FerrowItemCache::shared().setObject(cached, identifier.rawValue());
    }
    LOG_DEBUG(m_logger(QStringLiteral("🧩 %1 filename: %2 AFTER changedFields: %3").arg(ModificationSignature, name, describeItemFields(changedFields))));
    return {cached, {}, std::nullopt};
}

// Sends the new contents and returns the uploaded entry with its parent and volume role filled in.
// Called only with Contents set and a contents path present; a failure at either step is logged
// and translated.
Extension::ChangeResult Extension::uploadContents(const ItemPtr &item, ItemFields changedFields, const QString &contents,
                                                  const std::shared_ptr<Progress> &progress, const std::optional<qint64> &basedOn)
{
    const ItemIdentifier identifier = item->itemIdentifier();
    const auto failed = [&](const Error &error) -> ChangeResult {
        LOG_ERROR(m_logger(QStringLiteral("%1 %2").arg(ModificationSignature, error.localizedDescription())));
        return {nullptr, {}, translateChangeFailure(error, identifier)};
    };
    // The role is that of the parent folder, and it is looked up before the upload: if it cannot
    // be found, the call ends with no contents sent.
    const Result<common::VolumeRole> role = lookupItem(item->parentItemIdentifier().rawValue());
    if (!role)
        return failed(role.error());
    // The upload's own progress, below the request's: cancelling the request aborts it.
    const auto upload = Progress::make();
    // The child stands for 100 units of the request's progress, so no completed count is set here
    // as the move and the rename do.
    progress->addChild(upload, 100);
    common::MultiPartUploadParameter requests = common::MultiPartUploadParameter::newContents(FerrowItemIdentifier(identifier).id());
    // Without a base in the request, the parameter goes out as newContents made it.
    if (basedOn)
        requests = requests.basedOn(*basedOn);
    // The modification date is taken from the system's item. deleteItemInternal gives the same
    // m_tempDir to abortUploadsOf to end open uploads, so both must keep using one directory.
    const Result<common::KVTItem> uploaded =
        MultipartUpload::upload(m_connection, requests, contents, item->contentModificationDate(), upload, MultipartUpload::PartSize, m_tempDir);
    if (!uploaded)
        return failed(uploaded.error());
    common::Entry entry = uploaded->entry();
    // Parent and role are set from the system's item and the lookup above, replacing whatever the
    // upload's answer held, before the entry is cached and returned.
    entry.parentIdentifier = item->parentItemIdentifier();
    entry.volumeRole = *role;
    const FerrowItemPtr result = FerrowItem::make(std::move(entry));
    FerrowItemCache::shared().setObject(result, result->itemIdentifier().rawValue());
    // Contents and Filename together come back as Filename alone, which the next call then
    // renames.
    return {result, changedFields & ~ItemFields(ItemField::Contents), std::nullopt};
}

// Moves the item to the parent the system's item names. Trash and root are turned away before
// anything is sent; after that come the wait, the move and a fresh fetch, and the first failure
// ends the call.
Extension::ChangeResult Extension::moveItem(const ItemPtr &item, ItemFields changedFields, const std::shared_ptr<Progress> &progress)
{
    const ItemIdentifier identifier = item->itemIdentifier();
    const ItemIdentifier target = item->parentItemIdentifier();
    if (target == ItemIdentifier::trashContainer()) {
        // Deleting is the way into the trash; a move there would leave the item where it is
        // while the system believes it trashed.
        LOG_WARN(m_logger(QStringLiteral("Not supported to move to the trash")));
        return {nullptr, {}, FileProviderError::cocoa(FileProviderError::FeatureUnsupported)};
    }
    if (target == ItemIdentifier::rootContainer()) {
        // The root holds the projects only; the service would take "0" for the user's own folder.
        LOG_WARN(m_logger(QStringLiteral("Not supported to move to the root")));
        return {nullptr, {}, FileProviderError::cocoa(FileProviderError::FeatureUnsupported)};
    }
    const auto failed = [&](const Error &error) -> ChangeResult {
        return {nullptr, {}, translateChangeFailure(error, identifier)};
    };
    // Changes below the item must settle before the item itself moves. This error comes from the
    // manager, not from a service call, so it is returned untranslated.
    if (const auto error = m_manager->waitForChangesOnItemsBelowItem(identifier))
        return {nullptr, {}, *error};
    const QString serviceID = FerrowItemIdentifier(identifier).id();
    const Result<QByteArray> body = common::MoveParameter::bodyData(FerrowItemIdentifier(target).id());
    if (!body)
        return failed(body.error());
    const Result<bool> moved = m_connection.makeAPICall(common::MoveParameter(serviceID, item->contentType().isFolder()), *body, true,
                                                         itemMoved(m_connection, serviceID, FerrowItemIdentifier(target).id(), target));
    if (!moved)
        return failed(moved.error());
    // The move answers with a bool only, so the entry to return and cache is fetched afterwards.
    // Progress and cache are touched only once this has succeeded.
    const Result<common::KVTItem> fetched = m_connection.makeAPICall(common::KVTItemParameter(serviceID), std::nullopt, true);
    if (!fetched)
        return failed(fetched.error());
    progress->setCompletedUnitCount(100);
    const FerrowItemPtr result = FerrowItem::make(fetched->entry());
    FerrowItemCache::shared().setObject(result, result->itemIdentifier().rawValue());
    // A rename that came with the move is still to be sent: the system calls again for it.
    return {result, changedFields & ~ItemFields(ItemField::ParentItemIdentifier), std::nullopt};
}

} // namespace ferrow::provider
