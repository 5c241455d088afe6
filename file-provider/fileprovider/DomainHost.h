#pragma once

#include "fileprovider/Domain.h"
#include "fileprovider/Manager.h"
#include "fileprovider/ReplicatedExtension.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ferrow::fileprovider {

// What the system does with one domain's extension for its host: it asks for items, lists
// containers page by page and follows their changes, and keeps its record of the items it was
// handed (the manager's) up to date, as the platform's own provider system would for a file
// manager. Callbacks run on the extension's threads.
class DomainHost : public std::enable_shared_from_this<DomainHost>
{
public:
    struct Changes
    {
        std::vector<ItemPtr> updated;
        std::vector<ItemIdentifier> deleted;
        // Items the extension passed over (ChangeObserver::didPassOverChangesOfItems): changed,
        // in a way not told.
        std::vector<ItemIdentifier> passedOver;
        SyncAnchor anchor;
    };
    using ItemsCallback = std::function<void(const std::vector<ItemPtr> &, const std::optional<Error> &)>;
    using ItemCallback = std::function<void(const ItemPtr &, const std::optional<Error> &)>;
    using AnchorCallback = std::function<void(const std::optional<SyncAnchor> &)>;
    using ChangesCallback = std::function<void(const Changes &, const std::optional<Error> &)>;

    // Starts the extension of a registered, connected domain; an error otherwise, or the
    // extension's own when it refuses the domain.
    static Result<std::shared_ptr<DomainHost>> start(const Domain &domain, const ExtensionFactory &factory);
    ~DomainHost();

    const Domain &domain() const { return m_domain; }
    std::shared_ptr<Manager> manager() const { return m_manager; }
    std::shared_ptr<ReplicatedExtension> extension() const { return m_extension; }

    std::shared_ptr<Progress> item(const ItemIdentifier &identifier, ItemCallback callback);
    // Every page of a container, from the first; `pageSize` is what the system suggests (none:
    // no suggestion). `pageDone` (optional) sees each page as it arrives, in order and one at a
    // time, while the next page is already asked for; `callback` comes after the last.
    // `endNear` (optional) is told, with the number of pages that came, once the page asked for
    // next is expected to be the last (the extension's hint): as the page that gave the hint
    // comes, before the next one is called for and before it is handed on; or earlier, from
    // the thread the page's answer arrived on, when the extension asked for the last page then
    // (the count is then that of the pages up to that one). Told once at most; from there it may
    // come as the listing ends (a page that then fails to decode).
    using EndNearCallback = std::function<void(int pagesCome)>;
    void list(const ItemIdentifier &container, std::optional<int> pageSize, ItemsCallback callback,
              ItemsCallback pageDone = nullptr, EndNearCallback endNear = nullptr);
    void currentSyncAnchor(const ItemIdentifier &container, AnchorCallback callback);
    // The changes since `anchor`, and the anchor they reach, in `callback`, with the manager's
    // record following them once they were all read. With `told` (optional), each call of the
    // extension's observer (a page of its changes) goes to it as it comes instead, once the
    // manager recorded it, and `callback` gets only the anchor: what is held then does not grow
    // with the changes (a feed of thousands after a burst of uploads). What was told stays told
    // when a later page fails.
    using ChangesToldCallback = std::function<void(const Changes &)>;
    void changes(const ItemIdentifier &container, const SyncAnchor &anchor, ChangesCallback callback, ChangesToldCallback told = nullptr);

    // Changes the user made in a file manager (the FUSE mount's writes), handed to the extension
    // as the system would; its record of the items follows the answers. A modification is sent
    // again with the fields the extension left pending until none is left or none got done;
    // `callback` sees the last answer. Cancelling the progress cancels the call in flight.
    using ChangeCallback = std::function<void(const ItemPtr &, const std::optional<Error> &)>;
    using DeletionCallback = std::function<void(const std::optional<Error> &)>;
    std::shared_ptr<Progress> createItem(const ItemPtr &itemTemplate, ItemFields fields, const std::optional<QString> &contents,
                                         ChangeCallback callback, CreateItemOptions options = {});
    // `request` goes with each call (new contents' contentsBasedOn).
    std::shared_ptr<Progress> modifyItem(const ItemPtr &item, ItemFields changedFields, const std::optional<QString> &contents,
                                         ChangeCallback callback, Request request = {});
    std::shared_ptr<Progress> deleteItem(const ItemIdentifier &identifier, DeletionCallback callback);

    // Tells the extension it is dropped; it is asked for nothing more.
    void invalidate();

private:
    DomainHost(Domain domain, std::shared_ptr<Manager> manager, std::shared_ptr<ReplicatedExtension> extension);
    std::optional<Error> unusable() const;
    // An enumerator of the container while the domain can be served.
    Result<std::shared_ptr<Enumerator>> enumerator(const ItemIdentifier &container) const;

    Domain m_domain;
    std::shared_ptr<Manager> m_manager;
    std::shared_ptr<ReplicatedExtension> m_extension;
    std::atomic<bool> m_invalidated{false};
};

} // namespace ferrow::fileprovider
