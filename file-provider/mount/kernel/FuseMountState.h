#pragma once

// What the mount's request handlers share: the state of one mount and the handles of open files.
// Private to the mount library.

#define FUSE_USE_VERSION 34
#include "FuseMount.h"

#include "mount/desktop/AuthenticationPrompt.h"
#include "mount/desktop/DesktopThumbnails.h"
#include "mount/kernel/EditorSaves.h"
#include "mount/listings/FolderListings.h"
#include "mount/kernel/MountContents.h"
#include "mount/kernel/MountErrors.h"
#include "mount/kernel/MountNodes.h"
#include "mount/store/MountRecord.h"
#include "mount/upload/DueUploads.h"
#include "mount/upload/EarlierCopyListings.h"
#include "mount/upload/PendingWrites.h"
#include "mount/kernel/RequestLoop.h"
#include "mount/listings/ServiceReach.h"
#include "mount/upload/UploadNotices.h"
#include "mount/store/WaitingUploads.h"
#include "mount/kernel/WaitingRemovals.h"

#include "common/SharedContainer.h"

#include "fileprovider/FileProviderError.h"
#include "fileprovider/Task.h"

#include "core/Log.h"

#include <fuse_lowlevel.h>

#include <atomic>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>

#include <QSet>
#include <QStringDecoder>

#include <algorithm>
#include <ctime>
#include <atomic>
#include <deque>
#include <limits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace ferrow::provider {

using fileprovider::ItemIdentifier;
using fileprovider::ItemPtr;

namespace mount {
class OpenFile;
class WrittenFile;

// Gives the memory the C library's heap holds free back to the system: called once a burst of
// uploads is over, as thousands of small files going up leave the memory between what stays
// (nodes, items) free but held.
void giveBackFreeHeap();
}

// The locks, in the order they are taken (none is taken while a later one is held):
//   an opendir's own (Opening, FuseMount.cpp: its pages, its end and what the mount knows may
//     each answer it);
//   a kept listing's lock (FolderListings, then a listing's own, FolderListings::Listed, whose
//     names come from the nodes);
//   contents.mutex: the contents being read (downloads, cachedVersions, readers, the reads under
//     way and the invalidations held back for them);
//   a ContentsDownload's own lock;
//   nodes.mutex: the inodes (nodes), and with them `session`, `anchor`, the poll's `polling`,
//     `pollAgain`, `pollWaiting` and `pollAnswering`, `afterAnchor`, the files open for writing
//     (`written`) and the stores of pages into the kernel's cache under way (contents.storing);
//   a WrittenFile's own lock (yieldToStored() renames a new file under nodes.mutex; no code
//     takes nodes.mutex, the contents' locks or a listing's while holding a WrittenFile's);
//   the locks taken last, under any of the above or alone, with nothing taken under them:
//     pendingMutex (`pending`, the requests still to be answered), heldMutex, the store's
//     (WaitingUploads), the record's (MountRecord), a request's AnsweredOnce and the files due
//     for their upload's (DueUploads, under which the timer's own is taken).
// A WrittenFile's destructor takes nodes.mutex (it forgets itself in `written`), so a written
// file's last owner is never let go while nodes.mutex is held: what is locked from `written`
// under it is held by a shared_ptr declared before the lock (PendingWrites::forget), and so
// dropped after it.
// contents.mutex, a download's lock, nodes.mutex and a WrittenFile's lock are RequestMutexes
// (RequestLock is a unique_lock of one, which a WrittenFile hands to the steps of its upload,
// each letting it go around the calls that may wait): no notice goes to the kernel while one is
// held (KernelNotices.h). The others are never held around a notice either.
struct FuseMount::State : std::enable_shared_from_this<FuseMount::State>
{
    std::shared_ptr<fileprovider::DomainHost> host;
    std::shared_ptr<AuthenticationPrompt> prompt;
    mount::Nodes nodes;

    fuse_session *session = nullptr; // guarded by `nodes.mutex`
    std::thread loop;
    QString folder;
    // Fills the desktop's thumbnail cache for the folders listed; none: the desktop draws its own.
    std::shared_ptr<DesktopThumbnails> thumbnails;
    // Notices of long uploads (WrittenFile); none: not shown. Made at the mount's start, on the
    // mount's clock, when there are `notifications`.
    std::shared_ptr<UserNotifications> notifications;
    std::shared_ptr<UploadNotices> uploadNotices;

    std::chrono::milliseconds pollInterval = FuseMount::DefaultPollInterval;
    std::shared_ptr<Clock> clock;
    std::unique_ptr<Timer> pollTimer;
    std::optional<fileprovider::SyncAnchor> anchor;
    bool polling = false; // guarded by `nodes.mutex`
    bool pollAgain = false; // a poll came due while one was under way; guarded by `nodes.mutex`
    // Who waits for a poll that starts after they asked (pollAfter), and who the poll under way
    // answers; each is told whether the changes were read. Guarded by `nodes.mutex`.
    using PollWaiter = std::function<void(bool read)>;
    std::vector<PollWaiter> pollWaiting;
    std::vector<PollWaiter> pollAnswering;
    // Listings that start while the mount reads where the changes stand (its first poll) wait for
    // that answer: the listings under way then serve no lookup after it and are made again
    // (poll()), which would list a large folder twice. `readingAnchor` is written under
    // `nodes.mutex`, and so is `afterAnchor`.
    std::atomic<bool> readingAnchor{false};
    std::vector<std::function<void()>> afterAnchor;

    double timeout() const { return std::chrono::duration<double>(pollInterval).count(); }

    // Runs `start` (a listing's) once the read of where the changes stand is over, at once when
    // none is under way.
    void whenAnchored(std::function<void()> start)
    {
        if (readingAnchor.load(std::memory_order_relaxed)) {
            std::lock_guard lock(nodes.mutex);
            if (readingAnchor) {
                afterAnchor.push_back(std::move(start));
                return;
            }
        }
        start();
    }

    // Whole listings kept for lookups, each for as long as the kernel keeps entries, and as the
    // folder's last known contents while the service is out of reach.
    mount::FolderListings listings{FuseMount::DefaultPollInterval};

    // Whether the service answers (ServiceReach). While it is out of reach, the mount answers
    // from what it knows: the folders' last whole listings, the items it holds, the files whose
    // contents are on this computer; anything else fails at once (EIO).
    mount::ServiceReach reach;
    bool offline() const { return reach.isOut(); }
    // A request met `error`: one that says the service is out of reach puts the mount offline,
    // and the user is told. Whether the error says so. Not under a request lock.
    bool metFailure(const Error &error);
    // A request was answered: the service is reached again. Not under a request lock.
    void reachedService();
    // Offline: asks whether the service is back, unless it was asked lately (ServiceReach).
    void probe();
    // Runs `then` once it is known whether the service can be asked: at once while it is not
    // known to be out, else once a probe answered or failed (ServiceReach).
    void whenReached(mount::ServiceReach::Waiter then);
    // Asks whether the service answers, whether or not it is known to be out: `then` is told by
    // the probe under way, or a new one, or at once when one just found it out (ServiceReach).
    // Returns when the probe it waits for went.
    mount::ServiceReach::Clock::time_point askReach(mount::ServiceReach::Waiter then);
    // Whether the service answered any request at `since` or later (the extension's connection
    // tells; what the extension answers itself does not count).
    bool heardSince(mount::ServiceReach::Clock::time_point since) const;
    // For a request of the service under way (`waiting` tells whether its caller still waits for
    // it): once it went ServiceReach::QuietAfter unanswered, a probe asks whether the service
    // answers at all. `quiet` runs once that probe too went QuietAfter unanswered, with nothing
    // heard of the service since it went: what the mount knows may answer now. `silent` runs
    // when the probe got no answer, which put the mount offline. Neither runs once the service
    // answered: the request is waited for as long as it takes. At once, not after QuietAfter,
    // where the service has been quiet that long already (the folders of a path looked up one
    // after the other). Each runs on a thread of the mount's own (`waits`) or the probe's.
    void whenUnanswered(std::function<bool()> waiting, std::function<void()> quiet, std::function<void()> silent);
    // Runs whenUnanswered's steps at their time; made at the mount's start, stopped at its end.
    std::unique_ptr<mount::RetryTimer> waits;
    // The time the kept listings are aged on: the mount's clock.
    std::chrono::steady_clock::time_point now() const { return (clock ? clock : Clock::shared())->monotonicNow(); }

    // Contents being read (FuseMount+Contents.cpp).
    mount::Contents contents;

    // Files open for writing, by inode; guarded by `nodes.mutex`.
    mount::PendingWrites written{nodes.mutex};
    // Saves by renaming the original away (FuseMount+Saves.cpp); a lock of its own, taken alone.
    mount::EditorSaves saves;

    // The times and modes set that the service cannot keep (its lock is taken last).
    mount::MountRecord record;

    // Closed files whose upload waits, on the local disk (WrittenFile): their store and journal,
    // the files held until stored (heldMutex, taken last), and the tries again of
    // uploads that failed in a way that may pass, after `retryFirst`, doubled each time up to
    // `retryMost`.
    mount::WaitingUploads waiting;
    // The removals made while the service could not be asked, which wait to be made there (their
    // entries are in `waiting`).
    mount::WaitingRemovals removals;
    std::unique_ptr<mount::RetryTimer> retries;
    std::chrono::milliseconds retryFirst = FuseMount::DefaultRetryFirst;
    std::chrono::milliseconds retryMost = FuseMount::DefaultRetryMost;
    // The wait between a close and the upload behind it (FuseMount::setUploadDelay), and the
    // files waiting for it, for which one entry of `retries` waits (WrittenFile::uploadBehind()).
    std::chrono::milliseconds uploadDelay = FuseMount::DefaultUploadDelay;
    mount::DueUploads dueUploads;
    // The bytes the store holds at most (FuseMount::setWaitingLimit).
    std::atomic<quint64> waitingLimit{FuseMount::DefaultWaitingLimit};
    // The files' contents held open (a WrittenFile each), and how many may be before a close
    // waits for its upload (FuseMount::setOpenContentsLimit; OpenContentsUnset until the mount
    // sets its own).
    static constexpr quint64 OpenContentsUnset = std::numeric_limits<quint64>::max();
    std::atomic<quint64> openContents{0};
    std::atomic<quint64> openContentsLimit{OpenContentsUnset};
    // Uploads behind closes run a few at once and the others wait their turn, in order, so that
    // they neither take the extension's threads from the requests programs wait on (a close's
    // own look at the descriptors among them) nor hold many files' parts in memory at once.
    static constexpr int BehindAtOnce = 8;
    std::mutex behindMutex;
    int behindRunning = 0;
    std::deque<std::function<void()>> behindWaiting;
    // Runs `start` now when fewer than BehindAtOnce run, else once one ended (endBehind()).
    void runBehind(std::function<void()> start)
    {
        {
            std::lock_guard lock(behindMutex);
            if (behindRunning >= BehindAtOnce) {
                behindWaiting.push_back(std::move(start));
                return;
            }
            ++behindRunning;
        }
        start();
    }
    void endBehind()
    {
        std::function<void()> next;
        bool over = false; // the last upload of a burst ended
        {
            std::lock_guard lock(behindMutex);
            if (behindWaiting.empty()) {
                over = --behindRunning == 0;
            } else {
                next = std::move(behindWaiting.front());
                behindWaiting.pop_front();
            }
        }
        if (!next) {
            if (over)
                fileprovider::Task::run(mount::giveBackFreeHeap);
            return;
        }
        fileprovider::Task::run(std::move(next));
    }
    std::mutex heldMutex;
    std::unordered_map<const mount::WrittenFile *, std::shared_ptr<mount::WrittenFile>> held;
    // When folders' attributes were last fetched (getattr), on the mount's clock.
    std::mutex fetchedMutex;
    std::unordered_map<fuse_ino_t, std::chrono::steady_clock::time_point> fetchedAt;
    void fetched(fuse_ino_t ino)
    {
        const auto at = now();
        std::lock_guard lock(fetchedMutex);
        if (fetchedAt.size() >= 4096)
            fetchedAt.clear(); // a few are enough
        fetchedAt[ino] = at;
    }
    bool fetchedLately(fuse_ino_t ino)
    {
        const auto at = now();
        std::lock_guard lock(fetchedMutex);
        const auto found = fetchedAt.find(ino);
        return found != fetchedAt.end() && at - found->second < pollInterval;
    }
    // Files whose item a download just asked the service for (when, in real time): the kernel's
    // next getattr, which the reader's first read sends, takes the size of the contents coming
    // from the node instead of asking the service again.
    std::unordered_map<fuse_ino_t, std::chrono::steady_clock::time_point> fetchedForReading;
    void fetchedToRead(fuse_ino_t ino)
    {
        const auto at = std::chrono::steady_clock::now();
        std::lock_guard lock(fetchedMutex);
        if (fetchedForReading.size() >= 4096)
            fetchedForReading.clear(); // a few are enough
        fetchedForReading[ino] = at;
    }
    bool takeFetchedToRead(fuse_ino_t ino)
    {
        const auto at = std::chrono::steady_clock::now();
        std::lock_guard lock(fetchedMutex);
        const auto found = fetchedForReading.find(ino);
        if (found == fetchedForReading.end())
            return false;
        const bool fresh = at - found->second < std::chrono::seconds(2);
        fetchedForReading.erase(found);
        return fresh;
    }
    // The kernel's id of the mount (/proc/self/mountinfo), once a flush looked it up; 0 before.
    std::atomic<long> mountId{0};
    // The last notice of what waits told of failures; the next one tells when they are over.
    std::atomic<bool> toldWaiting{false};
    // The account the service said a credential naming another login than the recorded user's
    // belongs to (signingIn): its access token and the account's id. Under its own mutex.
    struct TokenAccount
    {
        std::mutex mutex;
        QString token;
        qint64 account = 0;
    };
    mutable TokenAccount tokenAccount;
    // The folders' files new files waiting from an earlier run are looked for among.
    mount::EarlierCopyListings earlierCopyListings;

    // Set when the mount is being stopped: no new upload starts, and the loop's end is known.
    std::atomic<bool> stopping{false};
    std::atomic<bool> loopEnded{false};
    // The requests the loop read, by opcode.
    mount::RequestCounts served{};

    // Requests whose answer is still to come from the provider's threads.
    std::mutex pendingMutex;
    std::condition_variable pendingCondition;
    int pending = 0;

    void begin()
    {
        std::lock_guard lock(pendingMutex);
        ++pending;
    }
    void end()
    {
        {
            std::lock_guard lock(pendingMutex);
            --pending;
        }
        pendingCondition.notify_all();
    }

    // When this process began to serve the mount: the time of items without a date of their own.
    static time_t mountedAt()
    {
        static const time_t started = std::time(nullptr);
        return started;
    }

    static struct stat attributes(fuse_ino_t ino, const ItemPtr &item)
    {
        struct stat st;
        std::memset(&st, 0, sizeof st);
        st.st_ino = ino;
        st.st_uid = getuid();
        st.st_gid = getgid();
        const bool folder = !item || item->contentType().isFolder();
        // Writable where the service lets the user change the item (add to a folder); the
        // root holds the projects, which only the service makes.
        const bool writable = item && (item->capabilities() & fileprovider::ItemCapability::Writing);
        st.st_mode = folder ? (S_IFDIR | (writable ? 0700 : 0500)) : (S_IFREG | (writable ? 0600 : 0400));
        st.st_nlink = folder ? 2 : 1;
        if (item && !folder)
            st.st_size = item->documentSize().value_or(0);
        // An item the service gives no date (the root, a project without one) shows the
        // mount's own start rather than the start of the epoch.
        const auto modified = item ? item->contentModificationDate() : std::nullopt;
        st.st_mtime = st.st_ctime = st.st_atime = modified ? modified->toSecsSinceEpoch() : mountedAt();
        if (modified)
            st.st_mtim.tv_nsec = st.st_ctim.tv_nsec = st.st_atim.tv_nsec = long(modified->toMSecsSinceEpoch() % 1000) * 1000000;
        st.st_blksize = 4096;
        st.st_blocks = (st.st_size + 511) / 512;
        return st;
    }

    // The attributes the mount shows: the item's, with the time and the permission bits the
    // mount keeps for it (MountRecord). Write bits show only where the user may change the item.
    struct stat shownAttributes(fuse_ino_t ino, const ItemPtr &item) const
    {
        struct stat st = attributes(ino, item);
        if (!item)
            return st;
        const mount::MountRecord::Kept kept = record.of(ino, item);
        if (kept.modified)
            st.st_mtim = st.st_ctim = st.st_atim = *kept.modified;
        if (kept.mode) {
            const bool writable = item->capabilities() & fileprovider::ItemCapability::Writing;
            st.st_mode = (st.st_mode & S_IFMT) | (*kept.mode & (writable ? 0777u : 0555u));
        }
        return st;
    }

    // Tells the kernel, on a task of its own: the kernel takes the folder's lock to forget a name,
    // and a read of that folder may be waiting for the poll that found the change. The session
    // stays until the task has ended (it counts as pending).
    void tellKernel(std::vector<mount::Forgotten> forgotten)
    {
        if (forgotten.empty())
            return;
        begin();
        fileprovider::Task::run([self = shared_from_this(), forgotten = std::move(forgotten)] {
            fuse_session *se = nullptr;
            {
                std::lock_guard lock(self->nodes.mutex);
                se = self->session;
            }
            for (const mount::Forgotten &item : se ? forgotten : std::vector<mount::Forgotten>()) {
                if (item.ino != 0 && !self->contents.holdBack(item.ino, true))
                    mount::kernel::invalidateInode(se, item.ino, 0, 0);
                if (item.parent != 0)
                    mount::kernel::invalidateEntry(se, item.parent, item.name.constData(), size_t(item.name.size()));
            }
            self->end();
        });
    }

    // remember() of an item as the service gives it now (a lookup's, a listing's, a fetch's):
    // where another client renamed or moved it, the kernel forgets the name it still holds for
    // it, under which a program would otherwise open or write the item until the entry expires.
    // An item whose move, made while the service could not be asked, waits is where it went.
    fuse_ino_t rememberCurrent(const ItemPtr &item, const std::optional<QString> &shown = std::nullopt)
    {
        std::vector<mount::Forgotten> left;
        const fuse_ino_t ino = nodes.remember(removals.shownAs(item), shown, &left);
        tellKernel(std::move(left));
        return ino;
    }

    // Changes the mount found (the poll's, or an item a download asked for): the kernel forgets
    // the names it knows of the items, the listings see the changes, and the items are
    // remembered anew. The kernel forgets the items' inodes too, all but `toldAlready`, whose
    // caller tells the kernel what it must drop itself.
    void see(const fileprovider::DomainHost::Changes &changes, fuse_ino_t toldAlready = 0)
    {
        // Under the names the kernel knows now, before the items are remembered anew.
        std::vector<mount::Forgotten> forgotten;
        for (const ItemIdentifier &identifier : changes.deleted) {
            if (auto item = nodes.forgettingOf(identifier))
                forgotten.push_back(std::move(*item));
        }
        for (const ItemPtr &item : changes.updated) {
            if (auto known = nodes.forgettingOf(item->itemIdentifier())) {
                if (known->ino == toldAlready)
                    known->ino = 0; // its name only
                forgotten.push_back(std::move(*known));
            }
        }
        listingsSee(changes);
        for (const ItemPtr &item : changes.updated)
            nodes.rememberKnown(removals.shownAs(item));
        tellKernel(std::move(forgotten));
    }

    // The changes found by a poll, for the kept listings and those under way (FolderListings),
    // with the folders the mount last saw the items in.
    void listingsSee(const fileprovider::DomainHost::Changes &changes)
    {
        std::vector<mount::FolderListings::Change> seen;
        seen.reserve(changes.deleted.size() + changes.updated.size() + changes.passedOver.size());
        for (const ItemIdentifier &identifier : changes.deleted)
            seen.push_back({identifier, nullptr, nodes.knownParentOf(identifier)});
        for (const ItemPtr &item : changes.updated)
            seen.push_back({item->itemIdentifier(), item, nodes.knownParentOf(item->itemIdentifier())});
        // Those the feed passes over (the user's own, maybe from another machine) count too.
        for (const ItemIdentifier &identifier : changes.passedOver)
            seen.push_back({identifier, nullptr, nodes.knownParentOf(identifier), true});
        listings.polled(seen);
    }

    // Reads the changes, once the poll under way (which may have started before the caller asked)
    // has ended; `then` is told whether they were read.
    void pollAfter(PollWaiter then)
    {
        {
            std::unique_lock lock(nodes.mutex);
            if (session) {
                pollWaiting.push_back(std::move(then));
                // One under way started before: the next one starts when it ends.
                const bool under = polling;
                lock.unlock();
                if (!under)
                    poll();
                return;
            }
        }
        then(false); // the mount is gone
    }

    void poll()
    {
        std::vector<PollWaiter> unanswered;
        bool started = false;
        {
            std::lock_guard lock(nodes.mutex);
            if (polling) {
                // Changes made since the one under way asked are read right after it.
                pollAgain = true;
                return;
            }
            if (!session) {
                unanswered.swap(pollWaiting);
            } else {
                polling = started = true;
                pollAgain = false;
                pollAnswering = std::exchange(pollWaiting, {});
                readingAnchor = !anchor;
            }
        }
        if (!started) {
            for (const PollWaiter &waiter : unanswered)
                waiter(false);
            return;
        }
        begin();
        const auto done = [weak = weak_from_this()](const std::optional<fileprovider::SyncAnchor> &next, bool read) {
            if (const auto self = weak.lock()) {
                std::vector<PollWaiter> answered;
                bool again = false;
                {
                    std::lock_guard lock(self->nodes.mutex);
                    if (next)
                        self->anchor = next;
                    self->polling = false;
                    answered.swap(self->pollAnswering);
                    again = !self->pollWaiting.empty() || self->pollAgain;
                }
                for (const PollWaiter &waiter : answered)
                    waiter(read);
                if (again)
                    self->poll();
                self->end();
            }
        };
        if (!anchor) {
            host->currentSyncAnchor(ItemIdentifier::workingSet(), [done, weak = weak_from_this()](const std::optional<fileprovider::SyncAnchor> &next) {
                // The changes are read from here on: a listing made before may lack a change
                // made before this, which no poll will tell, so it serves no lookup after.
                if (const auto self = weak.lock(); self && next) {
                    std::vector<ItemIdentifier> folders;
                    {
                        std::lock_guard lock(self->nodes.mutex);
                        for (const auto &[ino, node] : self->nodes.byInode) {
                            if (!node.item || node.item->contentType().isFolder())
                                folders.push_back(node.identifier);
                        }
                    }
                    self->listings.forget(folders);
                }
                // The listings that waited start now, not under the forgetting above (nor under
                // that of a read of the anchor that follows this one, should it have failed).
                std::vector<std::function<void()>> waiting;
                if (const auto self = weak.lock()) {
                    std::lock_guard lock(self->nodes.mutex);
                    self->readingAnchor = false;
                    waiting.swap(self->afterAnchor);
                }
                done(next, false);
                for (const auto &start : waiting)
                    start();
            });
            return;
        }
        // Each page of the feed is seen as it comes, before the next is read: after a burst of
        // thousands of uploads, the feed's changes are not all held at once. A page seen stays
        // seen when a later one fails (the changes are the service's), and the next poll reads
        // them all again from the same anchor.
        host->changes(
            ItemIdentifier::workingSet(), *anchor,
            [weak = weak_from_this(), done](const fileprovider::DomainHost::Changes &changes, const std::optional<Error> &error) {
                const auto self = weak.lock();
                if (!self)
                    return;
                if (error) {
                    LOG_WARN(QStringLiteral("[FuseMount] the changes could not be read: %1")
                                 .arg(fileprovider::FileProviderError::describe(*error)));
                    self->metFailure(*error);
                    done(std::nullopt, false);
                    return;
                }
                self->reachedService();
                done(changes.anchor, true);
            },
            [weak = weak_from_this()](const fileprovider::DomainHost::Changes &changes) {
                if (const auto self = weak.lock())
                    self->see(changes);
            });
    }
};

namespace mount {

// A name the kernel can take as one directory entry.
inline bool isEntryName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") && !name.contains(QLatin1Char('/'))
        && !name.contains(QChar(0));
}

// A name the kernel gives as the service writes names (UTF-8); none when it is not UTF-8, since a
// name changed on its way in would stand for another item, or for none.
inline std::optional<QString> nameFrom(const char *name)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    const QByteArrayView bytes(name);
    QString decoded = decoder(bytes);
    if (decoder.hasError() || decoded.toUtf8() != bytes)
        return std::nullopt;
    return decoded;
}

// Whether a name is longer than one directory entry takes (NAME_MAX bytes): ENAMETOOLONG for a
// new name, and for one no item has.
inline bool isTooLong(const char *name)
{
    return std::strlen(name) > NAME_MAX;
}

// The name as the service stores it: composed (NFC), and without a leading U+FEFF, which the JSON
// that carries it there drops.
inline QString serviceName(const QString &name)
{
    QString stored = name.normalized(QString::NormalizationForm_C);
    if (stored.startsWith(QChar(0xFEFF)))
        stored.remove(0, 1);
    return stored;
}

// Whether a new item may take the name: the service stores it as it is. Another name would
// become that of another item, or none the user gave.
inline bool isKeptName(const QString &name)
{
    return serviceName(name) == name;
}

// Gives a folder's items the names they are shown under, in the listing's order. An item keeps
// the name it was shown under before (`before`) while its filename stays; otherwise it is shown
// under its filename, except where an earlier item has that name or it is the name another item
// keeps: then as "<stem> (<n>)<extension>" with the smallest n from 2 that no item of the folder
// has, was given or keeps, so that every item can be reached. Up to the first item whose name
// needs the rest of the folder, each name is known without it (takeOwnName); from that item on,
// every filename of the folder must be known (next).
class EntryNamer
{
public:
    explicit EntryNamer(ShownNames before = {})
        : m_before(std::move(before))
    {
        for (auto shown = m_before.cbegin(); shown != m_before.cend(); ++shown)
            m_kept.insert(shown->name, shown.key());
    }

    // Names kept are those of these items only: the rest of the folder (not yet named) once it
    // is known whole.
    void keepFor(const std::vector<ItemPtr> &items)
    {
        m_kept.clear();
        for (const ItemPtr &item : items) {
            if (const auto earlier = before(item))
                m_kept.insert(*earlier, item->itemIdentifier());
        }
    }

    // Whether an item is shown under its filename `name` (one that can be an entry: the caller
    // checked isEntryName) whatever the rest of the folder holds: no item before it has that
    // name, and no other item keeps it. Gives it the name when so.
    bool takeOwnName(const ItemPtr &item, const QString &name)
    {
        if (!m_before.isEmpty() || !m_kept.isEmpty()) {
            const auto earlier = before(item);
            if (earlier ? *earlier != name : keptByOther(name, item->itemIdentifier()))
                return false;
        }
        // Given already: to an item before it.
        return m_given.insert(name).second;
    }

    // The name the next item is shown under, `taken` holding the filenames of its folder's items
    // not named yet (the names given so far are the namer's own); empty for an item that cannot
    // be an entry.
    QString next(const ItemPtr &item, const std::unordered_set<QString> &taken)
    {
        const QString name = item->filename();
        if (!isEntryName(name))
            return {};
        const ItemIdentifier identifier = item->itemIdentifier();
        const auto earlier = before(item);
        if (earlier && !m_given.contains(*earlier) && (*earlier == name || !taken.contains(*earlier))
            && !keptByOther(*earlier, identifier))
            return give(*earlier);
        if (!m_given.contains(name) && !keptByOther(name, identifier))
            return give(name);
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        const QString stem = dot > 0 ? name.left(dot) : name;
        const QString extension = dot > 0 ? name.mid(dot) : QString();
        QString shown;
        for (int n = 2;; ++n) {
            shown = QStringLiteral("%1 (%2)%3").arg(stem, QString::number(n), extension);
            if (!taken.contains(shown) && !m_given.contains(shown) && !m_kept.contains(shown))
                break;
        }
        LOG_DEBUG(QStringLiteral("[FuseMount] %1 is shown as %2: another item in its folder has its name")
                     .arg(identifier.rawValue(), shown));
        return give(shown);
    }

private:
    // The name the item was shown under before, while it has the filename it had then.
    std::optional<QString> before(const ItemPtr &item) const
    {
        const auto shown = m_before.constFind(item->itemIdentifier());
        if (shown == m_before.cend() || shown->filename != item->filename())
            return std::nullopt;
        return shown->name;
    }
    bool keptByOther(const QString &name, const ItemIdentifier &identifier) const
    {
        const auto keeper = m_kept.constFind(name);
        return keeper != m_kept.cend() && *keeper != identifier;
    }
    QString give(const QString &name)
    {
        m_given.insert(name);
        return name;
    }

    ShownNames m_before;
    QHash<QString, ItemIdentifier> m_kept; // name → the item that keeps it
    // A standard table: a folder's thousands of names go in several times faster than in a QSet.
    std::unordered_set<QString> m_given;
};

// The names of a whole folder's items (EntryNamer), in its order; an item listed twice is named
// once, where it came first (empty names after).
inline std::vector<QString> entryNames(const std::vector<ItemPtr> &items, const ShownNames &before = {})
{
    std::unordered_set<QString> taken;
    taken.reserve(items.size());
    for (const ItemPtr &item : items)
        taken.insert(item->filename());
    EntryNamer namer(before);
    namer.keepFor(items);
    std::unordered_set<ItemIdentifier> named;
    named.reserve(items.size());
    std::vector<QString> names;
    names.reserve(items.size());
    for (const ItemPtr &item : items)
        names.push_back(named.insert(item->itemIdentifier()).second ? namer.next(item, taken) : QString());
    return names;
}

inline FuseMount::State &stateOf(fuse_req_t req)
{
    return *static_cast<FuseMount::State *>(fuse_req_userdata(req));
}

// Whether a request was answered: by its own answer from the service, or by what the mount knows
// once the service went quiet (FuseMount::State::whenUnanswered), whichever came first. The one
// that claims it answers; one that answers from another thread than the request's own counts as
// pending (begin()) from before its claim to after its answer, so that the session is still there.
class AnsweredOnce
{
public:
    bool waiting() const
    {
        std::lock_guard lock(m_mutex);
        return !m_answered;
    }
    // Whether the caller answers: nobody did before.
    bool claim()
    {
        std::lock_guard lock(m_mutex);
        return !std::exchange(m_answered, true);
    }

private:
    mutable std::mutex m_mutex;
    bool m_answered = false;
};

// What a request that must ask the service answers while it is out of reach (EIO), at once.
inline Error unreachable()
{
    return fileprovider::FileProviderError::error(fileprovider::FileProviderError::ServerUnreachable);
}

// Answers with the error's errno; a signed-out service also opens the authentication screen, and
// one out of reach puts the mount offline.
inline void replyError(fuse_req_t req, const Error &error)
{
    FuseMount::State &state = stateOf(req);
    state.metFailure(error);
    fuse_reply_err(req, errnoForError(error));
    if (state.prompt && needsAuthentication(error))
        state.prompt->request(state.host->domain().identifier);
}

// What an open file's handle (fuse_file_info::fh) points at, from open or create until release.
// Each call answers its request, now or later from the provider's threads.
class OpenFile
{
public:
    virtual ~OpenFile() = default;
    virtual void read(fuse_req_t req, size_t size, off_t offset) = 0;
    // `append`: the handle is open with O_APPEND, so the bytes go at the file's end, whatever
    // `offset` the kernel took from the size it knew.
    virtual void write(fuse_req_t req, const char *data, size_t size, off_t offset, bool append)
    {
        (void)data, (void)size, (void)offset, (void)append;
        fuse_reply_err(req, EBADF);
    }
    virtual void flush(fuse_req_t req) { fuse_reply_err(req, 0); }
    // fsync: 0 or an errno. Off the loop thread; the handle stays until the answer.
    virtual int sync() { return 0; }
};

inline OpenFile *openFileOf(const fuse_file_info *info)
{
    return reinterpret_cast<OpenFile *>(info->fh);
}

// Files open for writing at a stop (WrittenFile+Upload.cpp): whether one is uploading, and the
// cancellation of every upload (its close fails, its multipart upload is aborted).
bool uploadsInFlight(FuseMount::State &state);
void cancelUploads(FuseMount::State &state);
// What the last run left waiting in the store is uploaded (WrittenFile+Resume.cpp), at the mount's start.
// `takenUp` runs once each file is the mount's again (its node and written file made, so that a
// request meets it) or, where the service could not be asked, left to a later try.
void resumeWaiting(const std::shared_ptr<FuseMount::State> &state, std::function<void()> takenUp);
// Lets go the files held for their uploads at the stop: what waits stays in the store.
void releaseWaiting(FuseMount::State &state);
// Removals while the service cannot be asked (FuseMount+Removals.cpp). An unlink of the stored
// file, or an rmdir of the stored folder the mount knows to be empty, at `ino` (`node`), kept in
// the store and answered 0, to be made once the service answers: false, with nothing answered,
// where it cannot be kept (the mount is online, the folder's listing is not known, the store
// cannot take it, new contents of the file wait).
bool keepRemoval(const std::shared_ptr<FuseMount::State> &state, fuse_req_t req, fuse_ino_t ino, const Node &node, bool folder);
// A rename or move of the stored file or folder `item` at `ino` to the free name `to` in the
// stored folder `target`, both folders' listings known, kept in the store as keepRemoval() keeps
// a removal (in the same order), shown there at once and answered 0, to be made once the service
// answers: false, with nothing answered, where it cannot be kept (as keepRemoval(), or the name is
// taken in what the mount knows of the folder).
bool keepMove(const std::shared_ptr<FuseMount::State> &state, fuse_req_t req, fuse_ino_t ino, const ItemPtr &item, const Node &target,
              const QString &to);
// Makes the removals and moves that wait, one after the other in the order they were made, while
// the service answers; from a task of its own.
void makeRemovals(const std::shared_ptr<FuseMount::State> &state);
// Removals and moves a run before left in the store (or of an account that signed in again),
// taken out of `entries` (the store's entries handed over) and up: their items are shown nowhere
// (a moved one where it went once it is moved), and they are made once the service answers.
void takeUpRemovals(const std::shared_ptr<FuseMount::State> &state, std::vector<WaitingUploads::Entry> &entries);
// Tells the user what waits for its upload, when a try failed or failed before (UploadNotices).
void tellWaiting(FuseMount::State &state);
// The service's stable id of a user, as the store of waiting uploads names accounts; empty for
// none.
QString accountOf(const std::optional<common::KVTUser> &user);
// The store follows the account signed in now, asked before each upload of waiting contents, at
// each poll and by pendingUploads(): when another account signed in since, what it left waiting
// is uploaded, and the other one's files wait (WrittenFile+Resume.cpp). Not under a request lock: it
// reads the shared defaults.
void followSignedIn(const std::shared_ptr<FuseMount::State> &state);
// What a file of another account's answers when its upload would start: it waits.
Error otherAccountError();
// The credential the domain's requests go with now (its access token); empty when none. Not
// under a request lock: the keychain may be read.
QString credentialOf(const FuseMount::State &state);
// Whether no account is settled for the domain: no user recorded or no credential, or a
// credential of another account than the user recorded (a sign-in under way writes the
// credential first). A credential naming another login is asked of the service once: a login
// renamed is still the same account. Not under a request lock: it may wait for the service.
bool signingIn(const FuseMount::State &state);
// Whether a refusal met by the upload of the waiting contents `entry` may be the account's, not
// the file's: another account signed in since (the store follows it, as above), or is signing in
// (the credential names another login than the user recorded for the domain), or the credential
// changed since the refused request went (`asked`, credentialOf() then). Such a file waits for
// its account instead of going beside a "removed" item or aside as refused. Not under a request
// lock.
bool signedInElsewhere(const std::shared_ptr<FuseMount::State> &state, const QString &entry, const QString &asked);

// The folder's entries by the names they are shown under (FolderListings): at once from a fresh
// kept listing, else once the listing under way, or a new one, ends whole.
void folderEntries(const std::shared_ptr<FuseMount::State> &state, const ItemIdentifier &folder, FolderListings::Answer answer);

// Opening and reading contents (FuseMount+Contents.cpp). cancelContents ends every download
// still running, so that the reads waiting for them are answered before the session goes;
// releaseReaders deletes the read handles the kernel never released, once the session is gone.
void onOpen(fuse_req_t req, fuse_ino_t ino, fuse_file_info *info);
void cancelContents(FuseMount::State &state);
void releaseReaders(FuseMount::State &state);
void configureReading(fuse_conn_info *conn);
// Runs `then` once no page of the file's downloaded contents is on its way into the kernel's
// cache (at once when none is): the kernel hears that the file is open for writing only then.
void afterPageStores(FuseMount::State &state, fuse_ino_t ino, std::function<void()> then);

// Changes made through the mount (FuseMount+Changes.cpp). onOpen hands an open asking for write
// access to onOpenForWriting.
void onOpenForWriting(fuse_req_t req, fuse_ino_t ino, fuse_file_info *info);
// Answers a read-only open of a file open for writing with a handle that reads what was written
// and whose close uploads nothing; false when the file is not open for writing.
bool openWrittenForReading(fuse_req_t req, fuse_ino_t ino, fuse_file_info *info);
void onCreate(fuse_req_t req, fuse_ino_t parent, const char *name, mode_t mode, fuse_file_info *info);
void onMkdir(fuse_req_t req, fuse_ino_t parent, const char *name, mode_t mode);
void onRename(fuse_req_t req, fuse_ino_t parent, const char *name, fuse_ino_t newparent, const char *newname, unsigned int flags);
void onUnlink(fuse_req_t req, fuse_ino_t parent, const char *name);
void onRmdir(fuse_req_t req, fuse_ino_t parent, const char *name);
void onSetattr(fuse_req_t req, fuse_ino_t ino, struct stat *attr, int to_set, fuse_file_info *info);
void onSymlink(fuse_req_t req, const char *link, fuse_ino_t parent, const char *name);
// Answers getattr of a file open for writing, or of a new file not uploaded yet; false for
// any other inode.
bool replyWrittenAttributes(fuse_req_t req, fuse_ino_t ino);
// The entry of a new file not uploaded yet, which no listing of the service holds.
std::optional<fuse_entry_param> newFileEntry(FuseMount::State &state, fuse_ino_t parent, const QString &name);
// A closed new file of the mount's own (an editor's backup kept under the name, contents whose
// upload waits) that goes by the name of a stored item in `folder` gives the name up to it: the
// name stands for the stored item from then on, in this mount as on the service, however that
// item moves later, and the file goes under a free one ("name (2)"), which the notice of its
// upload tells. A file still being written keeps the name: its close stores it under a free one
// all the same. Nothing is told to the kernel here (a request in the folder may be under way).
// Whether a file gave the name up.
bool yieldToStored(FuseMount::State &state, const ItemIdentifier &folder, const QString &name);

// Saves by renaming the original away (FuseMount+Saves.cpp, EditorSaves). A stored file renamed
// within its folder (`before` → `after`) leaves its name to be taken back; a new file made under
// that name soon after takes the item back (`then` gets it, renamed back, with the old contents
// kept under the backup name as a new file of the mount's own), or `then` gets none and the new
// file is a new item. The poll stores the backups still there a while after the new contents;
// the stop stores them all.
void renamedAway(FuseMount::State &state, fuse_ino_t ino, const ItemPtr &before, const ItemPtr &after);
void takeBackRenamedAway(const std::shared_ptr<FuseMount::State> &state, const ItemIdentifier &folder, const QString &name,
                         std::function<void(const ItemPtr &taken)> then);
void settleBackups(FuseMount::State &state);
void storeBackups(FuseMount::State &state);
// A stored file renamed over its own backup ("<name>~", from an earlier save), as Emacs saves:
// the backup's item goes to the trash and the file is renamed, keeping its item, so that the
// new file made under its name takes it back. Answers the rename and returns true, or returns
// false at once for any other rename over a file.
bool renameOverOwnBackup(const std::shared_ptr<FuseMount::State> &state, fuse_req_t req, fuse_ino_t ino, const ItemPtr &item, fuse_ino_t folderIno,
                         fuse_ino_t backupIno, const ItemPtr &backup);

} // namespace mount
} // namespace ferrow::provider
