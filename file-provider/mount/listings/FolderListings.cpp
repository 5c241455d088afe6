#include "mount/listings/FolderListings.h"

#include "mount/kernel/FuseMountState.h"

#include <QSet>

#include <atomic>

namespace ferrow::provider::mount {

using fileprovider::ItemIdentifier;
using fileprovider::ItemPtr;

struct FolderListings::Flight
{
    ItemIdentifier folder;
    Clock::time_point started;
    std::vector<Answer> waiting;
    // Since it started: the mount changed the folder, and what the poll found.
    bool touched = false;
    std::vector<Change> changes;
    // What its listings brought so far, less what went (gathered()).
    std::vector<ItemPtr> gathered;
};

namespace {

// Whether an item of the listing changed untold since it started: it may be gone or renamed, so
// the listing is not kept for lookups.
bool holdsUntold(const std::vector<FolderListings::Change> &changes, const std::vector<ItemPtr> &items)
{
    QSet<ItemIdentifier> untold;
    for (const FolderListings::Change &change : changes) {
        if (change.untold)
            untold.insert(change.identifier);
    }
    return !untold.isEmpty()
        && std::any_of(items.cbegin(), items.cend(), [&untold](const ItemPtr &item) { return untold.contains(item->itemIdentifier()); });
}

} // namespace

void FolderEntries::count(const ItemPtr &item, int by)
{
    const auto add = [by](auto &counts, const auto &key) {
        int &held = counts[key];
        held += by;
        if (held <= 0)
            counts.remove(key);
    };
    add(m_serviceNames, serviceName(item->filename()));
    add(m_identifiers, item->itemIdentifier());
}

void FolderEntries::insert(const QString &name, const ItemPtr &item)
{
    ItemPtr &shown = m_byName[name];
    if (shown)
        count(shown, -1);
    shown = item;
    count(item, 1);
}

class FolderListings::Listed : public std::enable_shared_from_this<Listed>
{
public:
    // `shownNames`: the names the mount showed the items under, asked for when they are named.
    Listed(std::vector<ItemPtr> items, std::function<ShownNames()> shownNames)
        : m_items(std::move(items))
        , m_shownNames(std::move(shownNames))
    {
    }
    explicit Listed(Entries entries)
        : m_entries(std::move(entries))
        , m_named(true)
    {
    }

    // The entries by name; they change only while nobody else holds them (put()), so they may
    // be read without the lock.
    std::shared_ptr<const Entries> entries()
    {
        std::lock_guard lock(m_mutex);
        if (!m_named) {
            m_entries.reserve(qsizetype(m_items.size()));
            const std::vector<QString> names = entryNames(m_items, m_shownNames ? m_shownNames() : ShownNames());
            for (size_t index = 0; index < m_items.size(); ++index) {
                if (!names[index].isEmpty())
                    m_entries.insert(names[index], m_items[index]);
            }
            m_items = {};
            m_shownNames = nullptr;
            m_named = true;
        }
        return std::shared_ptr<const Entries>(shared_from_this(), &m_entries);
    }
    // Shows `item` under `name`: only by the one holder of the listing, once named.
    void put(const QString &name, const ItemPtr &item)
    {
        std::lock_guard lock(m_mutex);
        m_entries.insert(name, item);
    }

private:
    std::mutex m_mutex;
    std::vector<ItemPtr> m_items;
    std::function<ShownNames()> m_shownNames;
    Entries m_entries;
    bool m_named = false;
};

FolderListings::FolderListings(std::chrono::milliseconds lifetime)
    : m_lifetime(lifetime)
{
}

void FolderListings::setLifetime(std::chrono::milliseconds lifetime)
{
    std::lock_guard lock(m_mutex);
    m_lifetime = lifetime;
}

void FolderListings::setShownNames(std::function<ShownNames(const ItemIdentifier &)> shownNames)
{
    std::lock_guard lock(m_mutex);
    m_shownNames = std::move(shownNames);
}

std::shared_ptr<FolderListings::Flight> FolderListings::entries(const ItemIdentifier &folder, Clock::time_point now, Answer answer)
{
    std::unique_lock lock(m_mutex);
    // One listed longer ago stays as what is known of the folder until a listing takes its place.
    const auto kept = m_kept.constFind(folder);
    if (kept != m_kept.cend() && kept->serves && now - kept->listedAt <= m_lifetime) {
        const std::shared_ptr<Listed> listed = kept->listed;
        lock.unlock();
        answer(listed->entries(), std::nullopt);
        return nullptr;
    }
    const auto flight = m_flights.constFind(folder);
    if (flight != m_flights.cend()) {
        (*flight)->waiting.push_back(std::move(answer));
        return nullptr;
    }
    auto started = std::make_shared<Flight>(Flight{folder, now, {}});
    started->waiting.push_back(std::move(answer));
    m_flights.insert(folder, started);
    m_running.push_back(started);
    return started;
}

std::shared_ptr<const FolderListings::Entries> FolderListings::known(const ItemIdentifier &folder)
{
    return lastListed(folder, false);
}

std::shared_ptr<const FolderListings::Entries> FolderListings::serving(const ItemIdentifier &folder)
{
    return lastListed(folder, true);
}

std::shared_ptr<const FolderListings::Entries> FolderListings::lastListed(const ItemIdentifier &folder, bool serving)
{
    std::shared_ptr<Listed> listed;
    {
        std::lock_guard lock(m_mutex);
        const auto kept = m_kept.constFind(folder);
        if (kept == m_kept.cend() || (serving && !kept->serves))
            return nullptr;
        listed = kept->listed;
    }
    return listed->entries();
}

std::shared_ptr<FolderListings::Flight> FolderListings::start(const ItemIdentifier &folder, Clock::time_point started)
{
    auto flight = std::make_shared<Flight>(Flight{folder, started, {}});
    std::lock_guard lock(m_mutex);
    m_flights.insert(folder, flight);
    m_running.push_back(flight);
    return flight;
}

bool FolderListings::whole(const std::shared_ptr<Flight> &flight, const std::vector<ItemPtr> &items)
{
    std::vector<Change> changes;
    {
        std::lock_guard lock(m_mutex);
        if (flight->touched)
            return false;
        changes = flight->changes;
    }
    if (changes.empty())
        return true;
    // The changed items as the listing shows them (none: not listed).
    QHash<ItemIdentifier, ItemPtr> listed;
    for (const Change &change : changes)
        listed.insert(change.identifier, nullptr);
    for (const ItemPtr &item : items) {
        const auto changed = listed.find(item->itemIdentifier());
        if (changed != listed.end())
            *changed = item;
    }
    const ItemIdentifier &folder = flight->folder;
    return std::none_of(changes.cbegin(), changes.cend(), [&](const Change &change) {
        const ItemPtr shown = listed.value(change.identifier);
        // Whatever became of it, only an item the listing holds, or one last seen here, can have
        // moved others onto a page read before; one that came moves them onto the next page,
        // read twice, which the caller sees.
        if (change.untold)
            return shown || change.wasIn == folder;
        if (!change.item) // gone from here, or maybe from here
            return shown || !change.wasIn || *change.wasIn == folder;
        if (change.item->parentItemIdentifier() == folder) // came, or renamed, unless listed as it is
            return !shown || shown->filename() != change.item->filename();
        return shown || change.wasIn == folder; // went elsewhere
    });
}

std::vector<ItemPtr> FolderListings::gathered(const std::shared_ptr<Flight> &flight, const std::vector<ItemPtr> &items,
                                              std::optional<Clock::time_point> restartAt)
{
    std::lock_guard lock(m_mutex);
    std::vector<ItemPtr> &gathered = flight->gathered;
    QHash<ItemIdentifier, size_t> at;
    at.reserve(qsizetype(gathered.size() + items.size()));
    for (size_t index = 0; index < gathered.size(); ++index)
        at.insert(gathered[index]->itemIdentifier(), index);
    const auto put = [&](const ItemPtr &item) {
        const auto found = at.constFind(item->itemIdentifier());
        if (found != at.cend()) {
            gathered[*found] = item;
        } else {
            at.insert(item->itemIdentifier(), gathered.size());
            gathered.push_back(item);
        }
    };
    for (const ItemPtr &item : items)
        put(item);
    // The poll's word is the newer: it came after the listing's pages.
    QSet<ItemIdentifier> gone;
    for (const Change &change : flight->changes) {
        if (change.untold)
            continue;
        if (change.item && change.item->parentItemIdentifier() == flight->folder) {
            gone.remove(change.identifier);
            put(change.item);
        } else {
            gone.insert(change.identifier);
        }
    }
    if (!gone.isEmpty())
        std::erase_if(gathered, [&gone](const ItemPtr &item) { return gone.contains(item->itemIdentifier()); });
    // Under the same lock: a change the poll records from here on is one the next listing's
    // gathering hears of.
    if (restartAt)
        restart(flight, *restartAt);
    return gathered;
}

void FolderListings::restart(const std::shared_ptr<Flight> &flight, Clock::time_point now)
{
    flight->started = now;
    flight->touched = false;
    flight->changes.clear();
    if (!m_flights.contains(flight->folder))
        m_flights.insert(flight->folder, flight);
}

FolderListings::Ended FolderListings::end(const std::shared_ptr<Flight> &flight, const std::vector<ItemPtr> &items,
                                          const std::optional<Error> &error, bool whole)
{
    Ended ended;
    std::shared_ptr<Listed> listed;
    if (!error) {
        std::function<ShownNames()> shownNames;
        {
            std::lock_guard lock(m_mutex);
            if (m_shownNames)
                shownNames = [names = m_shownNames, folder = flight->folder] { return names(folder); };
        }
        listed = std::make_shared<Listed>(items, std::move(shownNames));
    }
    std::vector<Answer> waiting;
    {
        std::lock_guard lock(m_mutex);
        waiting.swap(flight->waiting);
        std::erase(m_running, flight);
        // Still registered: the folder did not change while it was listed.
        if (m_flights.remove(flight->folder, flight) > 0 && listed && whole && !holdsUntold(flight->changes, items)) {
            const auto kept = m_kept.constFind(flight->folder);
            if (kept == m_kept.cend() || !kept->serves || kept->listedAt <= flight->started) {
                keep(flight->folder, Kept{listed, flight->started});
                ended.kept = true;
            }
        }
    }
    if (waiting.empty())
        return ended;
    const std::shared_ptr<const Entries> entries = listed ? listed->entries() : nullptr;
    for (const Answer &answer : waiting)
        answer(entries, error);
    ended.entries = entries;
    return ended;
}

void FolderListings::keep(const ItemIdentifier &folder, Kept kept)
{
    m_kept.insert(folder, std::move(kept));
}

void FolderListings::made(const ItemIdentifier &folder, Clock::time_point madeAt)
{
    auto listed = std::make_shared<Listed>(std::vector<ItemPtr>{}, nullptr);
    std::lock_guard lock(m_mutex);
    if (!m_kept.contains(folder) && !m_flights.contains(folder))
        keep(folder, Kept{std::move(listed), madeAt});
}

void FolderListings::touched(const ItemIdentifier &folder)
{
    for (const std::shared_ptr<Flight> &flight : m_running) {
        if (flight->folder == folder)
            flight->touched = true;
    }
    m_flights.remove(folder);
}

void FolderListings::forget(const std::vector<ItemIdentifier> &folders)
{
    std::lock_guard lock(m_mutex);
    for (const ItemIdentifier &folder : folders) {
        m_kept.remove(folder);
        touched(folder);
    }
}

void FolderListings::stored(const ItemPtr &item)
{
    const ItemIdentifier folder = item->parentItemIdentifier();
    const QString name = item->filename();
    std::lock_guard lock(m_mutex);
    touched(folder);
    const auto kept = m_kept.find(folder);
    if (kept == m_kept.end())
        return;
    bool inPlace = false;
    {
        const std::shared_ptr<const Entries> entries = kept->listed->entries();
        const ItemPtr shown = entries->value(name);
        // A name the listing shows already is another item's, or this one's: in place only for
        // the same item. A name it does not show is every other item's name and generated name
        // too, so the new item takes it and the others keep theirs.
        inPlace = isEntryName(name) && (shown ? shown->itemIdentifier() == item->itemIdentifier() : !entries->shows(item->itemIdentifier()));
    }
    if (!inPlace) {
        m_kept.erase(kept);
        return;
    }
    // Nobody can take the listing from m_kept while the lock is held: held here alone, it changes
    // in place (once every earlier holder is seen done with it); read elsewhere, a copy takes its
    // place, so that a folder's files stored one by one do not copy the whole listing each time.
    if (kept->listed.use_count() == 1) {
        std::atomic_thread_fence(std::memory_order_acquire);
        kept->listed->put(name, item);
        return;
    }
    Entries updated = *kept->listed->entries();
    updated.insert(name, item);
    kept->listed = std::make_shared<Listed>(std::move(updated));
}

void FolderListings::withdraw(const ItemIdentifier &folder, const ItemIdentifier &item)
{
    std::lock_guard lock(m_mutex);
    touched(folder);
    const auto kept = m_kept.find(folder);
    if (kept == m_kept.end())
        return;
    const std::shared_ptr<const Entries> entries = kept->listed->entries();
    if (!entries->shows(item))
        return;
    // The others keep the names they were shown under.
    Entries left;
    left.reserve(entries->byName().size());
    for (auto it = entries->byName().cbegin(); it != entries->byName().cend(); ++it) {
        if (it.value()->itemIdentifier() != item)
            left.insert(it.key(), it.value());
    }
    kept->listed = std::make_shared<Listed>(std::move(left));
}

void FolderListings::polled(const std::vector<Change> &changes)
{
    if (changes.empty())
        return;
    // The folders a change was told in, and those an untold one may have touched: the listing of
    // one of these serves no lookup from now on, but stays as what the mount last knew of the
    // folder (the feed names the user's own changes so, the mount's among them).
    QSet<ItemIdentifier> folders;
    QSet<ItemIdentifier> untoldFolders;
    // Gone, or changed untold, from a folder not known.
    QSet<ItemIdentifier> unplaced;
    QSet<ItemIdentifier> unplacedUntold;
    bool gone = false;
    for (const Change &change : changes) {
        QSet<ItemIdentifier> &touched = change.untold ? untoldFolders : folders;
        // The folder it is in now; a deleted folder's own listing.
        touched.insert(change.item ? change.item->parentItemIdentifier() : change.identifier);
        if (change.wasIn) {
            touched.insert(*change.wasIn);
        } else if (!change.item) {
            (change.untold ? unplacedUntold : unplaced).insert(change.identifier);
            gone = gone || !change.untold;
        }
    }
    std::lock_guard lock(m_mutex);
    for (const std::shared_ptr<Flight> &flight : m_running)
        flight->changes.insert(flight->changes.end(), changes.begin(), changes.end());
    for (const ItemIdentifier &folder : std::as_const(folders)) {
        m_kept.remove(folder);
        m_flights.remove(folder);
    }
    for (const ItemIdentifier &folder : std::as_const(untoldFolders)) {
        if (const auto kept = m_kept.find(folder); kept != m_kept.end())
            kept->serves = false;
        m_flights.remove(folder);
    }
    // What a listing under way holds is not known before it ends (one that holds an item changed
    // untold is not kept: end()).
    if (gone)
        m_flights.clear();
    if (unplaced.isEmpty() && unplacedUntold.isEmpty())
        return;
    const auto shows = [](const std::shared_ptr<const Entries> &entries, const QSet<ItemIdentifier> &items) {
        return std::any_of(items.cbegin(), items.cend(), [&entries](const ItemIdentifier &item) { return entries->shows(item); });
    };
    m_kept.removeIf([&](const QHash<ItemIdentifier, Kept>::iterator &kept) {
        const std::shared_ptr<const Entries> entries = kept->listed->entries();
        if (shows(entries, unplaced))
            return true;
        if (shows(entries, unplacedUntold))
            kept->serves = false;
        return false;
    });
}

} // namespace ferrow::provider::mount
