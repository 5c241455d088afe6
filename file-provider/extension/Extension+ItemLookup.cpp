// Item lookup: the system's request for one item, and the role lookup of creations and
// modifications.

#include "Extension.h"

#include "common/APIParameters.h"
#include "common/CommonError.h"
#include "common/FolderIdentifier.h"
#include "extension/FerrowItemCache.h"
#include "extension/FerrowItemIdentifier.h"
#include "extension/LookupErrorTranslation.h"
#include "extension/VolumeStore.h"

#include "fileprovider/FileProviderError.h"
#include "fileprovider/Once.h"
#include "fileprovider/Task.h"

#include "core/Log.h"

namespace ferrow::provider {

using fileprovider::FileProviderError;
using fileprovider::ItemIdentifier;
using fileprovider::ItemPtr;
using fileprovider::Progress;
using fileprovider::Result;
using fileprovider::Task;

std::shared_ptr<Progress> Extension::item(const ItemIdentifier &identifier, const fileprovider::Request &,
                                          ItemCompletion completion)
{
    LOG_DEBUG(m_logger(QStringLiteral("🧩 item(for: %1)").arg(identifier.rawValue())));
    auto progress = Progress::make();

    if (identifier == ItemIdentifier::trashContainer()) {
        LOG_DEBUG(m_logger(QStringLiteral("👺 .trashContainer")));
        completion(nullptr, FileProviderError::error(FileProviderError::NoSuchItem));
        return progress;
    }
    if (identifier == ItemIdentifier::rootContainer()) {
        LOG_DEBUG(m_logger(QStringLiteral("👺 .rootContainer")));
        completion(FerrowItem::make(common::RootEntry()), std::nullopt);
        return progress;
    }

    const fileprovider::Once<ItemPtr, std::optional<Error>> answer(
        [completion](ItemPtr item, std::optional<Error> error) { completion(item, error); });
    const common::WebConnection connection = m_connection;
    const common::Logger logger = m_logger;
    const auto task = Task::run([connection, logger, identifier, answer] {
        const FerrowItemIdentifier id(identifier);
        const Result<common::KVTItem> found = id == FerrowItemIdentifier::myFolder()
                                                  ? connection.makeAPICall(common::MyFolderParameter(), std::nullopt, true)
                                                  : connection.makeAPICall(common::KVTItemParameter(id.id()), std::nullopt, true);
        if (found) {
            const FerrowItemPtr item = FerrowItem::make(found->entry());
            FerrowItemCache::shared().setObject(item, item->itemIdentifier().rawValue());
            answer(item, std::nullopt);
            return;
        }
        // A cancelled request was answered when it was cancelled.
        if (Task::currentIsCancelled())
            return;
        QString message = QStringLiteral("item(for: %1) %2 error: ").arg(identifier.rawValue(), found.error().localizedDescription());
        const LookupFailure failure = translateLookupFailure(found.error(), identifier);
        message += failure.tag;
        answer(nullptr, failure.error);
        LOG_ERROR(logger(message));
    });
    progress->setCancellationHandler([task, logger, identifier, answer] {
        LOG_INFO(logger(QStringLiteral("item(for: %1) Cancelled").arg(identifier.rawValue())));
        // Answered first: the stopped task may end with the failure the stop caused.
        answer(nullptr, FileProviderError::cocoa(FileProviderError::UserCancelled));
        task->cancel();
    });
    return progress;
}

namespace {

// Deeper than any folder a user makes: a chain of parents that loops ends here.
constexpr int MostFolderLevels = 4096;

} // namespace

Result<ItemIdentifier> Extension::volumeFolderOf(const ItemIdentifier &identifier) const
{
    const Result<ItemIdentifier> recorded = common::folderIdentifierForFerrowVolume(*m_manager, identifier);
    if (recorded)
        return recorded;
    // The system was not handed the item's folders in this run: a file a run before left
    // waiting is taken up at the start, into a folder nobody listed since. The service knows
    // its parents; what it said of a folder serves every later walk through it.
    ItemIdentifier current = identifier;
    for (int depth = 0; depth < MostFolderLevels; ++depth) {
        const FerrowItemIdentifier id(current);
        if (current == ItemIdentifier::rootContainer() || id == FerrowItemIdentifier::myFolder())
            return current;
        const Result<ItemIdentifier> parent = parentAskedOf(current);
        if (!parent) {
            // Gone from the service as well: the item the system does not know does not exist.
            if (common::RailsError::status(parent.error()) == 404)
                return recorded.error();
            return parent.error();
        }
        if (*parent == ItemIdentifier::rootContainer())
            return current;
        if (*parent == current)
            break;
        current = *parent;
    }
    return recorded.error();
}

Result<ItemIdentifier> Extension::parentAskedOf(const ItemIdentifier &folder) const
{
    const QString key = folder.rawValue();
    {
        std::unique_lock lock(m_parentsMutex);
        m_parentAnswered.wait(lock, [&] { return !m_parentsBeingAsked.contains(key); });
        const auto known = m_parentsAsked.constFind(key);
        if (known != m_parentsAsked.cend())
            return *known;
        m_parentsBeingAsked.insert(key);
    }
    const Result<common::KVTItem> found =
        m_connection.makeAPICall(common::KVTItemParameter(FerrowItemIdentifier(folder).id()), std::nullopt, true);
    {
        std::lock_guard lock(m_parentsMutex);
        m_parentsBeingAsked.remove(key);
        // A failure is not kept: the next walk asks again.
        if (found)
            m_parentsAsked.insert(key, found->entry().parentIdentifier);
    }
    m_parentAnswered.notify_all();
    if (!found)
        return found.error();
    return found->entry().parentIdentifier;
}

Result<common::VolumeRole> Extension::lookupItem(const QString &identifier)
{
    const Result<ItemIdentifier> folder = volumeFolderOf(ItemIdentifier(identifier));
    if (!folder)
        return folder.error();

    FerrowItemPtr candidate;
    if (!VolumeStore::shared().isEmpty())
        candidate = VolumeStore::shared().item(*folder);
    if (!candidate) {
        const Result<common::KVTItem> found = m_connection.makeAPICall(common::KVTItemParameter(identifier), std::nullopt, true);
        if (!found)
            return found.error();
        candidate = FerrowItem::make(found->entry());
    }
    if (candidate->entry().volumeRole)
        return *candidate->entry().volumeRole;
    // What lies below the user's own folder names no role of its own: the folder right below
    // the root gives it, as it gives a listing's items theirs. Asked of the service, so that no
    // change waits for a root listing to have filled the store.
    const Result<std::optional<common::VolumeRole>> inherited = VolumeStore::fetchedRole(m_connection, *folder);
    if (!inherited)
        return inherited.error();
    if (*inherited)
        return **inherited;
    const Error error = common::EntryError::missingVolumeRole();
    LOG_ERROR(m_logger(QStringLiteral("%1: %2").arg(error.localizedDescription(), identifier)));
    return error;
}

} // namespace ferrow::provider
