#pragma once

#include "fileprovider/Item.h"

#include "core/Error.h"

#include <QHash>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace ferrow::provider::mount {

// The name the mount showed an item under, with the filename the item had then.
struct ShownName
{
    QString name;
    QString filename;
};
// The names the mount showed a folder's items under, by item.
using ShownNames = QHash<fileprovider::ItemIdentifier, ShownName>;

// A folder's items by the names the mount shows them under (entryNames), with what a new
// name's creation asks of them in one step however many items there are: whether an item holds
// a name as the service stores it (an item may be shown under another name than the one it
// stores), and whether the folder shows an item at all.
class FolderEntries
{
public:
    fileprovider::ItemPtr value(const QString &name) const { return m_byName.value(name); }
    // Every item by the name it is shown under, in no particular order.
    const QHash<QString, fileprovider::ItemPtr> &byName() const { return m_byName; }
    void reserve(qsizetype size) { m_byName.reserve(size); }

    // Whether an item of the folder has `name` (composed) as the service stores it.
    bool holdsServiceName(const QString &name) const { return m_serviceNames.contains(name); }
    bool shows(const fileprovider::ItemIdentifier &identifier) const { return m_identifiers.contains(identifier); }
    // Shows `item` under `name`, in place of whatever the name showed.
    void insert(const QString &name, const fileprovider::ItemPtr &item);

private:
    void count(const fileprovider::ItemPtr &item, int by);

    QHash<QString, fileprovider::ItemPtr> m_byName;
    QHash<QString, int> m_serviceNames; // how many items store each name
    QHash<fileprovider::ItemIdentifier, int> m_identifiers; // how many names show each item
};

// Whole listings of folders, kept for the lookups of their names, so that looking up every name
// of a folder (`ls -l`) does not list the whole folder for each one.
// A listing serves lookups while it is no older than `lifetime` (the time the kernel keeps entries
// and attributes, so that nothing answered is staler than what the kernel may already hold).
// After that it stays as what the mount last knew of the folder (known()), which answers while
// the service is out of reach, until a new listing or a change takes its place. Lookups of a folder that
// come while its listing is under way wait for that listing rather than start their own.
// A change of a folder (through the mount, or found by the poll) forgets its listing, or puts a
// stored file in place, and a listing under way at that moment answers those already waiting but
// is not kept. A listing under way also keeps what changed meanwhile, so that one of several
// pages can tell whether the folder changed between them (whole()). Thread-safe; no callback runs
// under its lock.
class FolderListings
{
public:
    using Clock = std::chrono::steady_clock;
    // A folder's items by the names the mount shows them under (entryNames).
    using Entries = FolderEntries;
    using Answer = std::function<void(const std::shared_ptr<const Entries> &, const std::optional<Error> &)>;
    // A listing of one folder under way.
    struct Flight;
    // A change the poll found: an item as it is now (none: deleted), and the folder the mount
    // last saw it in (none: not known). An `untold` change names the item only (one the feed
    // passes over, such as the user's own through the suite's programs, which may come from
    // another machine): it counts as a change of wherever the item may be, like a deletion, but
    // says nothing of whether the item is still there.
    struct Change
    {
        fileprovider::ItemIdentifier identifier;
        fileprovider::ItemPtr item;
        std::optional<fileprovider::ItemIdentifier> wasIn;
        bool untold = false;
    };

    explicit FolderListings(std::chrono::milliseconds lifetime);

    void setLifetime(std::chrono::milliseconds lifetime);
    // Where the names of a kept listing start from: the names the mount showed the folder's items
    // under, which they keep (EntryNamer). Set before the first listing.
    void setShownNames(std::function<ShownNames(const fileprovider::ItemIdentifier &folder)> shownNames);

    // Answers with the folder's entries: at once (on the caller's thread) from a fresh kept
    // listing, else once the folder's listing under way ends. Returns the listing the caller
    // must start (and end() once it ends) when none was under way; none otherwise.
    std::shared_ptr<Flight> entries(const fileprovider::ItemIdentifier &folder, Clock::time_point now, Answer answer);
    // The folder as the mount last listed it whole, however long ago, with what the mount stored
    // in it since; none when no whole listing of it is kept (never listed, or changed since in a
    // way the mount cannot put in place). For when the service cannot be asked.
    std::shared_ptr<const Entries> known(const fileprovider::ItemIdentifier &folder);
    // The same, only while it still serves lookups, however old: no change the poll found since
    // touched the folder, so it is the folder as the mount last heard of it. For a request of the
    // service that goes unanswered while the service is not known to be out.
    std::shared_ptr<const Entries> serving(const fileprovider::ItemIdentifier &folder);
    // A listing of the folder the caller starts itself (opendir's): kept once it ends whole,
    // and lookups that come meanwhile wait for it.
    std::shared_ptr<Flight> start(const fileprovider::ItemIdentifier &folder, Clock::time_point started);
    // Whether `items`, listed page after page and none of them twice, are the whole folder: the
    // mount did not change the folder meanwhile, and nothing the poll found since the listing
    // started can have moved items from one page to another (an item came, went or was renamed
    // in it; an item went whose folder is not known; an item listed, or last seen in it, changed
    // untold).
    bool whole(const std::shared_ptr<Flight> &flight, const std::vector<fileprovider::ItemPtr> &items);
    // The folder as far as its listings tell, for one that was not whole: every item any of its
    // listings so far brought (as last listed, in the order they first came) with `items`, the
    // listing just made, added, less the items the poll found gone from the folder since the
    // listing started (deleted, or moved elsewhere); an item the poll found in the folder is
    // there as the poll found it, and one of an untold change as its listings saw it. A file that
    // stayed all along is in it, since some listing saw
    // it, and an item the service says is gone is not. Kept for the folder's next listing; with
    // `restartAt`, the folder is listed again in the same step, so that no change the
    // poll records in between is lost.
    std::vector<fileprovider::ItemPtr> gathered(const std::shared_ptr<Flight> &flight, const std::vector<fileprovider::ItemPtr> &items,
                                                std::optional<Clock::time_point> restartAt = std::nullopt);
    // What became of a listing that ended: whether it is kept (it serves the lookups of its
    // folder from now on), and its entries when lookups waited for it (named for them).
    struct Ended
    {
        bool kept = false;
        std::shared_ptr<const Entries> entries;
    };
    // The listing ended: `items` are the folder unless `error`, and whole unless `whole` says
    // otherwise. Kept when whole and the folder did not change since it started (nor did one of
    // its items, untold); those waiting for it are answered.
    Ended end(const std::shared_ptr<Flight> &flight, const std::vector<fileprovider::ItemPtr> &items, const std::optional<Error> &error,
              bool whole = true);

    // The folders changed through the mount: their kept listings, and those under way, serve no
    // later lookup, and one under way lists again when it has several pages.
    void forget(const std::vector<fileprovider::ItemIdentifier> &folders);
    // An item stored through the mount (a new file, or new contents): its folder's kept listing
    // shows it from now on, put in place when its filename is the name the listing shows it under
    // (no other item of the folder has that name), else forgotten; a listing of the folder under
    // way is not kept.
    void stored(const fileprovider::ItemPtr &item);
    // An item of the folder removed through the mount while the service could not be asked,
    // whose removal waits to be made there: the folder's kept listing shows it no more (its name
    // is free for a new file), and a listing under way is not kept. (Listings made later leave it
    // out as long as the removal waits: FuseMount's listings do.)
    void withdraw(const fileprovider::ItemIdentifier &folder, const fileprovider::ItemIdentifier &item);
    // A folder made through the mount, which the service said it made just now: empty, as a
    // listing begun at `madeAt` would say, and kept as one (`tar -x` looks up every name it
    // makes in it), unless the folder was listed meanwhile.
    void made(const fileprovider::ItemIdentifier &folder, Clock::time_point madeAt);
    // Changes the poll found: the kept listings of the folders they touch are forgotten (all that
    // hold a deleted item whose folder is not known); those an untold change touches (or that
    // hold an untold item whose folder is not known) serve no lookup but stay known(). Listings
    // under way of those folders are not kept (none is, after a deletion from a folder not
    // known), and every listing under way keeps the changes for whole().
    void polled(const std::vector<Change> &changes);

private:
    // The folder is listed again: what changed so far is forgotten, and lookups wait for it
    // again. With m_mutex held.
    void restart(const std::shared_ptr<Flight> &flight, Clock::time_point now);
    // A whole listing; its names are worked out when a lookup first needs them, so that a listing
    // nothing looks up in (`ls` alone) costs no more than the items kept.
    class Listed;
    struct Kept
    {
        std::shared_ptr<Listed> listed;
        Clock::time_point listedAt;
        bool serves = true; // false: what the mount last knew of the folder, for no lookup online
    };
    // The kept listing of the folder (known(), or serving()).
    std::shared_ptr<const Entries> lastListed(const fileprovider::ItemIdentifier &folder, bool serving);
    // Marks the listings under way of the folder as changed by the mount, with m_mutex held.
    void touched(const fileprovider::ItemIdentifier &folder);
    // Keeps a whole listing of the folder, with m_mutex held.
    void keep(const fileprovider::ItemIdentifier &folder, Kept kept);

    std::mutex m_mutex;
    std::chrono::milliseconds m_lifetime;
    std::function<ShownNames(const fileprovider::ItemIdentifier &)> m_shownNames;
    QHash<fileprovider::ItemIdentifier, Kept> m_kept;
    // The listings lookups wait for, one a folder at most.
    QMultiHash<fileprovider::ItemIdentifier, std::shared_ptr<Flight>> m_flights;
    // Every listing under way, also one a change took out of m_flights.
    std::vector<std::shared_ptr<Flight>> m_running;
};

} // namespace ferrow::provider::mount
