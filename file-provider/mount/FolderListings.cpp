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
            const std::shared_ptr<const Entries> entries = kept->entries;
            lock.unlock();
            answer(entries, std::nullopt);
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
    std::shared_ptr<Entries> entries;
    if (!error) {
        entries = std::make_shared<Entries>();
        entries->reserve(qsizetype(items.size()));
        const std::vector<QString> names = entryNames(items);
        for (size_t index = 0; index < items.size(); ++index) {
            if (!names[index].isEmpty())
                entries->insert(names[index], items[index]);
        }
    }
    std::vector<Answer> waiting;
    {
        std::lock_guard lock(m_mutex);
        waiting.swap(flight->waiting);
        // Still registered: the folder did not change while it was listed.
        if (m_flights.remove(flight->folder, flight) > 0 && entries) {
            const auto kept = m_kept.constFind(flight->folder);
            if (kept == m_kept.cend() || kept->listedAt <= flight->started) {
                m_kept.insert(flight->folder, Kept{entries, flight->started});
                while (size_t(m_kept.size()) > m_capacity) {
                    const auto oldest = std::min_element(m_kept.cbegin(), m_kept.cend(), [](const Kept &a, const Kept &b) {
                        return a.listedAt < b.listedAt;
                    });
                    m_kept.erase(oldest);
                }
            }
        }
    }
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
    const Entries &entries = *kept->entries;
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
    auto updated = std::make_shared<Entries>(entries);
    updated->insert(name, item);
    kept->entries = std::move(updated);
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
        const Entries &entries = *kept->entries;
        return std::any_of(entries.cbegin(), entries.cend(), [&wanted](const ItemPtr &item) { return wanted.contains(item->itemIdentifier()); });
    });
}

} // namespace ferrow::provider::mount
