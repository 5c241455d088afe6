#include "DomainHost.h"

#include "fileprovider/FileProviderError.h"

#include <deque>
#include <mutex>

namespace ferrow::fileprovider {

namespace {

// One page of a listing, handed on to the next step.
class PageObserver : public EnumerationObserver
{
public:
    // The page's items, the next page (none: the end) or the error, and whether the next page
    // is expected to be the last.
    using Finished = std::function<void(std::vector<ItemPtr>, std::optional<Page>, std::optional<Error>, bool nextIsLast)>;

    PageObserver(std::optional<int> pageSize, Finished finished, std::function<void()> lastAsked = nullptr)
        : m_pageSize(pageSize)
        , m_finished(std::move(finished))
        , m_lastAsked(std::move(lastAsked))
    {
    }

    std::optional<int> suggestedPageSize() const override { return m_pageSize; }
    void didEnumerateItems(const std::vector<ItemPtr> &items) override
    {
        std::lock_guard lock(m_mutex);
        m_items.insert(m_items.end(), items.begin(), items.end());
    }
    void nextPageIsLast() override
    {
        std::lock_guard lock(m_mutex);
        m_nextIsLast = true;
    }
    void lastPageAsked() override
    {
        if (m_lastAsked)
            m_lastAsked();
    }
    void finishEnumeratingUpToPage(const std::optional<Page> &nextPage) override { finish(nextPage, std::nullopt); }
    void finishEnumeratingWithError(const Error &error) override { finish(std::nullopt, error); }

private:
    void finish(const std::optional<Page> &nextPage, const std::optional<Error> &error)
    {
        Finished finished;
        std::vector<ItemPtr> items;
        bool nextIsLast = false;
        {
            std::lock_guard lock(m_mutex);
            finished = std::exchange(m_finished, nullptr);
            items.swap(m_items);
            nextIsLast = m_nextIsLast;
        }
        if (finished)
            finished(std::move(items), nextPage, error, nextIsLast && nextPage && !error);
    }

    std::optional<int> m_pageSize;
    std::mutex m_mutex;
    std::vector<ItemPtr> m_items;
    bool m_nextIsLast = false;
    Finished m_finished;
    const std::function<void()> m_lastAsked;
};

class ChangesCollector : public ChangeObserver
{
public:
    using Finished = std::function<void(DomainHost::Changes, std::optional<Error>)>;
    using Told = std::function<void(DomainHost::Changes)>;

    // With `told`, each call's changes go to it as they come (none for a call without any), and
    // `finished` gets none.
    explicit ChangesCollector(Finished finished, Told told = nullptr)
        : m_finished(std::move(finished))
        , m_told(std::move(told))
    {
    }

    void didUpdateItems(const std::vector<ItemPtr> &items) override { take(&DomainHost::Changes::updated, items); }
    void didDeleteItemsWithIdentifiers(const std::vector<ItemIdentifier> &identifiers) override
    {
        take(&DomainHost::Changes::deleted, identifiers);
    }
    void didPassOverChangesOfItems(const std::vector<ItemIdentifier> &identifiers) override
    {
        take(&DomainHost::Changes::passedOver, identifiers);
    }
    void finishEnumeratingChangesUpToSyncAnchor(const SyncAnchor &anchor, bool) override
    {
        finish(anchor, std::nullopt);
    }
    void finishEnumeratingWithError(const Error &error) override { finish({}, error); }

private:
    // One call's changes of one kind: told on as they come, or gathered for the end.
    template <class List>
    void take(List DomainHost::Changes::*kind, const List &some)
    {
        if (m_told) {
            if (some.empty())
                return;
            DomainHost::Changes changes;
            changes.*kind = some;
            m_told(std::move(changes));
            return;
        }
        std::lock_guard lock(m_mutex);
        List &all = m_changes.*kind;
        all.insert(all.end(), some.begin(), some.end());
    }

    void finish(const SyncAnchor &anchor, const std::optional<Error> &error)
    {
        Finished finished;
        DomainHost::Changes changes;
        {
            std::lock_guard lock(m_mutex);
            finished = std::exchange(m_finished, nullptr);
            changes = std::move(m_changes);
        }
        changes.anchor = anchor;
        if (finished)
            finished(std::move(changes), error);
    }

    std::mutex m_mutex;
    DomainHost::Changes m_changes;
    Finished m_finished;
    const Told m_told;
};

Error hostError(int code, const QString &text)
{
    return Error(FileProviderError::Domain, code, {{Error::LocalizedDescriptionKey, text}});
}

} // namespace

Result<std::shared_ptr<DomainHost>> DomainHost::start(const Domain &domain, const ExtensionFactory &factory)
{
    const std::shared_ptr<Manager> manager = Manager::forDomain(domain);
    if (!manager)
        return hostError(Manager::DomainNotFound, QStringLiteral("The domain %1 is not registered.").arg(domain.identifier));
    if (manager->isDisconnected()) {
        return hostError(Manager::DomainUnusable, QStringLiteral("The domain %1 is disconnected (%2).")
                                                      .arg(domain.identifier, manager->disconnectionReason()));
    }
    Result<std::shared_ptr<ReplicatedExtension>> extension = factory(domain);
    if (!extension)
        return extension.error();
    return std::shared_ptr<DomainHost>(new DomainHost(domain, manager, std::move(extension).value()));
}

DomainHost::DomainHost(Domain domain, std::shared_ptr<Manager> manager, std::shared_ptr<ReplicatedExtension> extension)
    : m_domain(std::move(domain))
    , m_manager(std::move(manager))
    , m_extension(std::move(extension))
{
}

DomainHost::~DomainHost()
{
    invalidate();
}

void DomainHost::invalidate()
{
    if (!m_invalidated.exchange(true))
        m_extension->invalidate();
}

std::optional<Error> DomainHost::unusable() const
{
    if (m_invalidated)
        return hostError(Manager::DomainUnusable, QStringLiteral("The extension of %1 was dropped.").arg(m_domain.identifier));
    if (m_manager->isRemoved() || m_manager->isDisconnected())
        return hostError(Manager::DomainUnusable, QStringLiteral("The domain %1 is no longer connected.").arg(m_domain.identifier));
    return std::nullopt;
}

Result<std::shared_ptr<Enumerator>> DomainHost::enumerator(const ItemIdentifier &container) const
{
    if (auto error = unusable())
        return *std::move(error);
    return m_extension->enumerator(container, Request{});
}

std::shared_ptr<Progress> DomainHost::item(const ItemIdentifier &identifier, ItemCallback callback)
{
    if (const auto error = unusable()) {
        callback(nullptr, error);
        return Progress::make();
    }
    std::weak_ptr<Manager> manager = m_manager;
    return m_extension->item(identifier, Request{}, [manager, callback](const ItemPtr &item, const std::optional<Error> &error) {
        if (const auto records = manager.lock(); records && item)
            records->recordItems({item});
        callback(item, error);
    });
}

void DomainHost::list(const ItemIdentifier &container, std::optional<int> pageSize, ItemsCallback callback,
                      ItemsCallback pageDone, EndNearCallback endNear)
{
    Result<std::shared_ptr<Enumerator>> made = enumerator(container);
    if (!made) {
        callback({}, made.error());
        return;
    }
    // The next page is asked for before a page is handed on, so that the page's handling
    // (`pageDone`, the caller's work) runs while the next one is on its way. Pages are handed on
    // in order and one at a time: whoever finds none being handed on hands on those that came,
    // the listing's end last.
    struct Listing
    {
        std::shared_ptr<Enumerator> enumerator;
        std::function<void(const Page &)> next;
        std::mutex mutex;
        std::deque<std::vector<ItemPtr>> arrived;
        struct End
        {
            std::optional<Error> error;
            std::vector<ItemPtr> items; // those of a failed page, not handed on alone
        };
        std::optional<End> end;
        bool handing = false;
        int come = 0; // pages that came
        int asked = 0; // pages called for
        bool endNearTold = false;
        std::vector<ItemPtr> items; // only who hands on touches it
    };
    auto listing = std::make_shared<Listing>();
    listing->enumerator = made.value();
    std::weak_ptr<Manager> manager = m_manager;
    std::weak_ptr<Listing> weakListing = listing;
    const auto handOn = [callback, pageDone](const std::shared_ptr<Listing> &self) {
        for (;;) {
            std::vector<ItemPtr> page;
            std::optional<Listing::End> end;
            {
                std::lock_guard lock(self->mutex);
                if (!self->arrived.empty()) {
                    page = std::move(self->arrived.front());
                    self->arrived.pop_front();
                } else if (self->end) {
                    end = std::exchange(self->end, std::nullopt);
                } else {
                    self->handing = false;
                    return;
                }
            }
            if (end) {
                self->enumerator->invalidate();
                self->items.insert(self->items.end(), end->items.begin(), end->items.end());
                callback(std::exchange(self->items, {}), end->error);
                std::lock_guard lock(self->mutex);
                self->handing = false;
                return;
            }
            if (pageDone)
                pageDone(page, std::nullopt);
            self->items.insert(self->items.end(), page.begin(), page.end());
        }
    };
    // Tells `endNear` once: the hint from where the answer arrived, or the one with the page.
    const auto tellEndNear = [endNear](const std::shared_ptr<Listing> &self, int come) {
        if (!endNear)
            return;
        {
            std::lock_guard lock(self->mutex);
            if (std::exchange(self->endNearTold, true))
                return;
        }
        endNear(come);
    };
    listing->next = [weakListing, manager, pageSize, handOn, tellEndNear, endNear](const Page &page) {
        const auto self = weakListing.lock();
        if (!self)
            return;
        int index = 0;
        {
            std::lock_guard lock(self->mutex);
            index = ++self->asked;
        }
        // The page after this one, expected to be the last, went out and this one was answered
        // (the extension's hint, maybe from where the answer arrived): pages come in order, so
        // this page's number is the count that will have come.
        std::function<void()> lastAsked;
        if (endNear)
            lastAsked = [weakListing, tellEndNear, index] {
                if (const auto listing = weakListing.lock())
                    tellEndNear(listing, index);
            };
        // The observer holds the listing until its page is finished.
        auto observer = std::make_shared<PageObserver>(pageSize, [self, manager, handOn, tellEndNear](
                                                                     std::vector<ItemPtr> items, std::optional<Page> nextPage,
                                                                     std::optional<Error> error, bool nextIsLast) {
            if (const auto records = manager.lock())
                records->recordItems(items);
            const bool more = !error && nextPage;
            int come = 0;
            {
                std::lock_guard lock(self->mutex);
                come = ++self->come;
                if (error)
                    self->end.emplace(Listing::End{error, std::move(items)});
                else
                    self->arrived.push_back(std::move(items));
                if (!more && !error)
                    self->end.emplace(Listing::End{});
            }
            // Told before the next page is called for, so that the listing's end comes after.
            if (more && nextIsLast)
                tellEndNear(self, come);
            if (more)
                self->next(*nextPage);
            {
                std::lock_guard lock(self->mutex);
                if (std::exchange(self->handing, true))
                    return;
            }
            handOn(self);
        }, std::move(lastAsked));
        self->enumerator->enumerateItems(observer, page);
    };
    listing->next(InitialPage::sortedByName());
}

void DomainHost::currentSyncAnchor(const ItemIdentifier &container, AnchorCallback callback)
{
    Result<std::shared_ptr<Enumerator>> made = enumerator(container);
    if (!made) {
        callback(std::nullopt);
        return;
    }
    std::shared_ptr<Enumerator> enumerator = made.value();
    enumerator->currentSyncAnchor([enumerator, callback](const std::optional<SyncAnchor> &anchor) {
        enumerator->invalidate();
        callback(anchor);
    });
}

void DomainHost::changes(const ItemIdentifier &container, const SyncAnchor &anchor, ChangesCallback callback, ChangesToldCallback told)
{
    Result<std::shared_ptr<Enumerator>> made = enumerator(container);
    if (!made) {
        callback({}, made.error());
        return;
    }
    std::shared_ptr<Enumerator> enumerator = made.value();
    std::weak_ptr<Manager> manager = m_manager;
    const auto record = [manager](const Changes &changes) {
        if (const auto records = manager.lock()) {
            records->forgetItems(changes.deleted);
            records->recordItems(changes.updated);
        }
    };
    ChangesCollector::Told toldOne;
    if (told) {
        toldOne = [record, told](Changes changes) {
            record(changes);
            told(changes);
        };
    }
    auto collector = std::make_shared<ChangesCollector>(
        [enumerator, record, callback](Changes changes, std::optional<Error> error) {
            enumerator->invalidate();
            if (!error)
                record(changes);
            callback(changes, error);
        },
        std::move(toldOne));
    enumerator->enumerateChanges(collector, anchor);
}

// --- changes made by the user ---------------------------------------------------------------

std::shared_ptr<Progress> DomainHost::createItem(const ItemPtr &itemTemplate, ItemFields fields, const std::optional<QString> &contents,
                                                 ChangeCallback callback, CreateItemOptions options)
{
    if (const auto error = unusable()) {
        callback(nullptr, error);
        return Progress::make();
    }
    std::weak_ptr<Manager> manager = m_manager;
    return m_extension->createItem(itemTemplate, fields, contents, options, Request{},
                                   [manager, itemTemplate, callback](const ItemPtr &item, ItemFields, bool, const std::optional<Error> &error) {
                                       if (const auto records = manager.lock(); records && item && item != itemTemplate)
                                           records->recordItems({item});
                                       callback(item, error);
                                   });
}

std::shared_ptr<Progress> DomainHost::modifyItem(const ItemPtr &item, ItemFields changedFields, const std::optional<QString> &contents,
                                                 ChangeCallback callback, Request request)
{
    if (const auto error = unusable()) {
        callback(nullptr, error);
        return Progress::make();
    }
    struct Modification
    {
        std::shared_ptr<ReplicatedExtension> extension;
        std::weak_ptr<Manager> manager;
        ItemPtr item;
        std::optional<QString> contents;
        ChangeCallback callback;
        Request request;
        std::shared_ptr<Progress> progress = Progress::make(1);
        std::function<void(ItemFields)> send;
    };
    auto modification = std::make_shared<Modification>(Modification{m_extension, m_manager, item, contents, std::move(callback), std::move(request)});
    // Each call holds the modification until it is answered; the last answer ends the chain.
    modification->send = [weak = std::weak_ptr<Modification>(modification)](ItemFields fields) {
        const auto self = weak.lock();
        if (!self)
            return;
        const auto call = self->extension->modifyItem(
            self->item, self->item->itemVersion(), fields, fields & ItemField::Contents ? self->contents : std::nullopt, {}, self->request,
            [self, fields](const ItemPtr &answered, ItemFields pending, bool, const std::optional<Error> &error) {
                if (const auto records = self->manager.lock(); records && answered && !error)
                    records->recordItems({answered});
                const bool progressed = (pending & fields) != fields;
                if (error || !pending || !progressed || self->progress->isCancelled()) {
                    self->callback(answered, error);
                    self->send = nullptr;
                    return;
                }
                self->send(pending);
            });
        // The call that sends the contents is what the modification's progress counts.
        self->progress->addChild(call, fields & ItemField::Contents ? 1 : 0);
    };
    modification->send(changedFields);
    return modification->progress;
}

std::shared_ptr<Progress> DomainHost::deleteItem(const ItemIdentifier &identifier, DeletionCallback callback)
{
    if (const auto error = unusable()) {
        callback(error);
        return Progress::make();
    }
    std::weak_ptr<Manager> manager = m_manager;
    return m_extension->deleteItem(identifier, {}, {}, Request{}, [manager, identifier, callback](const std::optional<Error> &error) {
        if (const auto records = manager.lock(); records && !error)
            records->forgetItems({identifier});
        callback(error);
    });
}

} // namespace ferrow::fileprovider
