#include "mount/FolderListings.h"

#include "mount/FuseMountState.h"

#include <QSet>

namespace ferrow::provider::mount {

using fileprovider::ItemIdentifier;
using fileprovider::ItemPtr;

struct FolderListings::Flight
{
    ItemIdentifier folder;
    Clock::time_point started;
    std::vector<Answer> waiting;
};

class FolderListings::Listed : public std::enable_shared_from_this<Listed>
{
public:
    explicit Listed(std::vector<ItemPtr> items)
        : m_items(std::move(items))
    {
    }
    explicit Listed(Entries entries)
        : m_entries(std::move(entries))
        , m_named(true)
    {
    }

    // The entries by name; they never change once named, so they may be read without the lock.
    std::shared_ptr<const Entries> entries()
    {
        std::lock_guard lock(m_mutex);
        if (!m_named) {
            m_entries.reserve(qsizetype(m_items.size()));
            const std::vector<QString> names = entryNames(m_items);
            for (size_t index = 0; index < m_items.size(); ++index) {
                if (!names[index].isEmpty())
                    m_entries.insert(names[index], m_items[index]);
            }
            m_items = {};
            m_named = true;
        }
        return std::shared_ptr<const Entries>(shared_from_this(), &m_entries);
    }

private:
    std::mutex m_mutex;
    std::vector<ItemPtr> m_items;
    Entries m_entries;
    bool m_named = false;
};

FolderListings::FolderListings(std::chrono::milliseconds lifetime, size_t capacity)
    : m_lifetime(lifetime)
    , m_capacity(std::max<size_t>(capacity, 1))
{
}

void FolderListings::setLifetime(std::chrono::milliseconds lifetime)
{
    std::lock_guard lock(m_mutex);
    m_lifetime = lifetime;
}

std::shared_ptr<FolderListings::Flight> FolderListings::entries(const ItemIdentifier &folder, Clock::time_point now, Answer answer)
{
    std::unique_lock lock(m_mutex);
    const auto kept = m_kept.constFind(folder);
    if (kept != m_kept.cend()) {
        if (now - kept->listedAt <= m_lifetime) {
            const std::shared_ptr<Listed> listed = kept->listed;
            lock.unlock();
            answer(listed->entries(), std::nullopt);
            return nullptr;
        }
        m_kept.erase(kept);
    }
    const auto flight = m_flights.constFind(folder);
    if (flight != m_flights.cend()) {
        (*flight)->waiting.push_back(std::move(answer));
        return nullptr;
    }
    auto started = std::make_shared<Flight>(Flight{folder, now, {}});
    started->waiting.push_back(std::move(answer));
    m_flights.insert(folder, started);
    return started;
}

std::shared_ptr<FolderListings::Flight> FolderListings::start(const ItemIdentifier &folder, Clock::time_point started)
{
    auto flight = std::make_shared<Flight>(Flight{folder, started, {}});
    std::lock_guard lock(m_mutex);
    m_flights.insert(folder, flight);
    return flight;
}

void FolderListings::end(const std::shared_ptr<Flight> &flight, const std::vector<ItemPtr> &items, const std::optional<Error> &error)
{
    const auto listed = error ? nullptr : std::make_shared<Listed>(items);
    std::vector<Answer> waiting;
    {
        std::lock_guard lock(m_mutex);
        waiting.swap(flight->waiting);
        // Still registered: the folder did not change while it was listed.
        if (m_flights.remove(flight->folder, flight) > 0 && listed) {
            const auto kept = m_kept.constFind(flight->folder);
            if (kept == m_kept.cend() || kept->listedAt <= flight->started) {
                m_kept.insert(flight->folder, Kept{listed, flight->started});
                while (size_t(m_kept.size()) > m_capacity) {
                    const auto oldest = std::min_element(m_kept.cbegin(), m_kept.cend(), [](const Kept &a, const Kept &b) {
                        return a.listedAt < b.listedAt;
                    });
                    m_kept.erase(oldest);
                }
            }
        }
    }
    if (waiting.empty())
        return;
    const std::shared_ptr<const Entries> entries = listed ? listed->entries() : nullptr;
    for (const Answer &answer : waiting)
        answer(entries, error);
}

void FolderListings::forget(const std::vector<ItemIdentifier> &folders)
{
    std::lock_guard lock(m_mutex);
    for (const ItemIdentifier &folder : folders) {
        m_kept.remove(folder);
        m_flights.remove(folder);
    }
}

void FolderListings::stored(const ItemPtr &item)
{
    const ItemIdentifier folder = item->parentItemIdentifier();
    const QString name = item->filename();
    std::lock_guard lock(m_mutex);
    m_flights.remove(folder);
    const auto kept = m_kept.find(folder);
    if (kept == m_kept.end())
        return;
    const std::shared_ptr<const Entries> named = kept->listed->entries();
    const Entries &entries = *named;
    const ItemPtr shown = entries.value(name);
    // A name the listing shows already is another item's, or this one's: in place only for the
    // same item. A name it does not show is every other item's name and generated name too, so
    // the new item takes it and the others keep theirs.
    const bool inPlace = isEntryName(name)
        && (shown ? shown->itemIdentifier() == item->itemIdentifier()
                  : std::none_of(entries.cbegin(), entries.cend(),
                                 [&item](const ItemPtr &other) { return other->itemIdentifier() == item->itemIdentifier(); }));
    if (!inPlace) {
        m_kept.erase(kept);
        return;
    }
    Entries updated = entries;
    updated.insert(name, item);
    kept->listed = std::make_shared<Listed>(std::move(updated));
}

void FolderListings::forgetHolding(const std::vector<ItemIdentifier> &items)
{
    if (items.empty())
        return;
    const QSet<ItemIdentifier> wanted(items.begin(), items.end());
    std::lock_guard lock(m_mutex);
    // What a listing under way holds is not known before it ends.
    m_flights.clear();
    m_kept.removeIf([&wanted](const QHash<ItemIdentifier, Kept>::iterator &kept) {
        const std::shared_ptr<const Entries> entries = kept->listed->entries();
        return std::any_of(entries->cbegin(), entries->cend(), [&wanted](const ItemPtr &item) { return wanted.contains(item->itemIdentifier()); });
    });
}

} // namespace ferrow::provider::mount
