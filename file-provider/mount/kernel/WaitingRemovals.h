#pragma once

// The removals of stored items the mount made while the service could not be asked, which wait
// to be made there (their entries are in the store of waiting uploads). Private to the mount
// library.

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

// The mount's removals that wait, in the order they were made, one made at a time: the items
// they name are shown nowhere meanwhile, and what waits for a folder's removals (an upload of a
// new file that may take a removed item's name) runs once none waits there. Thread-safe; no
// callback runs under its lock.
class WaitingRemovals
{
public:
    struct Removal
    {
        WaitingUploads::Entry entry;
        fileprovider::ItemPtr item; // the item as the mount last knew it; none when taken up at the start
    };

    void add(Removal removal)
    {
        std::lock_guard lock(m_mutex);
        m_hidden.insert(fileprovider::ItemIdentifier(removal.entry.item));
        m_anyHidden = true;
        const auto at = std::upper_bound(m_waiting.begin(), m_waiting.end(), removal.entry.order,
                                         [](quint64 order, const Removal &other) { return order < other.entry.order; });
        m_waiting.insert(at, std::move(removal));
    }

    // Whether the item's removal waits: it is shown nowhere. (Asked for each item of every
    // listing: without the lock while none waits.)
    bool hides(const fileprovider::ItemIdentifier &item) const
    {
        if (!m_anyHidden)
            return false;
        std::lock_guard lock(m_mutex);
        return m_hidden.contains(item);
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
        const fileprovider::ItemIdentifier folder(found->entry.parent);
        m_hidden.remove(fileprovider::ItemIdentifier(found->entry.item));
        m_anyHidden = !m_hidden.isEmpty();
        m_waiting.erase(found);
        std::vector<std::function<void()>> then;
        if (!waitsIn(folder)) {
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
        m_anyHidden = false;
        std::vector<std::function<void()>> then;
        for (auto it = m_after.begin(); it != m_after.end(); it = m_after.erase(it))
            then.push_back(std::move(it.value()));
        return then;
    }

private:
    bool waitsIn(const fileprovider::ItemIdentifier &folder) const
    {
        return std::any_of(m_waiting.begin(), m_waiting.end(), [&folder](const Removal &r) { return fileprovider::ItemIdentifier(r.entry.parent) == folder; });
    }

    mutable std::mutex m_mutex;
    std::vector<Removal> m_waiting; // by their order
    QSet<fileprovider::ItemIdentifier> m_hidden;
    std::atomic<bool> m_anyHidden{false};
    QMultiHash<fileprovider::ItemIdentifier, std::function<void()>> m_after;
    bool m_making = false;
};

} // namespace ferrow::provider::mount
