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

namespace {

// Whether a page at `offset` of `limit` children is followed by another, given the folder's count.
bool hasMore(qint64 offset, qint64 limit, qint64 total)
{
    return offset < total && limit < total;
}

} // namespace

struct ItemEnumerator::PageAhead
{
    QString container;
    qint64 offset = 0;
    qint64 limit = 0;
    qint64 total = 0; // as the page before gave it
    std::mutex mutex;
    std::condition_variable arrived;
    std::shared_ptr<common::WebConnection::Call> call;
    std::shared_ptr<Task> task; // waits for the answer and decodes it
    bool cancelled = false;
    bool answered = false;  // the service's answer is in (2xx), maybe not decoded yet
    bool claimed = false;   // the system called for this page
    bool nextAsked = false;
    bool lastAskedUntold = false; // the page after it is the last and went out before this answer
    std::optional<Result<common::LSPage>> answer;
    // Who called for this page, told when the page asked after it is expected to be the last.
    std::weak_ptr<fileprovider::EnumerationObserver> claimer;

    // Whether this call is the one to ask for the next page; with `mutex` held.
    bool takeNextAsk()
    {
        if (cancelled || !claimed || nextAsked || (answer && !*answer) || !hasMore(offset, limit, total))
            return false;
        nextAsked = true;
        return true;
    }

    void cancel()
    {
        std::shared_ptr<common::WebConnection::Call> request;
        std::shared_ptr<Task> waiting;
        {
            std::lock_guard lock(mutex);
            cancelled = true;
            request = call;
            waiting = task;
        }
        if (request)
            request->cancel();
        if (waiting)
            waiting->cancel();
    }
};

void ItemEnumerator::askAhead(const QString &container, qint64 offset, qint64 limit, qint64 total) const
{
    auto ahead = std::make_shared<PageAhead>();
    ahead->container = container;
    ahead->offset = offset;
    ahead->limit = limit;
    ahead->total = total;
    // Runs where the answer arrives (the session's network thread, or the task that sent the
    // request again after a refused token), so that a caller waiting for the last page to be
    // asked with every page before it answered hears of it at once. Holds the page weakly: it
    // must not keep a page nobody waits for.
    auto answered = [weakAhead = std::weak_ptr<PageAhead>(ahead)] {
        const auto ahead = weakAhead.lock();
        if (!ahead)
            return;
        std::shared_ptr<fileprovider::EnumerationObserver> claimer;
        {
            std::lock_guard answeredLock(ahead->mutex);
            ahead->answered = true;
            if (std::exchange(ahead->lastAskedUntold, false))
                claimer = ahead->claimer.lock();
        }
        if (claimer)
            claimer->lastPageAsked();
    };
    std::lock_guard lock(m_aheadMutex);
    if (m_ahead)
        m_ahead->cancel();
    // The request goes out now; a task of its own waits for the answer and decodes it, so that
    // the system's call finds it decoded when it comes later.
    auto call = m_connection.startAPICall(common::LSParameter(container, offset, limit), true, std::move(answered));
    auto task = Task::run([ahead, call] {
        Result<common::LSPage> answer = common::WebConnection::awaitDecoded<common::LSParameter>(*call);
        {
            std::lock_guard arrivedLock(ahead->mutex);
            ahead->answer.emplace(std::move(answer));
        }
        ahead->arrived.notify_all();
    });
    {
        std::lock_guard aheadLock(ahead->mutex);
        ahead->call = std::move(call);
        ahead->task = std::move(task);
    }
    m_ahead = std::move(ahead);
}

void ItemEnumerator::askAfter(const std::shared_ptr<PageAhead> &ahead) const
{
    const qint64 offset = ahead->offset + ahead->limit;
    askAhead(ahead->container, offset, ahead->limit, ahead->total);
    // Told once the last page's request is out and this page's answer is in (from the thread it
    // came in on, when it comes later): every page up to this one has been answered then, so
    // the caller need not wait for the decoding to act on it, and what it does then (such as
    // reading the changes) holds up neither request. The last page cannot end the listing
    // before: it is taken by the call for it, which comes after the call that made this one
    // returns.
    if (!hasMore(offset, ahead->limit, ahead->total)) {
        std::shared_ptr<fileprovider::EnumerationObserver> claimer;
        {
            std::lock_guard lock(ahead->mutex);
            if (ahead->answered)
                claimer = ahead->claimer.lock();
            else
                ahead->lastAskedUntold = true;
        }
        if (claimer)
            claimer->lastPageAsked();
    }
}

std::optional<ItemEnumerator::TakenPage> ItemEnumerator::takeAhead(qint64 offset, qint64 limit,
                                                                   const std::shared_ptr<fileprovider::EnumerationObserver> &observer) const
{
    std::shared_ptr<PageAhead> ahead;
    {
        std::lock_guard lock(m_aheadMutex);
        ahead = std::exchange(m_ahead, nullptr);
    }
    if (!ahead)
        return std::nullopt;
    if (ahead->offset != offset || ahead->limit != limit) {
        ahead->cancel();
        return std::nullopt;
    }
    // The page is this call's now: cancelling the call cancels its request.
    fileprovider::CancellationHook hook;
    if (const std::shared_ptr<Task> task = Task::current())
        hook = task->onCancel([ahead] { ahead->cancel(); });
    bool ask = false;
    {
        std::lock_guard lock(ahead->mutex);
        ahead->claimed = true;
        ahead->claimer = observer;
        ask = !Task::currentIsCancelled() && ahead->takeNextAsk();
    }
    if (ask)
        askAfter(ahead);
    std::unique_lock lock(ahead->mutex);
    ahead->arrived.wait(lock, [&ahead] { return ahead->answer.has_value(); });
    return TakenPage{std::move(*ahead->answer), ahead->nextAsked};
}

void ItemEnumerator::cancelAhead() const
{
    std::shared_ptr<PageAhead> ahead;
    {
        std::lock_guard lock(m_aheadMutex);
        ahead = std::exchange(m_ahead, nullptr);
    }
    if (ahead)
        ahead->cancel();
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
    bool usersOwn = false;
    const Result<std::optional<common::VolumeRole>> fetched = VolumeStore::fetchedRole(m_connection, *folder, &usersOwn);
    if (!fetched)
        return fetched.error();
    LOG_DEBUG(m_logger(usersOwn ? QStringLiteral("✅️ Apply my folder role") : QStringLiteral("✅️ Apply role")));
    return fetched->value_or(common::VolumeRole::none);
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
    std::optional<TakenPage> taken = takeAhead(offset, limit, observer);
    const bool nextAsked = taken && taken->nextAsked;
    const Result<common::LSPage> answer =
        taken ? std::move(taken->answer) : m_connection.makeAPICall(common::LSParameter(container, offset, limit), std::nullopt, true);
    if (!answer) {
        if (nextAsked)
            cancelAhead();
        fail(answer.error());
        return;
    }
    const qint64 total = answer->totalCount;
    const bool more = hasMore(offset, limit, total);
    // The system asks for the next page once it has this one; its request need not wait for that.
    // It went out with this page's answer when the count before said there would be one; when
    // the folder has shrunk since, it is no page of this listing.
    if (more && !nextAsked && !Task::currentIsCancelled())
        askAhead(container, offset + limit, limit, total);
    else if (!more && nextAsked)
        cancelAhead();
    std::vector<FerrowItemPtr> made;
    made.reserve(answer->entries.size());
    for (const common::LSItem &child : answer->entries)
        made.push_back(FerrowItem::make(child.entry(container, *role)));
    observer->didEnumerateItems(std::vector<ItemPtr>(made.begin(), made.end()));

    LOG_DEBUG(m_logger(QStringLiteral("👺 enumerateChildItems(for:startingAt:) totalCount %1, offset %2").arg(total).arg(offset)));
    if (more && !hasMore(offset + limit, limit, total))
        observer->nextPageIsLast();
    if (more)
        observer->finishEnumeratingUpToPage(pageForOffset(offset + limit));
    else
        observer->finishEnumeratingUpToPage(std::nullopt);

    for (const FerrowItemPtr &item : made)
        FerrowItemCache::shared().setObject(item, item->itemIdentifier().rawValue());
}

} // namespace ferrow::provider
