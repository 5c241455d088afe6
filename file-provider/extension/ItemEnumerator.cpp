#include "ItemEnumerator.h"

#include "common/APIParameters.h"
#include "common/FolderIdentifier.h"
#include "extension/FerrowItemCache.h"
#include "extension/VolumeStore.h"

#include "fileprovider/FileProviderError.h"
#include "fileprovider/Task.h"

#include "core/Log.h"

#include <QtEndian>

#include <algorithm>
#include <condition_variable>
#include <cstring>

namespace ferrow::provider {

using fileprovider::EnumerationObserver;
using fileprovider::ItemIdentifier;
using fileprovider::ItemPtr;
using fileprovider::Page;
using fileprovider::Result;
using fileprovider::Task;

std::shared_ptr<ItemEnumerator> ItemEnumerator::make(const ItemIdentifier &container, const fileprovider::Domain &domain,
                                                     const common::WebConnection &connection,
                                                     std::shared_ptr<const common::KVTUser> user)
{
    return std::shared_ptr<ItemEnumerator>(new ItemEnumerator(container, domain, connection, std::move(user)));
}

std::shared_ptr<WorkingSetEnumerator> WorkingSetEnumerator::make(const ItemIdentifier &container,
                                                                 const fileprovider::Domain &domain,
                                                                 const common::WebConnection &connection,
                                                                 std::shared_ptr<const common::KVTUser> user)
{
    return std::shared_ptr<WorkingSetEnumerator>(new WorkingSetEnumerator(container, domain, connection, std::move(user)));
}

ItemEnumerator::ItemEnumerator(const ItemIdentifier &container, const fileprovider::Domain &domain,
                               const common::WebConnection &connection, std::shared_ptr<const common::KVTUser> user)
    : m_enumeratedItemIdentifier(container)
    , m_connection(connection)
    , m_manager(fileprovider::Manager::forDomain(domain))
    , m_user(std::move(user))
{
    LOG_DEBUG(m_logger(QStringLiteral("🧩 Initialized enumerator %1").arg(container.rawValue())));
}

qint64 ItemEnumerator::page(const Page &page)
{
    if (fileprovider::InitialPage::isInitial(page))
        return 0;
    unsigned char bytes[8] = {};
    std::memcpy(bytes, page.constData(), size_t(std::min<qsizetype>(page.size(), 8)));
    return qFromLittleEndian<qint64>(bytes);
}

Page ItemEnumerator::pageForOffset(qint64 offset)
{
    const qint64 little = qToLittleEndian(offset);
    return Page(reinterpret_cast<const char *>(&little), sizeof little);
}

QString ItemEnumerator::systemIdentifierText() const
{
    return m_enumeratedItemIdentifier.systemIdentifier().rawValue();
}

void ItemEnumerator::invalidate()
{
    LOG_DEBUG(m_logger(QStringLiteral("🧩 Invalidated enumerator %1").arg(systemIdentifierText())));
    cancelAhead();
}

ItemEnumerator::~ItemEnumerator()
{
    cancelAhead();
}

struct ItemEnumerator::PageAhead
{
    qint64 offset = 0;
    qint64 limit = 0;
    std::shared_ptr<Task> task;
    std::mutex mutex;
    std::condition_variable arrived;
    std::optional<Result<common::LSPage>> answer;
};

void ItemEnumerator::askAhead(const QString &container, qint64 offset, qint64 limit) const
{
    auto ahead = std::make_shared<PageAhead>();
    ahead->offset = offset;
    ahead->limit = limit;
    const common::WebConnection connection = m_connection;
    std::lock_guard lock(m_aheadMutex);
    if (m_ahead)
        m_ahead->task->cancel();
    ahead->task = Task::run([ahead, connection, container] {
        Result<common::LSPage> answer = connection.makeAPICall(common::LSParameter(container, ahead->offset, ahead->limit), std::nullopt, true);
        {
            std::lock_guard arrivedLock(ahead->mutex);
            ahead->answer.emplace(std::move(answer));
        }
        ahead->arrived.notify_all();
    });
    m_ahead = std::move(ahead);
}

std::optional<Result<common::LSPage>> ItemEnumerator::takeAhead(qint64 offset, qint64 limit) const
{
    std::shared_ptr<PageAhead> ahead;
    {
        std::lock_guard lock(m_aheadMutex);
        ahead = std::exchange(m_ahead, nullptr);
    }
    if (!ahead)
        return std::nullopt;
    if (ahead->offset != offset || ahead->limit != limit) {
        ahead->task->cancel();
        return std::nullopt;
    }
    // The page is this call's now: cancelling the call cancels its request.
    fileprovider::CancellationHook hook;
    if (const std::shared_ptr<Task> task = Task::current())
        hook = task->onCancel([request = ahead->task] { request->cancel(); });
    std::unique_lock lock(ahead->mutex);
    ahead->arrived.wait(lock, [&ahead] { return ahead->answer.has_value(); });
    return std::move(*ahead->answer);
}

void ItemEnumerator::cancelAhead() const
{
    std::lock_guard lock(m_aheadMutex);
    if (m_ahead)
        m_ahead->task->cancel();
    m_ahead.reset();
}

void ItemEnumerator::enumerateItems(const std::shared_ptr<EnumerationObserver> &observer, const Page &page)
{
    LOG_DEBUG(m_logger(QStringLiteral("🧩 enumerateItems(for:startingAt:) @ %1").arg(systemIdentifierText())));
    Task::run([self = shared_from_this(), observer, page] {
        if (self->m_enumeratedItemIdentifier == FerrowItemIdentifier::root())
            self->enumerateRootItems(observer);
        else
            self->enumerateChildItems(observer, page);
    });
}

void ItemEnumerator::enumerateRootItems(const std::shared_ptr<EnumerationObserver> &observer) const
{
    LOG_DEBUG(m_logger(QStringLiteral("🧩 enumerateRootItems(for:startingAt:) @ %1").arg(systemIdentifierText())));
    VolumeStore &store = VolumeStore::shared();
    const auto fail = [this, &observer](const Error &error) {
        LOG_ERROR(m_logger(QStringLiteral("enumerateRootItems(for:startingAt:) %1").arg(error.localizedDescription())));
        observer->finishEnumeratingWithError(error);
    };
    {
        // One project request per process, also when root listings run at the same time.
        std::lock_guard fill(store.fillMutex());
        if (store.isEmpty()) {
            FerrowItemCache::shared().removeAllObjects();
            const Result<std::vector<common::KVTVolume>> volumes =
                m_connection.makeAPICall(common::MyVolumesParameter(), std::nullopt, true);
            if (!volumes) {
                fail(volumes.error());
                return;
            }
            std::vector<FerrowItemPtr> items;
            for (const common::KVTVolume &volume : *volumes)
                items.push_back(FerrowItem::make(volume.entry()));
            for (const FerrowItemPtr &item : items) {
                store.insert(item->itemIdentifier(), item);
                FerrowItemCache::shared().setObject(item, item->itemIdentifier().rawValue());
            }
        }
        // A partner has no folder of their own; anyone else does, also a user without a role.
        const ItemIdentifier myFolder = FerrowItemIdentifier::myFolder().systemIdentifier();
        if (m_user->role != QStringLiteral("partner") && !store.contains(myFolder)) {
            const Result<common::KVTItem> folder = m_connection.makeAPICall(common::MyFolderParameter(), std::nullopt, true);
            if (!folder) {
                fail(folder.error());
                return;
            }
            const FerrowItemPtr item = FerrowItem::make(folder->entry());
            store.insert(myFolder, item);
            FerrowItemCache::shared().setObject(item, myFolder.rawValue());
        }
    }
    std::vector<ItemPtr> items;
    for (const FerrowItemPtr &item : store.items())
        items.push_back(item);
    observer->didEnumerateItems(items);
    observer->finishEnumeratingUpToPage(std::nullopt);
}

Result<common::VolumeRole> ItemEnumerator::inheritedRole() const
{
    if (!m_manager)
        return fileprovider::FileProviderError::nonExistentItem(m_enumeratedItemIdentifier.systemIdentifier());
    const Result<ItemIdentifier> folder =
        common::folderIdentifierForFerrowVolume(*m_manager, m_enumeratedItemIdentifier.systemIdentifier());
    if (!folder)
        return folder.error();
    if (const FerrowItemPtr stored = VolumeStore::shared().item(*folder); stored && stored->entry().volumeRole) {
        LOG_DEBUG(m_logger(QStringLiteral("✅️ Apply role")));
        return *stored->entry().volumeRole;
    }
    LOG_ERROR(m_logger(QStringLiteral("👺 Can not apply role")));
    const Result<common::KVTItem> item =
        m_connection.makeAPICall(common::KVTItemParameter(FerrowItemIdentifier(*folder).id()), std::nullopt, true);
    if (!item)
        return item.error();
    if (item->myFolder == 1) {
        LOG_DEBUG(m_logger(QStringLiteral("✅️ Apply my folder role")));
        return common::VolumeRole::owner;
    }
    LOG_DEBUG(m_logger(QStringLiteral("✅️ Apply role")));
    return item->volumeRole.value_or(common::VolumeRole::none);
}

void ItemEnumerator::enumerateChildItems(const std::shared_ptr<EnumerationObserver> &observer, const Page &page) const
{
    LOG_DEBUG(m_logger(QStringLiteral("🧩 enumerateChildItems(for:startingAt:) @ %1").arg(systemIdentifierText())));
    const auto fail = [this, &observer](const Error &error) {
        LOG_ERROR(m_logger(QStringLiteral("enumerateChildItems(for:startingAt:) %1").arg(error.localizedDescription())));
        observer->finishEnumeratingWithError(error);
    };
    const qint64 offset = ItemEnumerator::page(page);
    const std::optional<int> suggested = observer->suggestedPageSize();
    LOG_DEBUG(m_logger(QStringLiteral("👺 enumerateChildItems(for:startingAt:) suggestedPageSize %1").arg(suggested.value_or(0))));
    // A suggestion of 0 (or less) would ask for the same page for ever; one beyond the maximum
    // would ask the service for more than it gives at once.
    const qint64 limit = suggested ? std::clamp<qint64>(*suggested, 1, MaximumPageSize) : DefaultPageSize;

    const Result<common::VolumeRole> role = inheritedRole();
    if (!role) {
        fail(role.error());
        return;
    }
    const QString container = m_enumeratedItemIdentifier.id();
    std::optional<Result<common::LSPage>> taken = takeAhead(offset, limit);
    const Result<common::LSPage> answer =
        taken ? std::move(*taken) : m_connection.makeAPICall(common::LSParameter(container, offset, limit), std::nullopt, true);
    if (!answer) {
        fail(answer.error());
        return;
    }
    const qint64 total = answer->totalCount;
    const bool more = offset < total && limit < total;
    // The system asks for the next page once it has this one; its request need not wait for that.
    if (more && !Task::currentIsCancelled())
        askAhead(container, offset + limit, limit);
    std::vector<FerrowItemPtr> made;
    made.reserve(answer->entries.size());
    for (const common::LSItem &child : answer->entries)
        made.push_back(FerrowItem::make(child.entry(container, *role)));
    observer->didEnumerateItems(std::vector<ItemPtr>(made.begin(), made.end()));

    LOG_DEBUG(m_logger(QStringLiteral("👺 enumerateChildItems(for:startingAt:) totalCount %1, offset %2").arg(total).arg(offset)));
    if (more)
        observer->finishEnumeratingUpToPage(pageForOffset(offset + limit));
    else
        observer->finishEnumeratingUpToPage(std::nullopt);

    for (const FerrowItemPtr &item : made)
        FerrowItemCache::shared().setObject(item, item->itemIdentifier().rawValue());
}

} // namespace ferrow::provider
