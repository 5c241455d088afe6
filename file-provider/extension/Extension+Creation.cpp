// Item creation: new folders, and new files announced to the service and uploaded in parts.

#include "Extension.h"

#include "common/APIParameters.h"
#include "common/CommonError.h"
#include "common/MultiPartUploadParameter.h"
#include "extension/FerrowItemCache.h"
#include "extension/FerrowItemIdentifier.h"
#include "extension/ServiceLooks.h"
#include "extension/ItemFieldsDescription.h"
#include "extension/LookupErrorTranslation.h"
#include "extension/MultipartUpload.h"
#include "extension/VolumeStore.h"

#include "fileprovider/FileProviderError.h"
#include "fileprovider/Once.h"
#include "fileprovider/Task.h"

#include "core/Log.h"

#include <QUuid>

namespace ferrow::provider {

using fileprovider::ContentType;
using fileprovider::CreateItemOption;
using fileprovider::FileProviderError;
using fileprovider::ItemCapability;
using fileprovider::ItemField;
using fileprovider::ItemFields;
using fileprovider::ItemIdentifier;
using fileprovider::ItemPtr;
using fileprovider::Progress;
using fileprovider::Result;
using fileprovider::Task;

namespace {

const QString CreationSignature = QStringLiteral("createItemInternal(basedOn:fields:contents:options:request:progress:)");

// Removes the transfer record of a creation however the creation ends.
class TransferRecord
{
public:
    TransferRecord(Extension &extension, common::Transfer transfer)
        : m_extension(extension)
        , m_id(transfer.transferID)
    {
        m_extension.withTransfers([&](std::vector<common::Transfer> &list) { list.push_back(std::move(transfer)); });
    }
    ~TransferRecord()
    {
        m_extension.withTransfers([this](std::vector<common::Transfer> &list) {
            std::erase_if(list, [this](const common::Transfer &t) { return t.transferID == m_id; });
        });
    }
    TransferRecord(const TransferRecord &) = delete;
    TransferRecord &operator=(const TransferRecord &) = delete;

private:
    Extension &m_extension;
    QString m_id;
};

// What the system is told when the service refuses to take a new file: a name that is taken
// by a folder, a folder the user may not add to, or the lookup's answer for anything else.
Error announcementFailure(const Error &error, const ItemIdentifier &parent)
{
    const auto status = common::RailsError::status(error);
    if (status == 409)
        return FileProviderError::error(FileProviderError::FilenameCollision);
    if (status == 403)
        return FileProviderError::cocoa(FileProviderError::FileWriteNoPermission);
    return translateChangeFailure(error, parent);
}

} // namespace

std::shared_ptr<Progress> Extension::runChange(std::function<ChangeResult(const std::shared_ptr<Progress> &)> body,
                                               ItemChangeCompletion completion)
{
    const auto progress = Progress::make(100);
    const fileprovider::Once<ItemPtr, ItemFields, bool, std::optional<Error>> answer(
        [completion](ItemPtr item, ItemFields pending, bool fetch, std::optional<Error> error) { completion(item, pending, fetch, error); });
    const auto task = Task::run([body = std::move(body), progress, answer] {
        const ChangeResult result = body(progress);
        answer(result.item, result.pending, false, result.error);
    });
    // The cancellation is answered before the task is stopped: stopping it can end its body at
    // once with the failure the stop caused (an aborted transfer), which must not be the answer.
    progress->setCancellationHandler([task, answer] {
        answer(nullptr, {}, false, FileProviderError::cocoa(FileProviderError::UserCancelled));
        task->cancel();
    });
    return progress;
}

std::shared_ptr<Progress> Extension::createItem(const ItemPtr &itemTemplate, ItemFields fields, const std::optional<QString> &contents,
                                                fileprovider::CreateItemOptions options, const fileprovider::Request &,
                                                ItemChangeCompletion completion)
{
    const auto self = shared_from_this();
    return runChange([self, itemTemplate, fields, contents, options](const std::shared_ptr<Progress> &progress) {
        return self->createItemInternal(itemTemplate, fields, contents, options, progress);
    }, std::move(completion));
}

Extension::ChangeResult Extension::createItemInternal(const ItemPtr &itemTemplate, ItemFields fields, const std::optional<QString> &contents,
                                                      fileprovider::CreateItemOptions options, const std::shared_ptr<Progress> &progress)
{
    // The service stores names composed; the system's own records keep the name as it came.
    const QString rawName = itemTemplate->filename();
    const QString name = rawName.normalized(QString::NormalizationForm_C);
    const ItemIdentifier parent = itemTemplate->parentItemIdentifier();
    const ContentType type = itemTemplate->contentType();
    const QString typeText = type.identifier().isEmpty() ? QStringLiteral("nil") : type.identifier();
    LOG_DEBUG(m_logger(QStringLiteral("🧩 %1 filename: %2 contentType: %3 fields: %4 contents: %5")
                           .arg(CreationSignature, rawName, typeText, describeItemFields(fields), contents.value_or(QStringLiteral("nil")))));

    if (options & CreateItemOption::MayAlreadyExist) {
        // A re-import: the item is on the service already and comes back through the listings.
        LOG_DEBUG(m_logger(QStringLiteral("👺 %1 may already exist in backend").arg(rawName)));
        if (parent == ItemIdentifier::rootContainer()) {
            if (const auto volume = VolumeStore::shared().identifier(rawName); volume && !VolumeStore::shared().remove(*volume))
                LOG_ERROR(m_logger(QStringLiteral("%1 not found in volume store").arg(rawName)));
        }
        return {};
    }
    if (type == ContentType::symbolicLink() || type == ContentType::aliasFile())
        return {};

    const Result<common::VolumeRole> role = lookupItem(parent.rawValue());
    if (!role) {
        LOG_ERROR(m_logger(QStringLiteral("%1 %2").arg(CreationSignature, role.error().localizedDescription())));
        return {nullptr, {}, translateChangeFailure(role.error(), parent)};
    }
    if (!(common::inheritedFolderCapabilities(*role) & ItemCapability::AddingSubItems)) {
        LOG_ERROR(m_logger(QStringLiteral("%1 Could not create because of a permission problem").arg(CreationSignature)));
        return {nullptr, {}, FileProviderError::cocoa(FileProviderError::FileWriteNoPermission)};
    }

    if (type.isFolder()) {
        LOG_DEBUG(m_logger(QStringLiteral("👺 %1 is a folder (UTType: %2)").arg(name, typeText)));
        return createFolder(name, parent, progress);
    }
    LOG_DEBUG(m_logger(QStringLiteral("👺 %1 is a file (UTType: %2)").arg(name, typeText)));
    if (!(fields & ItemField::Contents) || !contents)
        return {itemTemplate, fields, std::nullopt};
    return createFile(itemTemplate, name, *contents, options, progress);
}

Extension::ChangeResult Extension::createFolder(const QString &name, const ItemIdentifier &parent, const std::shared_ptr<Progress> &progress)
{
    const QString parentID = FerrowItemIdentifier(parent).id();
    const Result<QByteArray> body = common::CreateFolderParameter::bodyData(name, parentID);
    // A creation whose answer was lost may have made the folder: the folder found in the parent
    // is the answer, and the creation goes again only when there is none.
    // Asked only when the request may have to go again: whatever it finds may not be a new folder.
    bool looked = false;
    const auto lookedFor = [look = folderCreated(m_connection, parentID, name), &looked] {
        looked = true;
        return look();
    };
    const Result<common::KVTItem> created = body ? m_connection.makeAPICall(common::CreateFolderParameter(), *body, true, lookedFor)
                                                 : Result<common::KVTItem>(body.error());
    // The service answers the parent by its own identifier; the system knows it by the one it
    // gave (the user's own folder is "01" to it).
    const auto present = [&parent](common::Entry entry) {
        entry.parentIdentifier = parent;
        return FerrowItem::make(std::move(entry));
    };
    if (created) {
        common::Entry entry = created->entry();
        entry.madeEmpty = !looked;
        const FerrowItemPtr item = present(std::move(entry));
        FerrowItemCache::shared().setObject(item, item->itemIdentifier().rawValue());
        progress->setCompletedUnitCount(100);
        return {item, {}, std::nullopt};
    }

    LOG_ERROR(m_logger(QStringLiteral("%1 %2 %3").arg(CreationSignature, name, created.error().localizedDescription())));
    const auto refusal = common::RailsError::body(created.error());
    if (common::RailsError::is(created.error()) && refusal && refusal->newName && refusal->existingItemID) {
        // A folder of that name is there already: the system gets it in place of the new one.
        const Result<common::KVTItem> existing =
            m_connection.makeAPICall(common::KVTItemParameter(*refusal->existingItemID), std::nullopt, true);
        if (!existing)
            return {nullptr, {}, translateChangeFailure(existing.error(), parent)};
        const FerrowItemPtr item = FerrowItem::make(existing->entry());
        FerrowItemCache::shared().setObject(item, item->itemIdentifier().rawValue());
        if (item->parentItemIdentifier() == parent && item->contentType().isFolder())
            return {item, {}, std::nullopt};
        return {nullptr, {}, FileProviderError::error(FileProviderError::FilenameCollision)};
    }
    LOG_ERROR(m_logger(QStringLiteral("%1 %2").arg(CreationSignature, created.error().localizedDescription())));
    return {nullptr, {}, translateChangeFailure(created.error(), parent)};
}

Extension::ChangeResult Extension::createFile(const ItemPtr &itemTemplate, const QString &name, const QString &contents,
                                              fileprovider::CreateItemOptions options, const std::shared_ptr<Progress> &progress)
{
    const ItemIdentifier parent = itemTemplate->parentItemIdentifier();
    const QString parentID = FerrowItemIdentifier(parent).id();
    const Result<quint64> size = MultipartUpload::readableSize(contents);
    if (!size) {
        LOG_ERROR(m_logger(QStringLiteral("%1 %2").arg(CreationSignature, size.error().localizedDescription())));
        return {nullptr, {}, size.error()};
    }
    const Result<bool> announced = m_connection.makeAPICall(common::KVTKnockParameter(name, *size, parentID), std::nullopt, true);
    if (!announced) {
        LOG_ERROR(m_logger(QStringLiteral("%1 %2").arg(CreationSignature, announced.error().localizedDescription())));
        return {nullptr, {}, announcementFailure(announced.error(), parent)};
    }

    const TransferRecord record(*this, common::Transfer{QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), parent.rawValue(),
                                                        itemTemplate->filename(), common::KVTEventActionType::create});
    const Result<common::VolumeRole> role = lookupItem(parent.rawValue());
    if (!role) {
        LOG_ERROR(m_logger(QStringLiteral("%1 %2").arg(CreationSignature, role.error().localizedDescription())));
        return {nullptr, {}, translateChangeFailure(role.error(), parent)};
    }
    // The upload counts the file's bytes in a progress of its own below the request's, whose
    // cancellation answers the request.
    const auto upload = Progress::make();
    progress->addChild(upload, 100);
    // A file made as a new one replaces nothing (the mount's new files); whether it can take its
    // name by a rename once stored is its role's say.
    common::MultiPartUploadParameter requests = common::MultiPartUploadParameter::newFile(parentID, name);
    if (options & CreateItemOption::ReplacesNothing)
        requests = requests.replacingNothing(common::inheritedFolderCapabilities(*role).testFlag(ItemCapability::Renaming));
    const Result<common::KVTItem> created = MultipartUpload::upload(m_connection, requests, contents, itemTemplate->contentModificationDate(), upload,
                                                                    MultipartUpload::PartSize, m_tempDir);
    if (!created) {
        LOG_ERROR(m_logger(QStringLiteral("%1 %2").arg(CreationSignature, created.error().localizedDescription())));
        return {nullptr, {}, translateChangeFailure(created.error(), parent)};
    }
    common::Entry entry = created->entry();
    entry.parentIdentifier = parent;
    entry.volumeRole = *role;
    const FerrowItemPtr item = FerrowItem::make(std::move(entry));
    FerrowItemCache::shared().setObject(item, item->itemIdentifier().rawValue());
    return {item, {}, std::nullopt};
}

} // namespace ferrow::provider
