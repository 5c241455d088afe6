#pragma once

#include "fileprovider/Item.h"

#include "core/Error.h"

#include <QByteArray>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ferrow::fileprovider {

// Where a listing goes on: opaque bytes the extension hands out and gets back. The system starts
// every listing with one of the two initial pages.
using Page = QByteArray;
// A point in a container's history of changes: opaque bytes the extension hands out and gets
// back when the system asks for what changed since.
using SyncAnchor = QByteArray;

struct InitialPage
{
    static const Page &sortedByDate();
    static const Page &sortedByName();
    static bool isInitial(const Page &page) { return page == sortedByDate() || page == sortedByName(); }
};

// Receives one page of a listing. Exactly one of the finish calls ends the page.
class EnumerationObserver
{
public:
    virtual ~EnumerationObserver() = default;
    // How many items the system would like per page; none when it has no wish.
    virtual std::optional<int> suggestedPageSize() const { return std::nullopt; }
    virtual void didEnumerateItems(const std::vector<ItemPtr> &items) = 0;
    // Told before the page is finished when the next page is expected to end the listing (the
    // count of items that came with this page says it holds the last of them). Only a hint: the
    // container may change meanwhile.
    virtual void nextPageIsLast() {}
    // Told, from any thread and maybe before this page's items, when the request of the page
    // after this one went out and that page is expected to end the listing: every page up to
    // this one has been answered by then. Only a hint, like nextPageIsLast.
    virtual void lastPageAsked() {}
    // None: the listing is complete.
    virtual void finishEnumeratingUpToPage(const std::optional<Page> &nextPage) = 0;
    virtual void finishEnumeratingWithError(const Error &error) = 0;
};

// Receives the changes since an anchor. Exactly one of the finish calls ends them.
class ChangeObserver
{
public:
    virtual ~ChangeObserver() = default;
    virtual std::optional<int> suggestedBatchSize() const { return std::nullopt; }
    virtual void didUpdateItems(const std::vector<ItemPtr> &items) = 0;
    virtual void didDeleteItemsWithIdentifiers(const std::vector<ItemIdentifier> &identifiers) = 0;
    // Items whose changes the extension passes over (changes it takes to be where they belong
    // already), named without what became of them: each may have come, gone, been renamed or
    // moved. Who must know whether a container changed at all counts them as changes.
    virtual void didPassOverChangesOfItems(const std::vector<ItemIdentifier> &identifiers) { (void)identifiers; }
    virtual void finishEnumeratingChangesUpToSyncAnchor(const SyncAnchor &anchor, bool moreComing) = 0;
    virtual void finishEnumeratingWithError(const Error &error) = 0;
};

// Lists one container and follows its changes, for as long as the system keeps it.
class Enumerator
{
public:
    virtual ~Enumerator() = default;
    virtual void invalidate() = 0;
    virtual void enumerateItems(const std::shared_ptr<EnumerationObserver> &observer, const Page &page) = 0;
    // An enumerator that follows no changes answers "feature unsupported".
    virtual void enumerateChanges(const std::shared_ptr<ChangeObserver> &observer, const SyncAnchor &anchor);
    virtual void currentSyncAnchor(std::function<void(const std::optional<SyncAnchor> &)> completion);
};

} // namespace ferrow::fileprovider
