#pragma once

#include "common/Bundle.h"
#include "common/Records.h"
#include "common/WebConnection.h"
#include "extension/FerrowItem.h"
#include "extension/FerrowItemIdentifier.h"

#include "fileprovider/Domain.h"
#include "fileprovider/Enumeration.h"
#include "fileprovider/Manager.h"

#include <QDateTime>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace ferrow::provider {

// Lists one container for the system and tells what changed since an anchor. The root lists
// the user's projects and own folder (asked of the service once per process, then kept in the
// VolumeStore); any other folder lists its children page by page, each child with the role the
// project gives the user. Changes come from the service's activity feed and are the same for
// every container. Keeps no state between calls but one page asked ahead: each answer is the
// service's, the stores' and the call's.
//
// While one page of children is handed over, the next one (the page the system asks for next
// when it goes on listing) is already asked of the service, so that a listing waits for each
// page's answer only and not also for the handing over of the page before. The system's next
// call takes that answer; a call for another page (or invalidate(), or the enumerator's end)
// cancels it. Once the system called for the page asked ahead, the page after it is asked at once,
// when the count of children the page before gave says there is one, without waiting for the
// called page's answer: a distant service then answers two pages of a listing in the time of one.
// Should the decoded page say otherwise, that request is cancelled. At most two requests of a
// listing are in flight, the page called for and the one after it, and they go out in order.
//
// Pages are the 8 bytes of a signed 64-bit offset (little-endian); anchors the 8 bytes of a
// double of seconds since 1970 (little-endian), the time of the latest event passed on.
class ItemEnumerator : public fileprovider::Enumerator, public std::enable_shared_from_this<ItemEnumerator>
{
public:
    static std::shared_ptr<ItemEnumerator> make(const fileprovider::ItemIdentifier &container,
                                                const fileprovider::Domain &domain,
                                                const common::WebConnection &connection,
                                                std::shared_ptr<const common::KVTUser> user);

    // The most children one page asks for, and the page size without a suggestion.
    static constexpr qint64 MaximumPageSize = 1000;
    static constexpr qint64 DefaultPageSize = 200;

    // The offset a page stands for: 0 for the two initial pages, else the page's first (at most
    // 8) bytes as the low-order bytes of a signed 64-bit integer.
    static qint64 page(const fileprovider::Page &page);
    static fileprovider::Page pageForOffset(qint64 offset);
    // An anchor's time; an empty or unreadable anchor is 1970-01-01T00:00:00Z.
    static QDateTime anchorDate(const fileprovider::SyncAnchor &anchor);
    static fileprovider::SyncAnchor anchor(const QDateTime &date);

    struct ChangeBatch
    {
        std::vector<fileprovider::ItemIdentifier> deleted;
        std::vector<FerrowItemPtr> updated;
        // The items of the user's own changes through the suite's programs, which the system has
        // where they belong already when this machine made them; but the user's other machines
        // make them too, so they are named (without a request each) for whoever must know
        // whether anything changed.
        std::vector<fileprovider::ItemIdentifier> passedOver;
        fileprovider::SyncAnchor anchor;
    };
    // The changes of a non-empty list of events. A failed request for a trash entry or an item
    // fails the whole batch (the anchor must not move past a change that was not passed on),
    // except a 404, which says the item is gone: it is reported deleted.
    fileprovider::Result<ChangeBatch> analyzeChanges(const std::vector<common::KVTEvent> &events) const;

    const FerrowItemIdentifier &enumeratedItemIdentifier() const { return m_enumeratedItemIdentifier; }

    ~ItemEnumerator() override;

    void invalidate() override;
    void enumerateItems(const std::shared_ptr<fileprovider::EnumerationObserver> &observer,
                        const fileprovider::Page &page) override;
    void enumerateChanges(const std::shared_ptr<fileprovider::ChangeObserver> &observer,
                          const fileprovider::SyncAnchor &anchor) override;
    void currentSyncAnchor(std::function<void(const std::optional<fileprovider::SyncAnchor> &)> completion) override;

protected:
    ItemEnumerator(const fileprovider::ItemIdentifier &container, const fileprovider::Domain &domain,
                   const common::WebConnection &connection, std::shared_ptr<const common::KVTUser> user);

private:
    // The container's identifier as the system writes it, for log lines.
    QString systemIdentifierText() const;
    // Tells the observer a batch (deletions, updates, the items passed over) and has the item
    // cache follow it.
    void tell(fileprovider::ChangeObserver &observer, const ChangeBatch &batch) const;
    void enumerateRootItems(const std::shared_ptr<fileprovider::EnumerationObserver> &observer) const;
    void enumerateChildItems(const std::shared_ptr<fileprovider::EnumerationObserver> &observer,
                             const fileprovider::Page &page) const;
    fileprovider::Result<common::VolumeRole> inheritedRole() const;
    struct PageAhead;
    struct TakenPage
    {
        fileprovider::Result<common::LSPage> answer;
        bool nextAsked = false; // the page after it is on its way too
    };
    // Asks for the page at `offset` ahead of the system: its request goes out at once, and a task
    // of its own waits for the answer and decodes it; cancels any earlier one. `total` is the
    // count of children the page before gave.
    void askAhead(const QString &container, qint64 offset, qint64 limit, qint64 total) const;
    // Asks for the page after `ahead` once the system called for it.
    void askAfter(const std::shared_ptr<PageAhead> &ahead) const;
    // The answer of the page asked ahead when it is the one at `offset` (waiting for it if it is
    // still on its way, cancelled with the calling task); none otherwise. `observer` is told
    // when the page after it goes out and is expected to be the last.
    std::optional<TakenPage> takeAhead(qint64 offset, qint64 limit,
                                       const std::shared_ptr<fileprovider::EnumerationObserver> &observer) const;
    void cancelAhead() const;

    common::Logger m_logger{QStringLiteral("ItemEnumerator")};
    FerrowItemIdentifier m_enumeratedItemIdentifier;
    common::WebConnection m_connection;
    std::shared_ptr<fileprovider::Manager> m_manager;
    std::shared_ptr<const common::KVTUser> m_user;
    mutable std::mutex m_aheadMutex;
    mutable std::shared_ptr<PageAhead> m_ahead;
};

// The working set: listed, and changed, exactly like the root.
class WorkingSetEnumerator : public ItemEnumerator
{
public:
    static std::shared_ptr<WorkingSetEnumerator> make(const fileprovider::ItemIdentifier &container,
                                                      const fileprovider::Domain &domain,
                                                      const common::WebConnection &connection,
                                                      std::shared_ptr<const common::KVTUser> user);

private:
    using ItemEnumerator::ItemEnumerator;
};

} // namespace ferrow::provider
