#pragma once

// The removals, renames and moves of stored items the mount made while the service could not be
// asked, which wait to be made there (their entries are in the store of waiting uploads). Private
// to the mount library.

#include "extension/FerrowItem.h"
#include "fileprovider/Item.h"
#include "mount/store/WaitingUploads.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace ferrow::provider::mount {

// An item of the service where a move that waits took it.
class MovedItem : public fileprovider::Item
{
public:
    MovedItem(fileprovider::ItemPtr item, fileprovider::ItemIdentifier parent, QString name)
        : m_item(std::move(item))
        , m_parent(std::move(parent))
        , m_name(std::move(name))
    {
    }
    fileprovider::ItemIdentifier itemIdentifier() const override { return m_item->itemIdentifier(); }
    fileprovider::ItemIdentifier parentItemIdentifier() const override { return m_parent; }
    QString filename() const override { return m_name; }
    fileprovider::ContentType contentType() const override { return m_item->contentType(); }
    fileprovider::ItemVersion itemVersion() const override { return m_item->itemVersion(); }
    fileprovider::ItemCapabilities capabilities() const override { return m_item->capabilities(); }
    std::optional<qint64> documentSize() const override { return m_item->documentSize(); }
    std::optional<QDateTime> contentModificationDate() const override { return m_item->contentModificationDate(); }

    // `item` in `parent` under `name`: an item of the service stays one (its entry moved), so that
    // what is known of its contents (MountRecord::versionOf) goes with it.
    static fileprovider::ItemPtr make(const fileprovider::ItemPtr &item, const fileprovider::ItemIdentifier &parent, const QString &name)
    {
        if (const auto stored = std::dynamic_pointer_cast<const FerrowItem>(item)) {
            common::Entry entry = stored->entry();
            entry.parentIdentifier = parent;
            entry.filename = name;
            return FerrowItem::make(std::move(entry));
        }
        return std::make_shared<MovedItem>(item, parent, name);
    }

private:
    fileprovider::ItemPtr m_item;
    fileprovider::ItemIdentifier m_parent;
    QString m_name;
};

// The mount's removals and moves that wait, in the order they were made, one made at a time: the
// items removed are shown nowhere meanwhile, those moved only where they went, and what waits for
// a folder's changes (an upload of a new file that may take a removed or moved item's name) runs
// once none waits there (for a move: in the folder it left or the one it went to). Thread-safe; no
// callback runs under its lock.
class WaitingRemovals
{
public:
    struct Removal
    {
        WaitingUploads::Entry entry;
        // The item as the mount last knew it (for a move: as it shows it, where it went); none
        // when taken up at the start.
        fileprovider::ItemPtr item;
    };

    void add(Removal removal)
    {
        std::lock_guard lock(m_mutex);
        const auto at = std::upper_bound(m_waiting.begin(), m_waiting.end(), removal.entry.order,
                                         [](quint64 order, const Removal &other) { return order < other.entry.order; });
        m_waiting.insert(at, std::move(removal));
        shownAgain();
    }

    // Whether the item's removal or move waits: the service's listings show it where it was
    // (moved: movedInto() shows it where it went, removed: nowhere). (Asked for each item of every
    // listing: without the lock while none waits.)
    bool hides(const fileprovider::ItemIdentifier &item) const
    {
        if (!m_anyHidden)
            return false;
        std::lock_guard lock(m_mutex);
        return m_hidden.contains(item);
    }
    // `item` as the service gives it (a lookup's, a fetch's, the poll's), as the mount shows it:
    // where a move of it that waits took it.
    fileprovider::ItemPtr shownAs(const fileprovider::ItemPtr &item) const
    {
        if (!m_anyHidden || !item)
            return item;
        std::lock_guard lock(m_mutex);
        const auto moved = m_moved.find(item->itemIdentifier());
        if (moved == m_moved.end())
            return item;
        return MovedItem::make(item, moved.value()->parentItemIdentifier(), moved.value()->filename());
    }
    // The items moved into `folder` whose moves wait, as the mount shows them there (each where
    // its last move that waits took it; none for one taken up at the start, shown there once
    // moved).
    std::vector<fileprovider::ItemPtr> movedInto(const fileprovider::ItemIdentifier &folder) const
    {
        std::vector<fileprovider::ItemPtr> items;
        if (!m_anyHidden)
            return items;
        std::lock_guard lock(m_mutex);
        for (const fileprovider::ItemPtr &item : m_moved)
            if (item->parentItemIdentifier() == folder)
                items.push_back(item);
        return items;
    }
    bool empty() const
    {
        std::lock_guard lock(m_mutex);
        return m_waiting.empty();
    }

    // Runs `then` once no removal waits in `folder`: false, with nothing kept, when none waits
    // there now.
    bool after(const fileprovider::ItemIdentifier &folder, std::function<void()> then)
    {
        std::lock_guard lock(m_mutex);
        if (!waitsIn(folder))
            return false;
        m_after.insert(folder, std::move(then));
        return true;
    }

    // The first removal of `account` that waits, unless one is being made: it is being made from
    // now on. (Another account's wait for it to sign in again.)
    std::optional<Removal> next(const QString &account)
    {
        std::lock_guard lock(m_mutex);
        if (m_making || account.isEmpty())
            return std::nullopt;
        const auto found = std::find_if(m_waiting.begin(), m_waiting.end(), [&account](const Removal &r) { return r.entry.account == account; });
        if (found == m_waiting.end())
            return std::nullopt;
        m_making = true;
        return *found;
    }
    // The removal being made waits on (the service could not be asked).
    void again()
    {
        std::lock_guard lock(m_mutex);
        m_making = false;
    }
    // The removal being made is over (made, or not to be made): what waited for its folder's
    // removals to end, when none is left there.
    std::vector<std::function<void()>> over(const QString &file)
    {
        std::lock_guard lock(m_mutex);
        m_making = false;
        const auto found = std::find_if(m_waiting.begin(), m_waiting.end(), [&file](const Removal &r) { return r.entry.file == file; });
        if (found == m_waiting.end())
            return {};
        std::vector<fileprovider::ItemIdentifier> folders{fileprovider::ItemIdentifier(found->entry.parent)};
        if (found->entry.move)
            folders.emplace_back(found->entry.toParent);
        m_waiting.erase(found);
        shownAgain();
        std::vector<std::function<void()>> then;
        for (const fileprovider::ItemIdentifier &folder : folders) {
            if (waitsIn(folder))
                continue;
            for (auto it = m_after.find(folder); it != m_after.end() && it.key() == folder; it = m_after.erase(it))
                then.push_back(std::move(it.value()));
        }
        return then;
    }
    // The mount stops: nothing more is made, what waits stays in the store. Answers what waited
    // for removals, which goes on now (to the stop's outcome).
    std::vector<std::function<void()>> clear()
    {
        std::lock_guard lock(m_mutex);
        m_waiting.clear();
        m_hidden.clear();
        m_moved.clear();
        m_anyHidden = false;
        std::vector<std::function<void()>> then;
        for (auto it = m_after.begin(); it != m_after.end(); it = m_after.erase(it))
            then.push_back(std::move(it.value()));
        return then;
    }

private:
    bool waitsIn(const fileprovider::ItemIdentifier &folder) const
    {
        return std::any_of(m_waiting.begin(), m_waiting.end(), [&folder](const Removal &r) {
            return fileprovider::ItemIdentifier(r.entry.parent) == folder || (r.entry.move && fileprovider::ItemIdentifier(r.entry.toParent) == folder);
        });
    }
    // What the changes that wait hide and show, worked out again (a few wait at most), with
    // m_mutex held: each item as its last change left it.
    void shownAgain()
    {
        m_hidden.clear();
        m_moved.clear();
        for (const Removal &r : m_waiting) {
            const fileprovider::ItemIdentifier item(r.entry.item);
            m_hidden.insert(item);
            if (r.entry.move && r.item)
                m_moved.insert(item, r.item);
            else
                m_moved.remove(item);
        }
        m_anyHidden = !m_hidden.isEmpty();
    }

    mutable std::mutex m_mutex;
    std::vector<Removal> m_waiting; // by their order
    QSet<fileprovider::ItemIdentifier> m_hidden;
    QHash<fileprovider::ItemIdentifier, fileprovider::ItemPtr> m_moved; // by item, where it went
    std::atomic<bool> m_anyHidden{false};
    QMultiHash<fileprovider::ItemIdentifier, std::function<void()>> m_after;
    bool m_making = false;
};

} // namespace ferrow::provider::mount
