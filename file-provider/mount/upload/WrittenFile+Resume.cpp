#include "WrittenFile.h"

// The store's waiting files taken up at the start and when the account changes, and whose
// account each is.

#include "common/CommonError.h"
#include "common/OAuthManager.h"
#include "extension/Extension.h"
#include "fileprovider/Task.h"

#include <algorithm>
#include <deque>
#include <map>
#include <unordered_map>
#include <utility>

FERROW_LOG_TAG("WrittenFile");

namespace ferrow::provider::mount {

using fileprovider::ContentType;

void tellWaiting(FuseMount::State &state)
{
    if (!state.uploadNotices)
        return;
    const bool told = state.toldWaiting;
    // Asked at every upload's end: while nothing failed and nothing was told, the store's
    // entries are not walked (thousands wait behind a tar).
    if (!told && !state.waiting.anyFailed())
        return;
    const WaitingUploads::Totals totals = state.waiting.totals();
    if (!totals.failed.isEmpty()) {
        state.toldWaiting = true;
        state.uploadNotices->waiting(totals.files, totals.bytes, totals.failed);
    } else if (told) {
        // Told of failures before: the notice follows the queue until it is empty.
        if (totals.files == 0)
            state.toldWaiting = false;
        state.uploadNotices->waiting(totals.files, totals.bytes, {});
    }
}

namespace {

// The store's folder, held open while the entries of one item are taken up: their contents are
// opened in it, not along the whole path for each of thousands.
class StoreFolder
{
public:
    explicit StoreFolder(const WaitingUploads &store)
        : path(store.folder())
        , fd(store.holdFolder())
        , m_store(store)
    {
    }
    ~StoreFolder() { m_store.releaseFolder(fd); }
    StoreFolder(const StoreFolder &) = delete;
    StoreFolder &operator=(const StoreFolder &) = delete;

    const QString path; // (one string for every file's folder)
    const int fd;       // -1 when it is not held: the contents are opened by their path

private:
    const WaitingUploads &m_store;
};

// The contents a run before left for the item, which the service still has.
void resumeOnto(const std::shared_ptr<FuseMount::State> &state, const WaitingUploads::Entry &entry, const StoreFolder &store,
                const ItemPtr &item)
{
    const fuse_ino_t ino = state->nodes.remember(item);
    auto file = WrittenFile::resume(state, ino, store.path, store.fd, entry);
    if (!file || state->written.share(ino, file) != file) {
        TLOG_WARN(QStringLiteral("the waiting contents of %1 are kept for the next start").arg(item->filename()));
        return;
    }
    file->setItem(item);
    file->setBaseVersion(entry.baseVersion); // what the change started from, not what is there now
    file->writeBack([](const std::optional<Error> &) {});
}

// New files a run before left, made in their folder (`folder`, the service's): thousands of one
// folder after a tar. They take the nodes' lock once for their inodes and once for their nodes:
// the answers for many folders come at once, on as many threads, which would otherwise wait for
// each other at every file.
void resumeNew(const std::shared_ptr<FuseMount::State> &state, const std::vector<WaitingUploads::Entry> &entries,
               const StoreFolder &store, const ItemPtr &folder)
{
    if (entries.empty())
        return;
    state->nodes.remember(folder); // its inode, which the lookups of the files' names come through
    const ItemIdentifier parent = folder->itemIdentifier();
    const QString boot = state->waiting.boot();
    fuse_ino_t first = 0;
    {
        std::lock_guard lock(state->nodes.mutex);
        first = state->nodes.nextInode;
        state->nodes.nextInode += entries.size();
    }
    struct Taken
    {
        fuse_ino_t ino;
        std::shared_ptr<WrittenFile> file;
        const WaitingUploads::Entry *entry;
    };
    std::vector<Taken> taken;
    taken.reserve(entries.size());
    for (size_t n = 0; n < entries.size(); ++n) {
        const WaitingUploads::Entry &entry = entries[n];
        const fuse_ino_t ino = first + n;
        auto file = WrittenFile::resume(state, ino, store.path, store.fd, entry);
        if (!file)
            continue;
        // Its entry names that folder already: written again only to say the present boot (after
        // a power loss, its contents were read whole at the store's opening), or the folder the
        // service answered for it.
        const bool recorded = parent == ItemIdentifier(entry.parent) && entry.boot == boot;
        file->setNew(parent, entry.name, entry.yielded, recorded);
        taken.push_back({ino, std::move(file), &entry});
    }
    {
        std::lock_guard lock(state->nodes.mutex);
        for (const Taken &one : taken) {
            const ItemIdentifier identifier = provisionalIdentifier(one.ino);
            state->nodes.inodes.insert(identifier, one.ino);
            state->nodes.byInode[one.ino] = Node{identifier,
                                                 std::make_shared<NewItem>(identifier, parent, one.entry->name, ContentType::item(), one.entry->modified),
                                                 one.entry->name};
            state->nodes.addNewFile(one.ino, parent);
            state->written.files[one.ino] = one.file;
        }
    }
    for (const Taken &one : taken) {
        if (one.entry->mode)
            state->record.setMode(one.ino, nullptr, *one.entry->mode);
    }
    if (!taken.empty())
        state->listings.forget({parent});
    for (const Taken &one : taken)
        one.file->writeBack([](const std::optional<Error> &) {});
}

// Runs `then` when the last owner lets it go: once each of the entries it went with was taken
// up, or left to a later try.
class WhenTakenUp
{
public:
    explicit WhenTakenUp(std::function<void()> then)
        : m_then(std::move(then))
    {
    }
    ~WhenTakenUp()
    {
        if (m_then)
            m_then();
    }
    WhenTakenUp(const WhenTakenUp &) = delete;
    WhenTakenUp &operator=(const WhenTakenUp &) = delete;

private:
    std::function<void()> m_then;
};

// Takes up entries that wait for one item of the service (the item their new contents are for,
// or the folder of new files), asked for once: thousands of files of one folder wait after a
// tar, and each of their own requests would hold the mount's start.
void resumeEntries(const std::shared_ptr<FuseMount::State> &state, std::vector<WaitingUploads::Entry> entries, int tries,
                   std::shared_ptr<WhenTakenUp> takenUp = nullptr)
{
    if (state->stopping || entries.empty())
        return;
    const bool onto = !entries.front().item.isEmpty();
    const ItemIdentifier asked(onto ? entries.front().item : entries.front().parent);
    state->begin();
    const QString credential = credentialOf(*state);
    state->host->item(asked, [state, entries = std::move(entries), onto, tries, takenUp, credential](const ItemPtr &found,
                                                                                                  const std::optional<Error> &error) mutable {
        // Let go once the entries are taken up here (or left to a later try), whenever the
        // answer itself goes.
        const std::shared_ptr<WhenTakenUp> taken = std::exchange(takenUp, nullptr);
        std::vector<WaitingUploads::Entry> later;
        if (found) {
            const StoreFolder store(state->waiting);
            if (onto) {
                for (const WaitingUploads::Entry &entry : entries)
                    resumeOnto(state, entry, store, found);
            } else {
                resumeNew(state, entries, store, found);
            }
            entries.clear();
        }
        for (WaitingUploads::Entry &entry : entries) {
            // Not found, or refused, by another account signing in meanwhile: tried again later.
            const bool elsewhere = error && isRefusal(*error) && signedInElsewhere(state, entry.file, credential);
            if (!elsewhere && error && errnoForError(*error) == ENOENT && onto && !entry.parent.isEmpty()) {
                // The item went meanwhile: its new contents go into its folder as a new file.
                entry.item.clear();
                entry.baseVersion.clear();
                resumeEntries(state, {entry}, 0, taken);
            } else if (!elsewhere && error && isRefusal(*error)) {
                // Nowhere to put it on the service: kept for the user.
                if (const auto kept = state->waiting.keepRefused(entry.file, state->host->domain().identifier, entry.name)) {
                    TLOG_ERROR(QStringLiteral("%1 has no folder on the service any more; its contents are kept at %2").arg(entry.name, *kept));
                    if (state->uploadNotices)
                        state->uploadNotices->refused(entry.name, *error, *kept);
                }
            } else if (state->retries) {
                // The service cannot be asked now: again later, as an upload would be.
                state->waiting.setFailed(entry.file, true);
                later.push_back(std::move(entry));
            }
        }
        if (!later.empty()) {
            tellWaiting(*state);
            std::chrono::milliseconds wait = state->retryFirst;
            for (int n = 0; n < tries && wait < state->retryMost; ++n)
                wait *= 2;
            state->retries->after(std::min(wait, state->retryMost), [weak = std::weak_ptr(state), later = std::move(later), tries] {
                if (const auto state = weak.lock())
                    fileprovider::Task::run([state, later, tries] { resumeEntries(state, later, tries + 1); });
            });
        }
        state->end();
    });
}

// The folders to be made that the store holds, and the files that wait in them, are left in the
// store as they are: this mount makes no such folder (its mkdir waits for the service), so their
// entries come from another version of the program. Nothing of them is uploaded, kept aside or
// removed; the files count among those that wait.
void leaveFoldersToBeMade(std::vector<WaitingUploads::Entry> &entries)
{
    const auto left = std::erase_if(entries, [](const WaitingUploads::Entry &entry) {
        return entry.newFolder || !WaitingUploads::folderFileOf(entry.parent).isEmpty();
    });
    if (left > 0)
        TLOG_WARN(QStringLiteral("%1 folders to be made and files in them wait in the store: kept there, not made").arg(left));
}

// Takes up entries, those that wait for the same item of the service together.
void resumeAll(const std::shared_ptr<FuseMount::State> &state, std::vector<WaitingUploads::Entry> entries,
               const std::shared_ptr<WhenTakenUp> &takenUp = nullptr)
{
    // New contents of an item by the item, new files by their folder; in the order each was met.
    std::map<std::pair<bool, QString>, size_t> groupOf;
    std::vector<std::vector<WaitingUploads::Entry>> groups;
    for (WaitingUploads::Entry &entry : entries) {
        const bool onto = !entry.item.isEmpty();
        const auto [at, made] = groupOf.try_emplace({onto, onto ? entry.item : entry.parent}, groups.size());
        if (made)
            groups.emplace_back();
        groups[at->second].push_back(std::move(entry));
    }
    entries.clear();
    for (std::vector<WaitingUploads::Entry> &group : groups)
        resumeEntries(state, std::move(group), 0, takenUp);
}

} // namespace

void resumeWaiting(const std::shared_ptr<FuseMount::State> &state, std::function<void()> takenUp)
{
    const auto taken = std::make_shared<WhenTakenUp>(std::move(takenUp));
    // What the store could not account for went where the user can reach it: told.
    for (const WaitingUploads::Kept &kept : state->waiting.kept()) {
        TLOG_ERROR(QStringLiteral("%1 was not uploaded: %2; its contents are kept at %3")
                       .arg(kept.name, kept.reason, kept.path.isEmpty() ? state->waiting.folder() : kept.path));
        if (state->uploadNotices && !kept.path.isEmpty())
            state->uploadNotices->refused(
                kept.name, Error(QStringLiteral("ferrow.mount"), 2, {{Error::LocalizedDescriptionKey, kept.reason}}), kept.path);
    }
    // Written while another account was signed in: they wait in the store for it, never uploaded
    // with this account's credential.
    if (const size_t others = state->waiting.foreignCount(); others > 0) {
        TLOG_WARN(QStringLiteral("%1 files wait for the account that wrote them to sign in here again").arg(others));
        tellWaiting(*state);
    }
    std::vector<WaitingUploads::Entry> entries = state->waiting.takeRecovered();
    // Removals first: the folders' uploads wait for them, and their items are shown nowhere.
    takeUpRemovals(state, entries);
    leaveFoldersToBeMade(entries);
    if (!entries.empty())
        TLOG_INFO(QStringLiteral("%1 files a run before left waiting are uploaded").arg(entries.size()));
    resumeAll(state, std::move(entries), taken);
    // The store's opening read thousands of entries into memory that is free again now, between
    // the entries it keeps; the files taken up are made on the provider's threads, in another of
    // the C library's heaps, and would not reuse it.
    giveBackFreeHeap();
}

void followSignedIn(const std::shared_ptr<FuseMount::State> &state)
{
    if (!state->waiting.isOpen())
        return;
    const QString signedIn = accountOf(common::SharedContainer::currentUser());
    if (signedIn == state->waiting.account())
        return;
    // Another account signed in under the running mount: what it left waiting goes up now, and
    // what the other one wrote waits for it.
    TLOG_WARN(QStringLiteral("another account signed in: the files waiting for it are uploaded, the others wait"));
    std::vector<WaitingUploads::Entry> entries = state->waiting.switchAccount(signedIn);
    // Its removals first, as at the start.
    takeUpRemovals(state, entries);
    leaveFoldersToBeMade(entries);
    resumeAll(state, std::move(entries));
}

QString accountOf(const std::optional<common::KVTUser> &user)
{
    return user && user->id != 0 ? QString::number(user->id) : QString();
}

QString credentialOf(const FuseMount::State &state)
{
    const auto credential = common::OAuthManager::shared().credential(state.host->domain().identifier);
    return credential && credential->accessToken() ? *credential->accessToken() : QString();
}

namespace {

// The service's id of the account an access token belongs to, asked of the service once per
// token (a sign-in makes a new one): 0 while that is not known.
qint64 accountOfToken(const FuseMount::State &state, const QString &token)
{
    FuseMount::State::TokenAccount &known = state.tokenAccount;
    {
        std::lock_guard lock(known.mutex);
        if (token == known.token)
            return known.account;
    }
    const auto extension = std::dynamic_pointer_cast<Extension>(state.host->extension());
    if (!extension || token.isEmpty())
        return 0;
    const auto user = extension->connection().makeAPICall(common::KVTUserParameter(), std::nullopt, true);
    // The request went with the credential of its moment: its answer counts for `token` only
    // when that is still the one.
    if (!user || user->id == 0 || credentialOf(state) != token)
        return 0;
    std::lock_guard lock(known.mutex);
    known.token = token;
    known.account = user->id;
    return known.account;
}

} // namespace

bool signingIn(const FuseMount::State &state)
{
    const std::optional<common::KVTUser> user = common::SharedContainer::currentUser();
    const auto credential = common::OAuthManager::shared().credential(state.host->domain().identifier);
    if (!user || !credential)
        return true;
    const std::optional<QString> login = credential->login();
    if (!login || login->isEmpty() || *login == user->login)
        return false;
    // Another login than the user recorded: a sign-in under way, or the same account whose
    // login was renamed since one of the two was written. The service says whose it is.
    const QString token = credential->accessToken() ? *credential->accessToken() : QString();
    return accountOfToken(state, token) != user->id;
}

bool signedInElsewhere(const std::shared_ptr<FuseMount::State> &state, const QString &entry, const QString &asked)
{
    if (!state->waiting.isOpen())
        return false;
    if (credentialOf(*state) != asked)
        return true;
    followSignedIn(state);
    if (!entry.isEmpty() && state->waiting.holds(entry) && !state->waiting.isOwn(entry))
        return true;
    return signingIn(*state);
}

Error otherAccountError()
{
    return Error(QStringLiteral("ferrow.mount"), 3,
                 {{Error::LocalizedDescriptionKey, QStringLiteral("It waits for the account that wrote it to sign in here again.")}});
}

void releaseWaiting(FuseMount::State &state)
{
    if (state.retries)
        state.retries->stop();
    // The removals stay in the store; what waited for them ends as the stop has it.
    for (const std::function<void()> &then : state.removals.clear())
        then();
    std::deque<std::function<void()>> queued;
    {
        std::lock_guard lock(state.behindMutex);
        queued.swap(state.behindWaiting);
    }
    queued.clear(); // their files stay in the store
    std::unordered_map<const WrittenFile *, std::shared_ptr<WrittenFile>> held;
    {
        std::lock_guard lock(state.heldMutex);
        held.swap(state.held);
    }
    held.clear(); // what still waits stays in the store
}

} // namespace ferrow::provider::mount
