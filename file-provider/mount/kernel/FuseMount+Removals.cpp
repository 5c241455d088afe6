// Removals of stored items while the service cannot be asked: kept in the store, shown at once,
// and made once the service answers again, in the order they were made.

#include "mount/upload/WrittenFile.h"

#include "fileprovider/Task.h"

FERROW_LOG_TAG("FuseMount");

namespace ferrow::provider::mount {

using fileprovider::ItemIdentifier;

bool keepRemoval(const std::shared_ptr<FuseMount::State> &state, fuse_req_t req, fuse_ino_t ino, const Node &node, bool folder)
{
    if (!state->offline() || !node.item || isProvisional(node.item) || !state->waiting.isOpen())
        return false;
    // New contents of the file that wait go up on their own: the removal is the service's to make
    // after them, as online.
    if (state->written.find(ino))
        return false;
    const ItemIdentifier identifier = node.identifier;
    const ItemIdentifier parent = node.item->parentItemIdentifier();
    // Only what the mount knows: the folder's whole listing shows the item, and a folder's own
    // shows nothing, with no new file of the mount's own in it.
    const auto listed = state->listings.known(parent);
    if (!listed || !listed->shows(identifier))
        return false;
    if (folder) {
        const auto inside = state->listings.known(identifier);
        if (!inside || !inside->byName().isEmpty())
            return false;
        std::lock_guard lock(state->nodes.mutex);
        if (anyNewFile(state->nodes, identifier, [](fuse_ino_t, const Node &) { return true; }))
            return false;
    }
    WaitingUploads::Entry entry;
    entry.item = identifier.rawValue();
    entry.parent = parent.rawValue();
    entry.name = node.item->filename();
    entry.baseVersion = MountRecord::versionOf(node.item);
    entry.folder = folder;
    entry.modified = QDateTime::currentDateTimeUtc();
    // On the disk before the program is told.
    if (!state->waiting.putRemoval(entry)) {
        TLOG_WARN(QStringLiteral("the removal of %1 could not be kept on the local disk").arg(entry.name));
        return false;
    }
    TLOG_INFO(QStringLiteral("%1 is removed while the service cannot be reached: the service removes it once it answers").arg(entry.name));
    state->removals.add({entry, node.item});
    state->listings.withdraw(parent, identifier);
    {
        std::lock_guard lock(state->nodes.mutex);
        state->nodes.byInode.erase(ino);
        state->nodes.inodes.remove(identifier);
    }
    fuse_reply_err(req, 0);
    // Back meanwhile: made now.
    makeRemovals(state);
    return true;
}

void takeUpRemovals(const std::shared_ptr<FuseMount::State> &state, std::vector<WaitingUploads::Entry> &entries)
{
    std::vector<WaitingUploads::Entry> removals;
    std::erase_if(entries, [&removals](WaitingUploads::Entry &entry) {
        const bool removal = entry.removal;
        if (removal)
            removals.push_back(std::move(entry));
        return removal;
    });
    if (removals.empty())
        return;
    TLOG_INFO(QStringLiteral("%1 removals a run before left waiting are made").arg(removals.size()));
    for (const WaitingUploads::Entry &entry : removals) {
        state->removals.add({entry, nullptr});
        // Listed before it was taken up (another account's run): shown no more.
        state->listings.withdraw(ItemIdentifier(entry.parent), ItemIdentifier(entry.item));
    }
    makeRemovals(state);
}

namespace {

void makeNext(const std::shared_ptr<FuseMount::State> &state);

// The removal is over: its entry goes, what waited for its folder's removals goes on, and the
// next one is made.
void over(const std::shared_ptr<FuseMount::State> &state, const WaitingUploads::Entry &entry)
{
    const std::vector<std::function<void()>> waited = state->removals.over(entry.file);
    // Listed afresh from here on: without the item once it was made, with it where it was not.
    state->listings.forget({ItemIdentifier(entry.parent), ItemIdentifier(entry.item)});
    state->waiting.remove(entry.file);
    for (const std::function<void()> &then : waited)
        then();
    makeNext(state);
}

// Not made: the item stays on the service, and is shown again; the user is told why.
void notMade(const std::shared_ptr<FuseMount::State> &state, const WaitingUploads::Entry &entry, UploadNotices::NotRemoved why,
             const std::optional<Error> &failure = std::nullopt)
{
    TLOG_WARN(QStringLiteral("%1 is not removed on the service: %2")
                  .arg(entry.name, why == UploadNotices::NotRemoved::changed   ? QStringLiteral("another client changed it meanwhile")
                                   : why == UploadNotices::NotRemoved::notEmpty ? QStringLiteral("another client put items into it meanwhile")
                                                                                : common::describeFailure(*failure)));
    if (state->uploadNotices)
        state->uploadNotices->notRemoved(entry.name, why, failure);
    over(state, entry);
}

// Asks again after `wait`.
void again(const std::shared_ptr<FuseMount::State> &state, std::chrono::milliseconds wait)
{
    if (state->retries)
        state->retries->after(wait, [weak = std::weak_ptr(state)] {
            if (const auto state = weak.lock())
                makeRemovals(state);
        });
}

// The service could not be asked, or not as the removal's account: it waits on, and is made once
// the service answers again (reachedService()), or after a while.
void later(const std::shared_ptr<FuseMount::State> &state, const std::optional<Error> &error)
{
    state->removals.again();
    if (error && state->metFailure(*error))
        return;
    again(state, state->retryMost);
}

// A failure the removal meets: the item is gone already (made), the service cannot be asked now
// (later), or it refuses the removal for good (not made).
void failed(const std::shared_ptr<FuseMount::State> &state, const WaitingUploads::Entry &entry, const Error &error, const QString &asked)
{
    const bool elsewhere = signedInElsewhere(state, entry.file, asked);
    if (!elsewhere && errnoForError(error) == ENOENT) {
        TLOG_INFO(QStringLiteral("%1 is gone from the service already").arg(entry.name));
        over(state, entry);
    } else if (!elsewhere && isRefusal(error)) {
        notMade(state, entry, UploadNotices::NotRemoved::refused, error);
    } else {
        later(state, error);
    }
}

void trash(const std::shared_ptr<FuseMount::State> &state, const WaitingUploads::Entry &entry, const QString &asked)
{
    state->host->deleteItem(ItemIdentifier(entry.item), [state, entry, asked](const std::optional<Error> &error) {
        if (error) {
            failed(state, entry, *error, asked);
        } else {
            state->reachedService();
            TLOG_INFO(QStringLiteral("%1, removed while the service could not be reached, is removed on the service").arg(entry.name));
            over(state, entry);
        }
        state->end();
    });
}

void makeNext(const std::shared_ptr<FuseMount::State> &state)
{
    if (state->stopping || state->offline() || !state->waiting.isOpen())
        return;
    // Only with the credential of the account that made it: another's waits for it, and none is
    // made while a sign-in is under way.
    followSignedIn(state);
    if (signingIn(*state)) {
        again(state, state->retryFirst);
        return;
    }
    const std::optional<WaitingRemovals::Removal> next = state->removals.next(state->waiting.account());
    if (!next)
        return;
    const WaitingUploads::Entry entry = next->entry;
    const QString asked = credentialOf(*state);
    state->begin();
    // Made only on the item as the mount knew it: contents another client stored meanwhile, or
    // items put into a folder, are theirs to keep.
    state->host->item(ItemIdentifier(entry.item), [state, entry, asked](const ItemPtr &current, const std::optional<Error> &error) {
        if (error || !current) {
            failed(state, entry, error.value_or(fileprovider::FileProviderError::error(fileprovider::FileProviderError::ServerUnreachable)), asked);
            state->end();
            return;
        }
        state->reachedService();
        const QString now = MountRecord::versionOf(current);
        if (!entry.folder && (now != entry.baseVersion || current->contentType().isFolder())) {
            notMade(state, entry, UploadNotices::NotRemoved::changed);
            state->end();
            return;
        }
        if (!entry.folder) {
            trash(state, entry, asked);
            return;
        }
        // The service trashes a folder with everything in it; the rmdir was of an empty one.
        state->host->list(ItemIdentifier(entry.item), std::nullopt, [state, entry, asked](const std::vector<ItemPtr> &items, const std::optional<Error> &error) {
            if (error) {
                failed(state, entry, *error, asked);
                state->end();
            } else if (!items.empty()) {
                notMade(state, entry, UploadNotices::NotRemoved::notEmpty);
                state->end();
            } else {
                trash(state, entry, asked);
            }
        });
    });
}

} // namespace

void makeRemovals(const std::shared_ptr<FuseMount::State> &state)
{
    if (state->removals.empty() || state->offline())
        return;
    // Asks the keychain and maybe the service whose credential it is: never on a request's thread.
    state->begin();
    fileprovider::Task::run([state] {
        makeNext(state);
        state->end();
    });
}

} // namespace ferrow::provider::mount
