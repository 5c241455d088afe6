#include "mount/kernel/FuseMountState.h"

#include "mount/upload/WrittenFile.h"

#include "extension/Extension.h"
#include "extension/FerrowItemIdentifier.h"
#include "extension/MultipartUpload.h"

#include "common/APIParameters.h"
#include "common/SharedContainer.h"

#include "fileprovider/Task.h"

#include "core/Dispatch.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <future>
#include <unordered_map>
#include <unordered_set>
#include <vector>

FERROW_LOG_TAG("FuseMount");

namespace ferrow::provider {

using namespace mount;

namespace {

// How long a listing waits for its pictures' thumbnails at most.
constexpr std::chrono::milliseconds ThumbnailWait{1500};

// A folder's listing, handed out by opendir and read by readdir until releasedir. It fills as the
// provider's pages come, so that the kernel's first reads are answered while later pages are
// still on their way; a read past the entries there waits for more, or for the listing's end.
// An entry's offset is its position, and entries only ever follow, so a read may start anywhere.
class Listing
{
public:
    struct Entry
    {
        QByteArray name; // UTF-8, as the kernel takes it
        fuse_ino_t ino;
        bool folder;
    };

    explicit Listing(fuse_ino_t ino)
        : m_entries{{".", ino, true}, {"..", ino, true}} // the kernel knows the parent itself
    {
    }

    // A read of the kernel's: answered now when there are entries from `offset` on or the listing
    // has ended, else once more come.
    void read(fuse_req_t req, size_t size, off_t offset)
    {
        std::unique_lock lock(m_mutex);
        m_waiting.push_back({req, size, size_t(std::max<off_t>(offset, 0))});
        answerReady(lock);
    }

    // Entries that came; the reads waiting for them are answered.
    void add(std::vector<Entry> entries)
    {
        if (entries.empty())
            return;
        std::unique_lock lock(m_mutex);
        m_entries.insert(m_entries.end(), std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
        answerReady(lock);
    }

    // The listing is whole, or failed with `error` after the entries there: a read past them
    // answers its errno.
    void end(const std::optional<Error> &error)
    {
        std::unique_lock lock(m_mutex);
        m_ended = true;
        m_error = error;
        answerReady(lock);
    }

private:
    struct Read
    {
        fuse_req_t req;
        size_t size;
        size_t from;
    };

    // Answers the reads that can be: those with entries from their offset on, and every read once
    // the listing has ended. Each buffer takes the entries from its offset on, as many as fit,
    // and goes once the lock is let go; a read past the end of a failed listing gets the error.
    void answerReady(std::unique_lock<std::mutex> &lock)
    {
        std::vector<Read> reads;
        std::erase_if(m_waiting, [this, &reads](const Read &read) {
            if (read.from >= m_entries.size() && !m_ended)
                return false;
            reads.push_back(read);
            return true;
        });
        std::vector<std::pair<Read, std::vector<char>>> answers;
        answers.reserve(reads.size());
        for (const Read &read : reads) {
            std::vector<char> buffer(read.size);
            size_t used = 0;
            for (size_t index = read.from; index < m_entries.size(); ++index) {
                const Entry &entry = m_entries[index];
                struct stat st;
                std::memset(&st, 0, sizeof st);
                st.st_ino = entry.ino;
                st.st_mode = entry.folder ? S_IFDIR : S_IFREG;
                const size_t needed = fuse_add_direntry(read.req, buffer.data() + used, read.size - used, entry.name.constData(), &st,
                                                        off_t(index + 1));
                if (needed > read.size - used)
                    break;
                used += needed;
            }
            buffer.resize(used);
            answers.emplace_back(read, std::move(buffer));
        }
        const std::optional<Error> error = m_error;
        lock.unlock();
        for (const auto &[read, buffer] : answers) {
            if (buffer.empty() && error)
                replyError(read.req, *error);
            else
                fuse_reply_buf(read.req, buffer.data(), buffer.size());
        }
    }

    std::mutex m_mutex;
    std::vector<Entry> m_entries;
    bool m_ended = false;
    std::optional<Error> m_error;
    std::vector<Read> m_waiting;
};

// The listing's entries as the pages of the folder come (the provider's threads, one page after
// the other). Until the first item whose name needs the whole folder (an earlier item has its
// name, or it keeps another: EntryNamer), each item is an entry under its own name at once; from
// that item on, the items wait for the whole folder. With the desktop's thumbnails to fill, every
// item waits: the file manager gets the listing once they are in the cache. An item is an entry
// once, however often the folder's pages bring it (they shift while the folder changes, and a
// folder that changed is listed again).
class ListingFiller
{
public:
    ListingFiller(std::shared_ptr<FuseMount::State> state, fuse_ino_t folder, const ItemIdentifier &identifier)
        : m_state(std::move(state))
        , m_folder(folder)
        , m_identifier(identifier)
        , m_holding(m_state->thumbnails != nullptr)
        , m_namer(m_state->nodes.shownNamesIn(identifier))
    {
    }

    // The entries of a page's items that can be shown now; `repeated` is set when the page
    // brought an item this listing of the folder brought before.
    std::vector<Listing::Entry> page(const std::vector<ItemPtr> &items, bool *repeated)
    {
        std::vector<ItemPtr> shown;
        std::vector<QString> names;
        shown.reserve(items.size());
        names.reserve(items.size());
        for (const ItemPtr &item : items) {
            int &listing = m_listed[item->itemIdentifier()];
            if (listing != 0) {
                // Shown or held already: brought twice by this listing, or by an earlier one too.
                if (listing == m_listing)
                    *repeated = true;
                listing = m_listing;
                continue;
            }
            listing = m_listing;
            if (!m_holding) {
                QString name = item->filename();
                if (!isEntryName(name))
                    continue;
                if (m_namer.takeOwnName(item, name)) {
                    shown.push_back(item);
                    names.push_back(std::move(name));
                    continue;
                }
                m_holding = true;
            }
            m_held.push_back(item);
        }
        return entries(shown, names);
    }

    // The folder is listed again: what the pages bring is no longer the whole folder.
    void restart()
    {
        ++m_listing;
        m_restarted = true;
    }

    // The entries of the items not shown yet, once the folder is whole: `items` is the folder.
    // Listed more than once, it is what the listings saw, less what went: an item held back that
    // went is left out, and one no page brought (the changes did) is shown too, each as `items`
    // has it.
    std::vector<Listing::Entry> end(const std::vector<ItemPtr> &items)
    {
        if (m_restarted)
            holdWhatIsLeft(items);
        // With the names given so far, every filename of the folder.
        std::unordered_set<QString> taken;
        taken.reserve(m_held.size());
        for (const ItemPtr &item : m_held)
            taken.insert(item->filename());
        m_namer.keepFor(m_held);
        std::vector<ItemPtr> shown;
        std::vector<QString> names;
        shown.reserve(m_held.size());
        names.reserve(m_held.size());
        // Thumbnails are named by the file's path: a file shown under another name than its own
        // has none.
        std::vector<ItemPtr> underTheirNames;
        for (const ItemPtr &item : std::exchange(m_held, {})) {
            QString name = m_namer.next(item, taken);
            if (name.isEmpty())
                continue;
            if (name == item->filename())
                underTheirNames.push_back(item);
            shown.push_back(item);
            names.push_back(std::move(name));
        }
        std::vector<Listing::Entry> made = entries(shown, names);
        for (Listing::Entry &waiting : waitingFiles())
            made.push_back(std::move(waiting));
        // The pictures' thumbnails in the desktop's cache before the file manager has the
        // listing, so that it does not read (download) the pictures to draw its own; a slow
        // service holds the listing up a moment at most.
        if (const auto thumbnails = m_state->thumbnails) {
            if (const auto path = m_state->nodes.pathOf(m_folder, m_state->folder))
                thumbnails->folderListed(*path, underTheirNames, ThumbnailWait);
        }
        return made;
    }

    // The entries of the folder as it was last listed whole (the service is out of reach), with
    // the new files that wait.
    std::vector<Listing::Entry> known(const FolderListings::Entries &folder)
    {
        std::vector<ItemPtr> shown;
        std::vector<QString> names;
        shown.reserve(size_t(folder.byName().size()));
        names.reserve(size_t(folder.byName().size()));
        for (auto entry = folder.byName().cbegin(); entry != folder.byName().cend(); ++entry) {
            names.push_back(entry.key());
            shown.push_back(entry.value());
        }
        std::vector<Listing::Entry> made = entries(shown, names);
        for (Listing::Entry &waiting : waitingFiles())
            made.push_back(std::move(waiting));
        return made;
    }

    // The item this listing gave an entry under `name`, if any.
    std::optional<ItemIdentifier> shownAt(const QString &name) const
    {
        const auto shown = m_names.find(name);
        return shown == m_names.end() ? std::nullopt : std::optional(shown->second);
    }

private:
    // Holds back, of the folder's `items`, those held back still there and those no page brought.
    void holdWhatIsLeft(const std::vector<ItemPtr> &items)
    {
        QSet<ItemIdentifier> held;
        held.reserve(qsizetype(m_held.size()));
        for (const ItemPtr &item : m_held)
            held.insert(item->itemIdentifier());
        m_held.clear();
        for (const ItemPtr &item : items) {
            const ItemIdentifier identifier = item->itemIdentifier();
            if (held.contains(identifier) || !m_listed.contains(identifier)) {
                m_held.push_back(item);
                m_listed.insert_or_assign(identifier, m_listing);
                held.remove(identifier);
            }
        }
    }

    // The new files of the folder whose upload waits behind their close, and the editors' backups
    // the mount keeps: the service has none of them yet, but a program that closed one finds it.
    std::vector<Listing::Entry> waitingFiles()
    {
        std::vector<std::pair<fuse_ino_t, Node>> named;
        std::vector<std::shared_ptr<WrittenFile>> files; // let go after the lock (PendingWrites)
        {
            std::lock_guard lock(m_state->nodes.mutex);
            for (const auto &[ino, weak] : m_state->written.files) {
                const auto node = m_state->nodes.byInode.find(ino);
                if (node == m_state->nodes.byInode.end() || !isProvisional(node->second.item)
                    || node->second.item->parentItemIdentifier() != m_identifier || m_names.contains(node->second.name))
                    continue;
                if (auto file = weak.lock()) {
                    named.emplace_back(ino, node->second);
                    files.push_back(std::move(file));
                }
            }
        }
        std::vector<Listing::Entry> made;
        for (size_t index = 0; index < files.size(); ++index) {
            const Node &node = named[index].second;
            if ((files[index]->isWaiting() || m_state->saves.keeps(named[index].first)) && m_names.emplace(node.name, node.identifier).second)
                made.push_back({node.name.toUtf8(), named[index].first, false});
        }
        return made;
    }

    // The entries of `items` shown under `names`: their inodes are made (or found) together.
    std::vector<Listing::Entry> entries(const std::vector<ItemPtr> &items, const std::vector<QString> &names)
    {
        for (size_t index = 0; index < items.size(); ++index)
            m_names.emplace(names[index], items[index]->itemIdentifier());
        std::vector<mount::Forgotten> left;
        const std::vector<fuse_ino_t> inodes = m_state->nodes.rememberShown(items, names, &left);
        m_state->tellKernel(std::move(left));
        std::vector<Listing::Entry> made;
        made.reserve(items.size());
        for (size_t index = 0; index < items.size(); ++index)
            made.push_back({names[index].toUtf8(), inodes[index], items[index]->contentType().isFolder()});
        return made;
    }

    std::shared_ptr<FuseMount::State> m_state;
    fuse_ino_t m_folder;
    ItemIdentifier m_identifier;
    std::unordered_map<QString, ItemIdentifier> m_names; // given to entries so far, with their items
    bool m_holding;
    EntryNamer m_namer;
    // The items shown or held, each with the last listing of the folder (1 the first) that
    // brought it. A standard table: a folder's thousands of items go in several times faster
    // than in a QHash.
    std::unordered_map<ItemIdentifier, int> m_listed;
    std::vector<ItemPtr> m_held;
    int m_listing = 1;
    bool m_restarted = false;
};

// A whole listing of `folder` that serves its lookups from now on (kept), against the names the
// mount gave the folder's items before: a name the listing gives another item, or none
// (`shownAt` tells which item it shows under a name), is no longer the name of the item that had
// it, which another client moved, renamed or removed unheard of. The kernel may still hold that
// name for the item, and a program would reach the item through it (an open, a write, its
// attributes) until its entry expires: the kernel forgets the name, so that it looks the name up
// again and meets what the mount knows there now, and a rename or removal through the entry it
// still holds meanwhile is answered ESTALE once (Nodes::left). The item goes by no name until a
// lookup or listing shows it again. The mount's own new files, which no listing holds, keep
// theirs.
void settleNames(FuseMount::State &state, const ItemIdentifier &folder, const std::function<std::optional<ItemIdentifier>(const QString &)> &shownAt)
{
    std::vector<mount::Forgotten> left;
    {
        std::lock_guard lock(state.nodes.mutex);
        for (auto &[ino, node] : state.nodes.byInode) {
            if (!node.item || node.name.isEmpty() || node.item->parentItemIdentifier() != folder || isProvisional(node.item))
                continue;
            if (shownAt(node.name) == node.identifier)
                continue;
            TLOG_DEBUG(QStringLiteral("%1 no longer goes by %2 in %3").arg(node.identifier.rawValue(), node.name, folder.rawValue()));
            state.nodes.leaveName(node, &left);
            node.name.clear();
        }
    }
    state.tellKernel(std::move(left));
}

// What opendir hands the kernel as the handle (fuse_file_info::fh) of a listing.
using ListingHandle = std::shared_ptr<Listing>;

const char *const IdentifierAttribute = "user.ferrow.id";
const char *const DecorationsAttribute = "user.ferrow.decorations";

// The item's extended attributes, as the kernel asks for them by name.
std::optional<QByteArray> attribute(const Node &node, const char *name)
{
    if (std::strcmp(name, IdentifierAttribute) == 0)
        return FerrowItemIdentifier(node.identifier).id().toUtf8();
    if (std::strcmp(name, DecorationsAttribute) == 0 && node.item && !node.item->decorations().isEmpty())
        return node.item->decorations().join(QLatin1Char(',')).toUtf8();
    return std::nullopt;
}

// A value, or its size when the caller asks for the size (0).
void replyValue(fuse_req_t req, const QByteArray &value, size_t size)
{
    if (size == 0)
        fuse_reply_xattr(req, size_t(value.size()));
    else if (size < size_t(value.size()))
        fuse_reply_err(req, ERANGE);
    else
        fuse_reply_buf(req, value.constData(), size_t(value.size()));
}

void onGetxattr(fuse_req_t req, fuse_ino_t ino, const char *name, size_t size)
{
    const auto node = stateOf(req).nodes.node(ino);
    if (!node) {
        // Gone, as the mount learnt: the kernel's entry of the name is stale (see onGetattr), and
        // a call by path looks the name up again.
        fuse_reply_err(req, ESTALE);
        return;
    }
    const auto value = attribute(*node, name);
    if (!value) {
        fuse_reply_err(req, ENODATA);
        return;
    }
    replyValue(req, *value, size);
}

void onListxattr(fuse_req_t req, fuse_ino_t ino, size_t size)
{
    const auto node = stateOf(req).nodes.node(ino);
    if (!node) {
        fuse_reply_err(req, ESTALE);
        return;
    }
    QByteArray names;
    for (const char *name : {IdentifierAttribute, DecorationsAttribute}) {
        if (attribute(*node, name)) {
            names += name;
            names += '\0';
        }
    }
    replyValue(req, names, size);
}

// The service keeps no extended attributes; ours are read-only.
void onSetxattr(fuse_req_t req, fuse_ino_t, const char *name, const char *, size_t, int)
{
    const bool ours = std::strcmp(name, IdentifierAttribute) == 0 || std::strcmp(name, DecorationsAttribute) == 0;
    fuse_reply_err(req, ours ? EPERM : ENOTSUP);
}

void onRemovexattr(fuse_req_t req, fuse_ino_t, const char *name)
{
    const bool ours = std::strcmp(name, IdentifierAttribute) == 0 || std::strcmp(name, DecorationsAttribute) == 0;
    fuse_reply_err(req, ours ? EPERM : ENOTSUP);
}

// How often a folder that changes between its pages is listed at most. It is then served as its
// listings saw it, less what the changes say went (FolderListings::gathered), and kept for no
// lookup.
constexpr int MostListings = 4;

using Items = std::vector<ItemPtr>;

// The items without those listed again (an item the folder's pages brought twice).
Items withoutRepeats(const Items &items)
{
    QSet<ItemIdentifier> seen;
    Items once;
    once.reserve(items.size());
    for (const ItemPtr &item : items) {
        const qsizetype count = seen.size();
        seen.insert(item->itemIdentifier());
        if (seen.size() != count)
            once.push_back(item);
    }
    return once;
}

// The items as the mount shows them: a new file still under its placeholder (this mount's
// upload, or another client's, between its completion and the rename to its own name) is not
// shown there. It shows under its own name once it has it; an item under another name would
// take the shown name of the file it is.
// Nor is an item whose removal, made while the service could not be asked, waits to be made; one
// whose move or rename made so waits shows only where it went (`withMoved`: the items moved into
// `folder` are added, to the first page of a listing and to the whole).
Items withoutPlaceholders(const FuseMount::State &state, const ItemIdentifier &folder, Items items, bool withMoved)
{
    std::erase_if(items, [&state](const ItemPtr &item) {
        return MultipartUpload::isPlaceholderName(item->filename()) || state.removals.hides(item->itemIdentifier());
    });
    if (withMoved) {
        const std::vector<ItemPtr> moved = state.removals.movedInto(folder);
        items.insert(items.end(), moved.begin(), moved.end());
    }
    return items;
}

// What the pages of one listing brought, seen as they come (one at a time, in order, and all
// before the listing's end), so that its end need not go through every item again.
struct Pages
{
    int count = 0;
    QSet<ItemIdentifier> seen; // when no `pageDone` tells
    bool repeated = false; // an item came twice
    bool lastEmpty = false; // the latest page brought no item
};

// The read of the changes a listing starts as its last page is asked for, so that the read's
// round trip overlaps that page's rather than following it. It stands for the read after the
// last page when the listing ends with the page expected: the one after the `after` pages that
// came before it went out, and empty. The pages that brought items had then all been answered
// before it went out, so it finds every change that could have shifted them.
struct EarlyPoll
{
    std::mutex mutex;
    int after = 0; // pages come when it started; 0: not started
    bool ended = false; // the listing ended: too late to start one
    std::optional<bool> read; // its answer, once in
    std::function<void(bool read)> then; // who waits for it
};

// Lists a folder whole: `pageDone` sees its pages as they come (and tells whether the page
// brought an item this listing brought before), and `done` gets its items (each once) and
// whether they are known whole. A folder of several pages may change between them, and
// its items then shift from one page to the next (read twice, or never): the changes are read
// as its last page is asked for (EarlyPoll), or after it, and when the folder changed meanwhile
// (FolderListings::whole) it is listed again (`restarted` is told first). What its listings saw is gathered meanwhile, less
// what the changes say went, so that one still not whole after the last listing leaves out no
// item that stayed.
void listWhole(const std::shared_ptr<FuseMount::State> &state, const ItemIdentifier &folder,
               const std::shared_ptr<FolderListings::Flight> &flight, std::function<bool(const Items &)> pageDone,
               std::function<void()> restarted, std::function<void(const Items &, const std::optional<Error> &, bool whole)> done,
               int listing = 1)
{
    const auto pages = std::make_shared<Pages>();
    const auto early = std::make_shared<EarlyPoll>();
    state->host->list(
        folder, std::nullopt,
        [state, folder, flight, pageDone, restarted, done, listing, pages, early](const Items &listed, const std::optional<Error> &error) {
            const Items items = withoutPlaceholders(*state, folder, listed, true);
            int startedAfter = 0;
            {
                std::lock_guard lock(early->mutex);
                early->ended = true;
                startedAfter = early->after;
            }
            if (error || pages->count <= 1) {
                done(pages->repeated ? withoutRepeats(items) : items, error, true);
                return;
            }
            auto checked = [state, folder, flight, pageDone, restarted, done, listing, pages, items](bool read) {
                if (read && !pages->repeated && state->listings.whole(flight, items)) {
                    done(items, std::nullopt, true);
                    return;
                }
                // Not whole, or not known to be: what the listings saw, less what went; listed
                // again from the same step when it may still come whole.
                const bool again = read && listing < MostListings;
                const Items gathered =
                    withoutPlaceholders(*state, folder, state->listings.gathered(flight, items, again ? std::optional(state->now()) : std::nullopt), true);
                if (!again) {
                    TLOG_WARN(QStringLiteral("%1 may have changed while it was listed %2 times: served as its listings saw it")
                                 .arg(folder.rawValue())
                                 .arg(listing));
                    done(gathered, std::nullopt, false);
                    return;
                }
                TLOG_INFO(QStringLiteral("%1 changed while it was listed: listed again").arg(folder.rawValue()));
                if (restarted)
                    restarted();
                listWhole(state, folder, flight, pageDone, restarted, done, listing + 1);
            };
            if (startedAfter == 0 || pages->count != startedAfter + 1 || !pages->lastEmpty) {
                state->pollAfter(std::move(checked));
                return;
            }
            std::optional<bool> read;
            {
                std::lock_guard lock(early->mutex);
                read = early->read;
                if (!read)
                    early->then = std::move(checked);
            }
            if (read)
                checked(*read);
        },
        [state, folder, pages, pageDone](const Items &page, const std::optional<Error> &) {
            ++pages->count;
            pages->lastEmpty = page.empty();
            const Items items = withoutPlaceholders(*state, folder, page, pages->count == 1);
            if (pageDone) {
                if (pageDone(items))
                    pages->repeated = true;
                return;
            }
            for (const ItemPtr &item : items) {
                const qsizetype count = pages->seen.size();
                pages->seen.insert(item->itemIdentifier());
                if (pages->seen.size() == count)
                    pages->repeated = true;
            }
        },
        [state, early](int pagesCome) {
            {
                std::lock_guard lock(early->mutex);
                if (early->ended || early->after != 0)
                    return;
                early->after = pagesCome;
            }
            state->pollAfter([early](bool read) {
                std::function<void(bool)> then;
                {
                    std::lock_guard lock(early->mutex);
                    early->read = read;
                    then = std::move(early->then);
                }
                if (then)
                    then(read);
            });
        });
}

} // namespace

void mount::folderEntries(const std::shared_ptr<FuseMount::State> &state, const ItemIdentifier &folder, FolderListings::Answer answer)
{
    // Out of reach: the folder as it was last listed whole, else a listing once the service
    // answers again, or the failure.
    if (state->offline()) {
        if (const auto known = state->listings.known(folder)) {
            state->probe();
            answer(known, std::nullopt);
            return;
        }
        state->whenReached([state, folder, answer = std::move(answer)](bool reached) {
            if (reached)
                folderEntries(state, folder, answer);
            else
                answer(nullptr, unreachable());
        });
        return;
    }
    // A listing that finds the service out of reach answers with the folder as last listed.
    const auto once = std::make_shared<AnsweredOnce>();
    FolderListings::Answer answering = [state, folder, once, answer](const std::shared_ptr<const FolderListings::Entries> &entries,
                                                                     const std::optional<Error> &error) {
        if (error && state->metFailure(*error)) {
            if (const auto known = state->listings.known(folder)) {
                if (once->claim())
                    answer(known, std::nullopt);
                return;
            }
        }
        if (once->claim())
            answer(entries, error);
    };
    // The mount stays while a lookup waits for its folder's listing.
    state->begin();
    state->whenAnchored([state, folder, answer = std::move(answering)]() mutable {
        const auto flight = state->listings.entries(folder, state->now(), std::move(answer));
        if (!flight) {
            state->end();
            return;
        }
        listWhole(state, folder, flight, nullptr, nullptr, [state, folder, flight](const Items &items, const std::optional<Error> &error, bool whole) {
            if (!error)
                state->reachedService();
            const FolderListings::Ended ended = state->listings.end(flight, items, error, whole);
            if (ended.kept && ended.entries) {
                settleNames(*state, folder, [&entries = *ended.entries](const QString &name) {
                    const ItemPtr item = entries.value(name);
                    return item ? std::optional(item->itemIdentifier()) : std::nullopt;
                });
            }
            state->end();
        });
    });
    if (!once->waiting())
        return;
    // A service that takes the request and answers nothing: the folder as the mount last heard of
    // it, and once the service counts as out, as it last listed it whole, or the failure.
    const auto fromKnown = [state, folder, once, answer](bool out) {
        state->begin();
        const auto known = out ? state->listings.known(folder) : state->listings.serving(folder);
        if ((known || out) && once->claim()) {
            if (known)
                answer(known, std::nullopt);
            else
                answer(nullptr, unreachable());
        }
        state->end();
    };
    state->whenUnanswered([once] { return once->waiting(); }, [fromKnown] { fromKnown(false); }, [fromKnown] { fromKnown(true); });
}

namespace {

// Answers from the parent's whole listing: a fresh one kept, the one under way, or a new one
// (FolderListings), so that looking up every name of a folder lists it about once.
void onLookup(fuse_req_t req, fuse_ino_t parent, const char *name)
{
    auto state = stateOf(req).shared_from_this();
    const auto folder = state->nodes.node(parent);
    if (!folder) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    // The service's names are UTF-8: no item has a name that is not.
    const std::optional<QString> decoded = nameFrom(name);
    if (!decoded) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    const QString wanted = *decoded;
    // A name longer than an entry takes is no new item's (the kernel creates after this lookup),
    // but another client may have given one to an item, which stays reachable.
    const bool tooLong = isTooLong(name);
    folderEntries(state, folder->identifier, [state, req, parent, wanted, tooLong](const std::shared_ptr<const FolderListings::Entries> &entries,
                                                                                   const std::optional<Error> &error) {
        if (error) {
            // A new file whose upload waits is the mount's own, known without the service.
            if (const auto created = newFileEntry(*state, parent, wanted))
                fuse_reply_entry(req, &*created);
            else
                replyError(req, *error);
            return;
        }
        const ItemPtr item = entries->value(wanted);
        if (!item) {
            if (const auto created = newFileEntry(*state, parent, wanted))
                fuse_reply_entry(req, &*created);
            else
                fuse_reply_err(req, tooLong ? ENAMETOOLONG : ENOENT);
            return;
        }
        fuse_entry_param entry;
        std::memset(&entry, 0, sizeof entry);
        entry.ino = state->rememberCurrent(item, wanted);
        yieldToStored(*state, item->parentItemIdentifier(), wanted);
        // New contents whose upload waits show as written, not as the service has them yet.
        const auto written = state->written.find(entry.ino);
        entry.attr = written ? written->attributes() : state->shownAttributes(entry.ino, item);
        entry.attr_timeout = state->timeout();
        entry.entry_timeout = state->timeout();
        fuse_reply_entry(req, &entry);
    });
}

void onGetattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info *)
{
    if (replyWrittenAttributes(req, ino))
        return;
    auto state = stateOf(req).shared_from_this();
    const auto node = state->nodes.node(ino);
    if (!node) {
        // Gone, as the mount learnt: the kernel's entry of the name is stale (as below).
        fuse_reply_err(req, ESTALE);
        return;
    }
    if (!node->item) {
        const struct stat st = FuseMount::State::attributes(ino, nullptr);
        fuse_reply_attr(req, &st, state->timeout());
        return;
    }
    // A folder's attributes fetched less than a poll interval ago are answered from what the mount
    // knows: the kernel drops its copy at every new entry (tar asks again after each file), and
    // the poll brings another client's changes of the folder.
    const bool folder = node->item->contentType().isFolder();
    // Out of reach, the item as the mount knows it.
    const bool offline = state->offline();
    if (offline)
        state->probe();
    // A file being opened for reading: its download has just fetched the item, and the kernel
    // asks for the size of the contents that come.
    if (offline || (folder && state->fetchedLately(ino)) || (!folder && state->takeFetchedToRead(ino))) {
        const struct stat st = state->shownAttributes(ino, node->item);
        fuse_reply_attr(req, &st, state->timeout());
        return;
    }
    state->begin();
    const ItemIdentifier parent = node->item->parentItemIdentifier();
    const auto once = std::make_shared<AnsweredOnce>();
    state->host->item(node->identifier, [state, req, ino, folder, parent, once, known = node->item](const ItemPtr &item, const std::optional<Error> &error) {
        const Error failure = error.value_or(fileprovider::FileProviderError::error(fileprovider::FileProviderError::NoSuchItem));
        if (error && state->metFailure(*error)) {
            // The service is out of reach: the item as the mount knows it.
            if (once->claim()) {
                const struct stat st = state->shownAttributes(ino, known);
                fuse_reply_attr(req, &st, state->timeout());
            }
        } else if ((error || !item) && errnoForError(failure) == ENOENT) {
            // Another client removed the item, unheard of yet: the kernel's entry of its name is
            // stale. ESTALE has the kernel look the name up again and repeat what it was doing
            // (an open with O_CREAT then creates, a stat answers ENOENT), so the folder's kept
            // listing, which still shows the item, serves no lookup from now on.
            state->listings.forget({parent});
            if (once->claim())
                fuse_reply_err(req, ESTALE);
        } else if (error || !item) {
            if (once->claim())
                replyError(req, failure);
        } else {
            state->reachedService();
            state->rememberCurrent(item);
            if (folder)
                state->fetched(ino);
            if (once->claim()) {
                const struct stat st = state->shownAttributes(ino, item);
                fuse_reply_attr(req, &st, state->timeout());
            }
        }
        state->end();
    });
    // A service that takes the request and answers nothing: the item as the mount knows it.
    const auto fromKnown = [state, req, ino, once, known = node->item] {
        state->begin();
        if (once->claim()) {
            const auto now = state->nodes.node(ino);
            const struct stat st = state->shownAttributes(ino, now && now->item ? now->item : known);
            fuse_reply_attr(req, &st, state->timeout());
        }
        state->end();
    };
    state->whenUnanswered([once] { return once->waiting(); }, fromKnown, fromKnown);
}

// Answered with the first page, so that a folder that cannot be listed fails here; a failure
// of a later page is the answer of the read that reaches it.
struct Opening
{
    Opening(std::shared_ptr<FuseMount::State> state, fuse_ino_t ino, const ItemIdentifier &identifier, const fuse_file_info &info)
        : listing(std::make_shared<Listing>(ino))
        , filler(std::move(state), ino, identifier)
        , info(info)
    {
    }
    ListingHandle listing;
    ListingFiller filler;
    fuse_file_info info;
    // The pages, the listing's end and what the mount knows may each answer, from their threads.
    std::mutex mutex;
    bool answered = false;
    // Answered whole from what the mount knew, or failed, without the listing: the pages that
    // come go nowhere.
    bool settled = false;
    // The listing ended: it answers, not what the mount knows.
    bool ending = false;

    // With `mutex` held.
    void answer(fuse_req_t req)
    {
        if (std::exchange(answered, true))
            return;
        auto *handle = new ListingHandle(listing);
        info.fh = reinterpret_cast<uint64_t>(handle);
        if (fuse_reply_open(req, &info) != 0)
            delete handle;
    }
    // Answers with the folder as it was last listed whole (as `known` has it when given); false
    // when it never was, or the opendir was answered already. With `mutex` held.
    bool answerKnown(fuse_req_t req, FuseMount::State &state, const ItemIdentifier &folder,
                     std::shared_ptr<const FolderListings::Entries> known = nullptr)
    {
        if (answered)
            return false;
        if (!known)
            known = state.listings.known(folder);
        if (!known)
            return false;
        settled = true;
        listing->add(filler.known(*known));
        answer(req);
        listing->end(std::nullopt);
        return true;
    }
};

// Lists the folder for opendir, as its pages come.
void listFolder(const std::shared_ptr<FuseMount::State> &state, fuse_req_t req, const std::shared_ptr<Opening> &opening, const ItemIdentifier &folder)
{
    state->begin();
    state->whenAnchored([state, req, opening, folder] {
        // The whole listing serves the lookups of its names next (`ls -l`, a file manager's sizes).
        const auto flight = state->listings.start(folder, state->now());
        listWhole(
            state, folder, flight,
            [req, opening](const Items &items) {
                std::lock_guard lock(opening->mutex);
                bool repeated = false;
                std::vector<Listing::Entry> entries = opening->filler.page(items, &repeated);
                // Answered from what the mount knew: the pages only tell whether the folder is whole.
                if (!opening->settled) {
                    opening->listing->add(std::move(entries));
                    opening->answer(req);
                }
                return repeated;
            },
            [opening] {
                std::lock_guard lock(opening->mutex);
                opening->filler.restart();
            },
            [state, req, opening, flight, folder](const Items &items, const std::optional<Error> &error, bool whole) {
                if (!error)
                    state->reachedService();
                const bool out = error && state->metFailure(*error);
                bool settled = false;
                {
                    std::lock_guard lock(opening->mutex);
                    settled = opening->settled;
                    if (!settled && error && !opening->answered) {
                        // Out of reach: the folder as it was last listed whole, if it was.
                        if (!out || !opening->answerKnown(req, *state, folder))
                            replyError(req, *error);
                        settled = opening->settled = true;
                    }
                    // What the mount knows answers no more: the listing's end does (the pictures'
                    // thumbnails may hold it up a moment, not under the lock).
                    opening->ending = true;
                }
                if (!settled) {
                    if (!error)
                        opening->listing->add(opening->filler.end(items));
                    {
                        std::lock_guard lock(opening->mutex);
                        opening->answer(req);
                    }
                    opening->listing->end(error);
                }
                if (state->listings.end(flight, items, error, whole).kept) {
                    if (!settled) {
                        settleNames(*state, folder, [&filler = opening->filler](const QString &name) { return filler.shownAt(name); });
                    } else if (const auto listed = state->listings.known(folder)) {
                        settleNames(*state, folder, [&listed](const QString &name) {
                            const ItemPtr item = listed->value(name);
                            return item ? std::optional(item->itemIdentifier()) : std::nullopt;
                        });
                    }
                }
                state->end();
            });
    });
    const auto waiting = [opening] {
        std::lock_guard lock(opening->mutex);
        return !opening->answered && !opening->ending;
    };
    if (!waiting())
        return;
    // A service that takes the listing and answers nothing: the folder as the mount last heard of
    // it, and once the service counts as out, as it last listed it whole, or the failure.
    const auto fromKnown = [state, req, opening, folder](bool out) {
        state->begin();
        {
            std::lock_guard lock(opening->mutex);
            const auto known = out ? state->listings.known(folder) : state->listings.serving(folder);
            if (opening->ending) {
                // The listing answers.
            } else if (known) {
                opening->answerKnown(req, *state, folder, known);
            } else if (out && !opening->answered) {
                opening->answered = opening->settled = true;
                replyError(req, unreachable());
            }
        }
        state->end();
    };
    state->whenUnanswered(waiting, [fromKnown] { fromKnown(false); }, [fromKnown] { fromKnown(true); });
}

void onOpendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info *info)
{
    auto state = stateOf(req).shared_from_this();
    const auto node = state->nodes.node(ino);
    if (!node) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    auto opening = std::make_shared<Opening>(state, ino, node->identifier, *info);
    // Out of reach: the folder as it was last listed whole, else a listing once the service
    // answers again, or the failure.
    if (state->offline()) {
        bool known = false;
        {
            std::lock_guard lock(opening->mutex);
            known = opening->answerKnown(req, *state, node->identifier);
        }
        if (known) {
            state->probe();
            return;
        }
        state->whenReached([state, req, opening, folder = node->identifier](bool reached) {
            if (reached)
                listFolder(state, req, opening, folder);
            else
                replyError(req, unreachable());
        });
        return;
    }
    listFolder(state, req, opening, node->identifier);
}

void onReaddir(fuse_req_t req, fuse_ino_t, size_t size, off_t offset, fuse_file_info *info)
{
    (*reinterpret_cast<const ListingHandle *>(info->fh))->read(req, size, offset);
}

void onReleasedir(fuse_req_t req, fuse_ino_t, fuse_file_info *info)
{
    delete reinterpret_cast<ListingHandle *>(info->fh);
    fuse_reply_err(req, 0);
}

void onInit(void *, fuse_conn_info *conn)
{
    configureReading(conn);
    // Our items have no access control lists: asked for one, we answer ENODATA. Taking them on
    // lets the kernel keep that answer per inode (until it is told the item changed) instead of
    // asking us again at every `ls -l` of every file. The kernel checks permissions itself
    // already (default_permissions), and our modes carry no group or other bits, so no list is
    // ever consulted; setting one still reaches us and is refused.
    conn->want |= conn->capable & FUSE_CAP_POSIX_ACL;
}

void onRead(fuse_req_t req, fuse_ino_t, size_t size, off_t offset, fuse_file_info *info)
{
    openFileOf(info)->read(req, size, offset);
}

void onWrite(fuse_req_t req, fuse_ino_t, const char *data, size_t size, off_t offset, fuse_file_info *info)
{
    openFileOf(info)->write(req, data, size, offset, (info->flags & O_APPEND) != 0);
}

void onFlush(fuse_req_t req, fuse_ino_t, fuse_file_info *info)
{
    openFileOf(info)->flush(req);
}

// The file's contents on the local disk (not on the service), on a task: the disk may be slow.
void onFsync(fuse_req_t req, fuse_ino_t, int, fuse_file_info *info)
{
    auto state = stateOf(req).shared_from_this();
    OpenFile *file = openFileOf(info);
    state->begin();
    fileprovider::Task::run([state, req, file] {
        fuse_reply_err(req, file->sync());
        state->end();
    });
}

void onRelease(fuse_req_t req, fuse_ino_t, fuse_file_info *info)
{
    delete openFileOf(info);
    fuse_reply_err(req, 0);
}

} // namespace

bool FuseMount::isAvailable(QString *reason)
{
    const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        if (reason)
            *reason = QStringLiteral("/dev/fuse does not open read-write");
        return false;
    }
    ::close(fd);
    if (QStandardPaths::findExecutable(QStringLiteral("fusermount3")).isEmpty()) {
        if (reason)
            *reason = QStringLiteral("fusermount3 is not installed");
        return false;
    }
    return true;
}

namespace {

// The folder as the mount table writes it: blanks, tabs, new lines and backslashes as octal escapes.
QByteArray mountTablePath(const QString &folder)
{
    return QFile::encodeName(QDir::cleanPath(QFileInfo(folder).absoluteFilePath()))
        .replace("\\", "\\134")
        .replace(" ", "\\040")
        .replace("\t", "\\011")
        .replace("\n", "\\012");
}

// Whether the file system mounted at the folder answers. Asked of the program that serves it, not
// of the kernel's attribute cache: that answers for a while after the program is gone, and a
// dead mount would pass for a live one. Every call on a dead one fails with ENOTCONN.
bool answers(const QString &folder)
{
    struct statx attributes;
    return ::statx(AT_FDCWD, QFile::encodeName(folder).constData(), AT_STATX_FORCE_SYNC, STATX_BASIC_STATS, &attributes) == 0
        || errno != ENOTCONN;
}

} // namespace

FuseMount::MountPoint FuseMount::mountPointAt(const QString &folder)
{
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly))
        return {};
    const QByteArray wanted = mountTablePath(folder);
    MountPoint found;
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 5 || fields.at(4) != wanted)
            continue;
        // The last mount at the folder is the one seen there; its type and source follow " - ".
        const qsizetype separator = fields.indexOf(QByteArray("-"));
        const QByteArray type = separator > 0 ? fields.value(separator + 1) : QByteArray();
        found.source = QString::fromUtf8(separator > 0 ? fields.value(separator + 2) : QByteArray());
        found.kind = MountPoint::Kind::live;
        if (type.startsWith("fuse") && !answers(folder))
            found.kind = MountPoint::Kind::dead;
    }
    return found;
}

bool FuseMount::clearDeadMount(const QString &folder, QString *reason)
{
    const MountPoint point = mountPointAt(folder);
    if (point.kind == MountPoint::Kind::none)
        return true;
    const auto refuse = [reason](const QString &text) {
        if (reason)
            *reason = text;
        return false;
    };
    if (point.kind == MountPoint::Kind::live)
        return refuse(QStringLiteral("%1 is mounted already (%2): stop what serves it first").arg(folder, point.source));
    if (!point.source.startsWith(QLatin1String("ferrow:")))
        return refuse(QStringLiteral("%1 is a mount of %2 that no longer answers: unmount it with \u201cfusermount3 -u %1\u201d").arg(folder, point.source));
    // A mount an earlier run of ours left when it was killed.
    QProcess unmount;
    unmount.start(QStringLiteral("fusermount3"), {QStringLiteral("-u"), QStringLiteral("-z"), QStringLiteral("--"), folder});
    const bool ran = unmount.waitForFinished(10'000) && unmount.exitStatus() == QProcess::NormalExit && unmount.exitCode() == 0;
    if (!ran || mountPointAt(folder).kind != MountPoint::Kind::none) {
        return refuse(QStringLiteral("%1 is a mount an earlier run left that no longer answers, and it cannot be taken away: %2")
                          .arg(folder, QString::fromLocal8Bit(unmount.readAllStandardError()).trimmed()));
    }
    TLOG_INFO(QStringLiteral("took away the dead mount at %1 (%2)").arg(folder, point.source));
    return true;
}

// A stop under way or done: its thread, and who waits for its report.
struct FuseMount::Stop
{
    std::thread thread;
    std::mutex mutex;
    bool done = false;
    std::vector<std::function<void()>> reports;
};

FuseMount::FuseMount(std::shared_ptr<fileprovider::DomainHost> host, std::shared_ptr<AuthenticationPrompt> prompt)
    : m_state(std::make_shared<State>())
{
    m_state->host = std::move(host);
    m_state->prompt = std::move(prompt);
    m_state->nodes.byInode.emplace(FUSE_ROOT_ID, Node{ItemIdentifier::rootContainer(), nullptr});
    m_state->nodes.inodes.insert(ItemIdentifier::rootContainer(), FUSE_ROOT_ID);
    // A kept listing names its items as the mount showed them last.
    m_state->listings.setShownNames([weak = std::weak_ptr<State>(m_state)](const ItemIdentifier &folder) {
        const auto state = weak.lock();
        return state ? state->nodes.shownNamesIn(folder) : ShownNames();
    });
}

FuseMount::~FuseMount()
{
    unmount();
}

void FuseMount::setPollInterval(std::chrono::milliseconds interval, std::shared_ptr<Clock> clock)
{
    m_state->pollInterval = std::max(interval, std::chrono::milliseconds(1000));
    m_state->listings.setLifetime(m_state->pollInterval);
    m_state->clock = std::move(clock);
}

std::optional<fileprovider::SyncAnchor> FuseMount::anchor() const
{
    std::lock_guard lock(m_state->nodes.mutex);
    return m_state->anchor;
}

void FuseMount::setDesktopThumbnails(std::shared_ptr<DesktopThumbnails> thumbnails)
{
    m_state->thumbnails = std::move(thumbnails);
}

void FuseMount::setUserNotifications(std::shared_ptr<UserNotifications> notifications)
{
    m_state->notifications = std::move(notifications);
}

void FuseMount::accountSignedOut()
{
    if (m_state->uploadNotices)
        m_state->uploadNotices->accountSignedOut();
}

bool FuseMount::isMounted() const
{
    std::lock_guard lock(m_state->nodes.mutex);
    return m_state->session != nullptr;
}

bool FuseMount::State::metFailure(const Error &error)
{
    if (!isOutage(error))
        return false;
    if (reach.lost()) {
        TLOG_WARN(QStringLiteral("the service cannot be reached (%1): the mount answers from what it knows until it answers again")
                      .arg(fileprovider::FileProviderError::describe(error)));
        if (uploadNotices) {
            const WaitingUploads::Totals totals = waiting.totals();
            uploadNotices->reach(true, totals.files, totals.bytes);
        }
    }
    return true;
}

void FuseMount::State::reachedService()
{
    if (!reach.answered())
        return;
    TLOG_INFO(QStringLiteral("the service answers again"));
    // What waits for its upload goes now, not at its next try, nor at the end of the delay
    // after its close, and so do the removals that wait.
    dueUploads.hurry();
    if (retries)
        retries->hurry();
    makeRemovals(shared_from_this());
    if (uploadNotices) {
        const WaitingUploads::Totals totals = waiting.totals();
        uploadNotices->reach(false, totals.files, totals.bytes);
    }
}

namespace {

// Asks the service once, without tries again, whether it answers: the latest event of its feed,
// a small read that takes effect nowhere. Any answer of the service counts, a refusal too, and so
// does any other request answered meanwhile. Nothing within ServiceReach::SilentAfter of the last
// byte moving puts the mount offline; so does a refused connection or a 503 once the mount is
// offline already (while it is not, the requests' own tries tell).
void sendProbe(const std::shared_ptr<FuseMount::State> &state)
{
    state->begin();
    const auto sent = std::chrono::steady_clock::now();
    fileprovider::Task::run([state, sent] {
        bool reached = false;
        std::optional<Error> failure;
        if (const auto extension = std::dynamic_pointer_cast<Extension>(state->host->extension())) {
            const auto answer = extension->connection().makeAPICallOnce(common::KVTEventsParameter(std::nullopt), ServiceReach::SilentAfter);
            reached = answer || !isOutage(answer.error());
            if (!answer)
                failure = answer.error();
        }
        const bool silent = !reached && failure && failure->domain() == Error::NetworkDomain && failure->code() == Error::TimedOut;
        if (reached) {
            state->reachedService();
        } else if (state->heardSince(sent)) {
            reached = true; // the service answered another request: it is there, only slow
        } else if (!silent && !state->offline()) {
            // Refused, or answered 503, while no request found the service out: the requests'
            // own tries tell whether it is out, as they always did.
            reached = true;
        } else if (failure) {
            state->metFailure(*failure);
        }
        for (const ServiceReach::Waiter &waiter : state->reach.probed(std::chrono::steady_clock::now(), silent && !reached))
            waiter(reached);
        state->end();
    });
}

} // namespace

void FuseMount::State::probe()
{
    if (reach.isOut() && reach.startProbe(std::chrono::steady_clock::now()).probe == ServiceReach::Probe::send)
        sendProbe(shared_from_this());
}

void FuseMount::State::whenReached(ServiceReach::Waiter then)
{
    if (!reach.isOut()) {
        then(true);
        return;
    }
    askReach(std::move(then));
}

bool FuseMount::State::heardSince(ServiceReach::Clock::time_point since) const
{
    const auto extension = std::dynamic_pointer_cast<Extension>(host->extension());
    return extension && extension->connection().answeredSince(since);
}

ServiceReach::Clock::time_point FuseMount::State::askReach(ServiceReach::Waiter then)
{
    const ServiceReach::Started started = reach.startProbe(std::chrono::steady_clock::now(), then);
    if (started.probe == ServiceReach::Probe::send)
        sendProbe(shared_from_this());
    else if (started.probe == ServiceReach::Probe::out)
        then(false);
    return started.sent;
}

void FuseMount::State::whenUnanswered(std::function<bool()> waiting, std::function<void()> quiet, std::function<void()> silent)
{
    mount::RetryTimer *timer = waits.get();
    if (!timer)
        return;
    const auto asked = [weak = weak_from_this(), waiting, quiet, silent] {
        const auto self = weak.lock();
        if (!self || !waiting())
            return;
        const auto sent = self->askReach([silent](bool reached) {
            if (!reached)
                silent();
        });
        if (!quiet)
            return;
        // Quiet once that probe went QuietAfter ago, still unanswered, with nothing heard since.
        const auto look = [weak, waiting, quiet, sent] {
            const auto self = weak.lock();
            if (!self || !waiting())
                return;
            const auto probing = self->reach.probingSince(std::chrono::steady_clock::now());
            if (probing && *probing == sent && !self->heardSince(sent))
                quiet();
        };
        const auto due = sent + ServiceReach::QuietAfter - std::chrono::steady_clock::now();
        if (due <= ServiceReach::Clock::duration::zero())
            look();
        else if (self->waits)
            self->waits->after(std::chrono::ceil<std::chrono::milliseconds>(due), look);
    };
    const auto probing = reach.probingSince(std::chrono::steady_clock::now());
    if (probing && !heardSince(*probing))
        asked();
    else
        timer->after(ServiceReach::QuietAfter, asked);
}

bool FuseMount::isOffline() const
{
    return m_state->offline();
}

bool FuseMount::isBusy() const
{
    std::lock_guard lock(m_state->pendingMutex);
    return m_state->pending > 0;
}

void mount::giveBackFreeHeap()
{
    malloc_trim(0);
}

std::vector<quint64> FuseMount::requestsServed() const
{
    std::vector<quint64> counts;
    for (const auto &count : m_state->served)
        counts.push_back(count.load(std::memory_order_relaxed));
    return counts;
}

namespace {

// Each file waiting for its upload keeps its contents open, thousands of them after a tar while
// the service is slow (or away): the process may hold as many descriptors as the system lets it,
// not the session's default soft limit (1,024, kept low for programs that use select(), which
// nothing here does). At the thousandth waiting file, a write would otherwise fail.
// The files' contents the mount may then hold open: what the process may, less a reserve for
// everything else it opens at once (the uploads under way, each with its contents, record and
// connection, the connections kept by the task threads, the store's own files, the libraries):
// a quarter of the limit, and never under FuseMount::OpenFilesReserve, which a limit of a few
// hundred would not leave (the uploads due behind a tar then met it, and closes failed).
quint64 allowEveryOpenFile()
{
    rlimit limit = {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1024 - FuseMount::OpenFilesReserve; // what a session has by default
    if (limit.rlim_cur < limit.rlim_max) {
        const rlim_t was = limit.rlim_cur;
        limit.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &limit) == 0)
            TLOG_INFO(QStringLiteral("open files: up to %1 (were %2)").arg(quint64(limit.rlim_max)).arg(quint64(was)));
        else
            limit.rlim_cur = was;
    }
    if (limit.rlim_cur == RLIM_INFINITY)
        return quint64(1) << 20;
    const quint64 files = limit.rlim_cur;
    const quint64 reserve = std::max<quint64>(files / 4, FuseMount::OpenFilesReserve);
    return files > reserve ? files - reserve : 0;
}

} // namespace

bool FuseMount::mount(const QString &folder, QString *reason)
{
    if (isMounted())
        return true;
    const quint64 openContents = allowEveryOpenFile();
    quint64 unset = State::OpenContentsUnset;
    m_state->openContentsLimit.compare_exchange_strong(unset, openContents);
    if (m_stop) {
        std::unique_lock lock(m_stop->mutex);
        if (!m_stop->done) {
            if (reason)
                *reason = QStringLiteral("its last mount is still being taken away");
            return false;
        }
        lock.unlock();
        m_stop->thread.join();
        m_stop.reset();
    }
    static const fuse_lowlevel_ops operations = [] {
        fuse_lowlevel_ops ops;
        std::memset(&ops, 0, sizeof ops);
        ops.init = onInit;
        ops.lookup = onLookup;
        ops.getattr = onGetattr;
        ops.opendir = onOpendir;
        ops.readdir = onReaddir;
        ops.releasedir = onReleasedir;
        ops.open = onOpen;
        ops.read = onRead;
        ops.write = onWrite;
        ops.flush = onFlush;
        ops.release = onRelease;
        ops.fsync = onFsync;
        ops.create = onCreate;
        ops.mkdir = onMkdir;
        ops.rename = onRename;
        ops.unlink = onUnlink;
        ops.rmdir = onRmdir;
        ops.setattr = onSetattr;
        ops.symlink = onSymlink;
        ops.getxattr = onGetxattr;
        ops.listxattr = onListxattr;
        ops.setxattr = onSetxattr;
        ops.removexattr = onRemovexattr;
        return ops;
    }();
    const QByteArray fsname = "-ofsname=ferrow:" + m_state->host->domain().identifier.toUtf8();
    const char *arguments[] = {"FerrowFileProvider", "-odefault_permissions", fsname.constData()};
    fuse_args args = FUSE_ARGS_INIT(3, const_cast<char **>(arguments));
    fuse_session *session = fuse_session_new(&args, &operations, sizeof operations, m_state.get());
    // The session keeps copies of what it parsed; the list it grew while parsing is ours to free.
    fuse_opt_free_args(&args);
    if (!session) {
        if (reason)
            *reason = QStringLiteral("the FUSE session could not be made");
        return false;
    }
    // The contents waiting for their upload live with the user's data, and the next start
    // uploads them. Each is the account's that wrote it (by the service's stable id): another
    // one's wait for it, never uploaded with this account's credential. Earlier versions kept
    // them in the domain's cache folder, beside its temporary one: the store takes those over.
    const auto temporary = m_state->host->manager()->temporaryDirectory();
    const QString domainFolder = temporary ? QFileInfo(*temporary).path() : QString();
    const QString account = mount::accountOf(common::SharedContainer::currentUser());
    const bool stored = m_state->waiting.open(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation),
                                              m_state->host->domain().identifier, account,
                                              domainFolder.isEmpty() ? QString() : domainFolder + QLatin1Char('/') + mount::WaitingUploads::FolderName);
    // So does what the mount keeps of its items, while the folder is this mount's: a second mount
    // of the domain keeps its own in memory, and leaves the first one's alone.
    const bool another = m_state->waiting.heldElsewhere();
    m_state->record.open(domainFolder.isEmpty() || another ? QString() : domainFolder + QLatin1Char('/') + MountRecord::FileName);
    if (another)
        TLOG_WARN(QStringLiteral("another mount of the domain keeps its folder: closes wait for their uploads, and modes and times set "
                                 "here last until this mount stops"));
    else if (!stored)
        TLOG_ERROR(QStringLiteral("no store for waiting uploads (%1): closes wait for their uploads").arg(m_state->waiting.error()));
    m_state->dueUploads.clear(); // (a timer stopped without the mount held the last entry)
    m_state->retries = std::make_unique<mount::RetryTimer>();
    m_state->waits = std::make_unique<mount::RetryTimer>();
    const QByteArray path = QFile::encodeName(folder);
    if (fuse_session_mount(session, path.constData()) != 0) {
        fuse_session_destroy(session);
        // The domain's store and record are left to the next mount, as a stop leaves them.
        m_state->record.close();
        m_state->waiting.close();
        if (reason)
            *reason = QStringLiteral("the kernel refused to mount %1").arg(folder);
        return false;
    }
    {
        std::lock_guard lock(m_state->nodes.mutex);
        m_state->session = session;
    }
    m_state->folder = folder;
    m_state->mountId = 0;
    m_state->stopping = false;
    m_state->loopEnded = false;
    const auto clock = m_state->clock ? m_state->clock : Clock::shared();
    m_state->uploadNotices = m_state->notifications ? std::make_shared<UploadNotices>(m_state->notifications, clock) : nullptr;
    // Changes are read from the anchor of the mount's start on.
    m_state->pollTimer = clock->repeating(m_state->pollInterval, [weak = std::weak_ptr<State>(m_state)] {
        if (const auto state = weak.lock()) {
            state->poll();
            settleBackups(*state);
            followSignedIn(state);
        }
    });
    m_state->poll();
    // What the last run left waiting is the mount's again before the first request is served: a
    // program would otherwise meet the service's contents of an item whose newer ones wait here,
    // or miss a new file, and its own change would race the upload of the older one. Programs
    // that use the folder meanwhile wait, as the kernel holds their calls until the loop reads
    // them. (The service's answers come on the provider's threads, not this one.)
    {
        auto taken = std::make_shared<std::promise<void>>();
        std::future<void> takenUp = taken->get_future();
        resumeWaiting(m_state, [taken] { taken->set_value(); });
        takenUp.wait();
    }
    m_state->loop = std::thread([session, state = m_state] {
        mount::serveCounting(session, state->served);
        state->loopEnded = true;
    });
    TLOG_INFO(QStringLiteral("mounted %1 at %2").arg(m_state->host->domain().identifier, folder));
    return true;
}

namespace {

// Waits until `done` holds, at most until `deadline`. Only the stop's own thread waits so:
// nothing a stop waits for needs another thread's event loop (the provider's requests go
// through its tasks and the network thread).
bool waitUntil(const std::function<bool()> &done, const QDeadlineTimer &deadline)
{
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

void wakeHandler(int) {}

// Interrupts the loop thread's wait for the kernel's next request, so that it sees the session
// is to end (libfuse's loop goes round again on EINTR and checks). The signal's handler does
// nothing and does not restart the call.
void wakeLoop(std::thread &loop)
{
    static const int signal = [] {
        const int number = SIGRTMIN + 4;
        struct sigaction action = {};
        action.sa_handler = wakeHandler;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        ::sigaction(number, &action, nullptr);
        return number;
    }();
    ::pthread_kill(loop.native_handle(), signal);
}

bool nothingPending(FuseMount::State &state)
{
    std::lock_guard lock(state.pendingMutex);
    return state.pending == 0;
}

// The stop of one session, on a thread of its own; each stage waits at most its grace.
void endSession(const std::shared_ptr<FuseMount::State> &state, fuse_session *session)
{
    const auto grace = [](std::chrono::milliseconds limit) { return QDeadlineTimer(limit); };
    // Uploads waiting to be tried again are left to the next start; requests the service leaves
    // unanswered are waited for as the stop waits for any request.
    if (state->retries)
        state->retries->stop();
    state->dueUploads.clear();
    if (state->waits)
        state->waits->stop();

    // Files being written: an upload under way may end by itself for a while; then it is
    // cancelled, its close() fails and its multipart upload is aborted. No new one starts.
    if (!waitUntil([&] { return !uploadsInFlight(*state); }, grace(FuseMount::WriteGrace))) {
        TLOG_WARN(QStringLiteral("stopping %1: the uploads under way are cancelled").arg(state->folder));
        cancelUploads(*state);
        // Their uploads answer, their tasks end and the aborts reach the service.
        const QDeadlineTimer settled = grace(FuseMount::SettleGrace);
        waitUntil([&] { return !uploadsInFlight(*state); }, settled);
        waitUntil([] { return fileprovider::Task::running() == 0; }, settled);
    }
    // What still waits for its upload stays in the store, for the next start.
    releaseWaiting(*state);
    cancelContents(*state);
    // Requests still waiting for the provider are answered while the session can take answers.
    waitUntil([&] { return nothingPending(*state); }, grace(FuseMount::SettleGrace));

    // Unmounted lazily: the kernel lets the connection go, and the loop returns, once nothing
    // holds the mount any more. A program that still does (a copy still writing, a shell inside)
    // is not waited for: after a second the loop is woken to end, and closing the connection's
    // last descriptor fails that program's calls.
    fuse_session_exit(session);
    fuse_session_unmount(session);
    const QDeadlineTimer loopEnds = grace(FuseMount::SettleGrace);
    if (!waitUntil([&] { return state->loopEnded.load(); }, grace(std::chrono::seconds(1)))) {
        TLOG_WARN(QStringLiteral("%1 is still held open: the session ends without it").arg(state->folder));
        waitUntil([&] {
            if (!state->loopEnded)
                wakeLoop(state->loop);
            return state->loopEnded.load();
        }, loopEnds);
    }
    if (!state->loopEnded) {
        // Nothing more can be done for it: the session is left to the process's end.
        TLOG_ERROR(QStringLiteral("the session of %1 does not end; it is left behind").arg(state->folder));
        state->loop.detach();
        return;
    }
    if (state->loop.joinable())
        state->loop.join();
    cancelContents(*state);
    // Answers still on their way from the provider go to a session that is still there; one
    // that would come later than the last grace finds it still there too, left behind.
    if (!waitUntil([&] { return nothingPending(*state); }, grace(FuseMount::SettleGrace))) {
        TLOG_ERROR(QStringLiteral("answers to %1 are still on their way; its session is left behind").arg(state->folder));
        return;
    }
    // The loop has ended: no release can come any more for what was still open.
    releaseReaders(*state);
    fuse_session_destroy(session);
    state->record.close();
    // The next mount of the domain takes what still waits, on the disk.
    state->waiting.stop();
    TLOG_INFO(QStringLiteral("unmounted %1").arg(state->folder));
}

} // namespace

void FuseMount::stop(std::function<void()> stopped)
{
    if (m_stop) {
        std::unique_lock lock(m_stop->mutex);
        if (!m_stop->done) {
            if (stopped)
                m_stop->reports.push_back(std::move(stopped));
            return;
        }
        lock.unlock();
        // The last stop is over: this one ends what was mounted since, if anything.
        if (m_stop->thread.joinable())
            m_stop->thread.join();
        m_stop.reset();
    }
    m_state->pollTimer.reset();
    fuse_session *session = nullptr;
    {
        std::lock_guard lock(m_state->nodes.mutex);
        session = std::exchange(m_state->session, nullptr);
    }
    if (!session) {
        if (stopped)
            dispatchMain(std::move(stopped));
        return;
    }
    // Backups of editors' saves still there are stored with the files being written.
    storeBackups(*m_state);
    m_state->stopping = true;
    m_stop = std::make_shared<Stop>();
    if (stopped)
        m_stop->reports.push_back(std::move(stopped));
    m_stop->thread = std::thread([state = m_state, session, stop = m_stop] {
        endSession(state, session);
        std::vector<std::function<void()>> reports;
        {
            std::lock_guard lock(stop->mutex);
            stop->done = true;
            reports.swap(stop->reports);
        }
        for (auto &report : reports)
            dispatchMain(std::move(report));
    });
}

void FuseMount::setUploadRetry(std::chrono::milliseconds first, std::chrono::milliseconds most)
{
    m_state->retryFirst = std::max(first, std::chrono::milliseconds(1));
    m_state->retryMost = std::max(most, m_state->retryFirst);
}

void FuseMount::setUploadDelay(std::chrono::milliseconds delay)
{
    m_state->uploadDelay = std::max(delay, std::chrono::milliseconds(0));
}

void FuseMount::setWaitingLimit(quint64 bytes)
{
    m_state->waitingLimit = bytes;
}

void FuseMount::setOpenContentsLimit(quint64 files)
{
    m_state->openContentsLimit = files;
}

FuseMount::Pending FuseMount::pendingUploads() const
{
    mount::followSignedIn(m_state);
    const mount::WaitingUploads::Totals totals = m_state->waiting.totals();
    return Pending{totals.files, totals.bytes, totals.failed, totals.otherAccounts};
}

void FuseMount::unmount()
{
    stop(nullptr);
    if (m_stop && m_stop->thread.joinable())
        m_stop->thread.join();
}

} // namespace ferrow::provider
