// Removals, renames and moves of stored items while the service cannot be asked: kept in the
// store, shown at once, and made once the service answers again, in the order they were made.

#include "mount/upload/WrittenFile.h"

#include "extension/MultipartUpload.h"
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

bool keepMove(const std::shared_ptr<FuseMount::State> &state, fuse_req_t req, fuse_ino_t ino, const ItemPtr &item, const Node &target,
              const QString &to)
{
    if (!state->offline() || !item || isProvisional(item) || !target.item || isProvisional(target.item) || !state->waiting.isOpen())
        return false;
    // New contents of the file that wait go up on their own: the move is the service's to make
    // after them, as online.
    if (state->written.find(ino))
        return false;
    const ItemIdentifier identifier = item->itemIdentifier();
    const ItemIdentifier parent = item->parentItemIdentifier();
    // Only what the mount knows: the folder it leaves shows it, and the one it goes to (a folder
    // the service has) shows nothing under the name.
    const auto from = state->listings.known(parent);
    const auto into = state->listings.known(target.identifier);
    if (!from || !from->shows(identifier) || !into || into->holdsServiceName(to) || into->value(to))
        return false;
    WaitingUploads::Entry entry;
    entry.move = true;
    entry.item = identifier.rawValue();
    entry.parent = parent.rawValue();
    entry.name = item->filename();
    entry.toParent = target.identifier.rawValue();
    entry.toName = to;
    entry.baseVersion = MountRecord::versionOf(item);
    entry.folder = item->contentType().isFolder();
    entry.modified = QDateTime::currentDateTimeUtc();
    // On the disk before the program is told.
    if (!state->waiting.putRemoval(entry)) {
        TLOG_WARN(QStringLiteral("the move of %1 could not be kept on the local disk").arg(entry.name));
        return false;
    }
    TLOG_INFO(QStringLiteral("%1 is moved to %2 while the service cannot be reached: the service moves it once it answers").arg(entry.name, to));
    const ItemPtr moved = MovedItem::make(item, target.identifier, to);
    state->removals.add({entry, moved});
    state->listings.withdraw(parent, identifier);
    state->listings.stored(moved);
    // It keeps its inode; the kernel moved its entry itself.
    state->nodes.remember(moved);
    fuse_reply_err(req, 0);
    refreshAttributes(*state, ino);
    // Back meanwhile: made now.
    makeRemovals(state);
    return true;
}

void takeUpRemovals(const std::shared_ptr<FuseMount::State> &state, std::vector<WaitingUploads::Entry> &entries)
{
    std::vector<WaitingUploads::Entry> removals;
    std::erase_if(entries, [&removals](WaitingUploads::Entry &entry) {
        const bool removal = entry.isChange();
        if (removal)
            removals.push_back(std::move(entry));
        return removal;
    });
    if (removals.empty())
        return;
    TLOG_INFO(QStringLiteral("%1 removals and moves a run before left waiting are made").arg(removals.size()));
    for (const WaitingUploads::Entry &entry : removals) {
        state->removals.add({entry, nullptr});
        // Listed before it was taken up (another account's run): shown no more where it was (a
        // moved one shows where it went once it is moved).
        state->listings.withdraw(ItemIdentifier(entry.parent), ItemIdentifier(entry.item));
        if (entry.move)
            state->listings.forget({ItemIdentifier(entry.toParent)});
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
    if (entry.move)
        state->listings.forget({ItemIdentifier(entry.toParent)});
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

// The move is over: where it was made, the item shows as the service has it now (under a free
// name, where another client took the one it went to); where not, as the service has it
// (`current`, none when gone). Either way where a later move that waits takes it, if one does;
// the kernel forgets the name it went to where the item shows elsewhere now.
void moveOver(const std::shared_ptr<FuseMount::State> &state, const WaitingUploads::Entry &entry, const ItemPtr &current)
{
    const ItemIdentifier identifier(entry.item);
    const std::optional<Forgotten> shown = state->nodes.forgettingOf(identifier);
    over(state, entry);
    if (!shown)
        return;
    if (current) {
        state->nodes.remember(state->removals.shownAs(current));
        const std::optional<Forgotten> now = state->nodes.forgettingOf(identifier);
        if (now && now->parent == shown->parent && now->name == shown->name)
            return;
    } else {
        std::lock_guard lock(state->nodes.mutex);
        state->nodes.byInode.erase(shown->ino);
        state->nodes.inodes.remove(identifier);
    }
    state->tellKernel({*shown});
}

// Not made: the item stays as the service has it (`current`; none when gone), and is shown so;
// the user is told why.
void notMoved(const std::shared_ptr<FuseMount::State> &state, const WaitingUploads::Entry &entry, const ItemPtr &current,
              UploadNotices::NotMoved why, const std::optional<Error> &failure = std::nullopt)
{
    TLOG_WARN(QStringLiteral("%1 is not moved to %2 on the service: %3")
                  .arg(entry.name, entry.toName,
                       why == UploadNotices::NotMoved::gone      ? QStringLiteral("another client removed it meanwhile")
                       : why == UploadNotices::NotMoved::changed ? QStringLiteral("another client moved or renamed it meanwhile")
                                                                 : common::describeFailure(*failure)));
    if (state->uploadNotices)
        state->uploadNotices->notMoved(entry.name, why, failure);
    moveOver(state, entry, current);
}

// A failure the move meets: the item is gone (not made), the service cannot be asked now
// (later), or it refuses the move for good (not made; the item as `current`).
void moveFailed(const std::shared_ptr<FuseMount::State> &state, const WaitingUploads::Entry &entry, const ItemPtr &current, const Error &error,
                const QString &asked)
{
    const bool elsewhere = signedInElsewhere(state, entry.file, asked);
    if (!elsewhere && errnoForError(error) == ENOENT && !current)
        notMoved(state, entry, nullptr, UploadNotices::NotMoved::gone);
    else if (!elsewhere && isRefusal(error))
        notMoved(state, entry, current, UploadNotices::NotMoved::refused, error);
    else
        later(state, error);
}

// A move under another name into a folder that holds the old one, which the service refused
// (409): renamed where it is to a placeholder, then moved on. Where that fails, it takes its
// name back, and the move counts as refused (`refused`, or what failed).
void throughPlaceholder(const std::shared_ptr<FuseMount::State> &state, const WaitingUploads::Entry &entry, const ItemPtr &current,
                        const Error &refused, const QString &asked)
{
    const auto renamed = std::make_shared<ChangedItem>(current, current->parentItemIdentifier(), MultipartUpload::placeholderName(entry.toName), std::nullopt);
    state->host->modifyItem(renamed, ItemField::Filename, std::nullopt, [state, entry, current, refused, asked](const ItemPtr &named, const std::optional<Error> &failure) {
        if (failure || !named) {
            moveFailed(state, entry, current, failure.value_or(refused), asked);
            state->end();
            return;
        }
        const auto moving = std::make_shared<ChangedItem>(named, ItemIdentifier(entry.toParent), entry.toName, std::nullopt);
        state->host->modifyItem(moving, ItemField::ParentItemIdentifier | ItemField::Filename, std::nullopt,
                                [state, entry, current, named, refused, asked](const ItemPtr &moved, const std::optional<Error> &failure) {
            if (!failure && moved) {
                TLOG_INFO(QStringLiteral("%1, moved while the service could not be reached, is moved to %2 on the service").arg(entry.name, moved->filename()));
                moveOver(state, entry, moved);
                state->end();
                return;
            }
            // Back under its name where it was.
            const auto back = std::make_shared<ChangedItem>(named, current->parentItemIdentifier(), current->filename(), std::nullopt);
            state->host->modifyItem(back, ItemField::Filename, std::nullopt, [state, entry, current, refused, failure, asked](const ItemPtr &, const std::optional<Error> &undone) {
                if (undone)
                    TLOG_WARN(QStringLiteral("%1 keeps the placeholder it was to move under: %2").arg(entry.name, common::describeFailure(*undone)));
                moveFailed(state, entry, current, failure.value_or(refused), asked);
                state->end();
            });
        });
    });
}

// Moves `current` to the entry's folder under `name`. Where another client gave an item of that
// folder the name meanwhile (409), the item goes under a free one ("<stem> (2)<extension>"), as a
// new file would, once (`again`).
void moveOn(const std::shared_ptr<FuseMount::State> &state, const WaitingUploads::Entry &entry, const ItemPtr &current, const QString &name,
            const QString &asked, bool again = false)
{
    const ItemIdentifier folder(entry.toParent);
    ItemFields fields;
    if (current->parentItemIdentifier() != folder)
        fields |= ItemField::ParentItemIdentifier;
    if (current->filename() != name)
        fields |= ItemField::Filename;
    const auto changed = std::make_shared<ChangedItem>(current, folder, name, std::nullopt);
    state->host->modifyItem(changed, fields, std::nullopt, [state, entry, current, name, asked, again](const ItemPtr &moved, const std::optional<Error> &failure) {
        if (!failure && moved) {
            state->reachedService();
            TLOG_INFO(QStringLiteral("%1, moved while the service could not be reached, is moved to %2 on the service").arg(entry.name, moved->filename()));
            if (moved->filename() != entry.toName && state->uploadNotices)
                state->uploadNotices->movedAs(entry.toName, moved->filename());
            moveOver(state, entry, moved);
            state->end();
            return;
        }
        const Error error = failure.value_or(fileprovider::FileProviderError::error(fileprovider::FileProviderError::ServerUnreachable));
        if (again || errnoForError(error) != EEXIST || signedInElsewhere(state, entry.file, asked)) {
            moveFailed(state, entry, current, error, asked);
            state->end();
            return;
        }
        state->host->list(ItemIdentifier(entry.toParent), std::nullopt, [state, entry, current, error, asked](const std::vector<ItemPtr> &items, const std::optional<Error> &listed) {
            if (listed) {
                moveFailed(state, entry, current, *listed, asked);
                state->end();
                return;
            }
            QSet<QString> taken;
            for (const ItemPtr &item : items)
                taken.insert(serviceName(item->filename()));
            if (!taken.contains(serviceName(entry.toName))) {
                // The service moves first, under the old name, which an item of that folder may
                // hold: the item goes under a placeholder first (a name no client gives a file,
                // which mounts do not show), and from there where it goes.
                if (current->parentItemIdentifier() != ItemIdentifier(entry.toParent) && current->filename() != entry.toName
                    && taken.contains(serviceName(current->filename()))) {
                    throughPlaceholder(state, entry, current, error, asked);
                    return;
                }
                // Refused for another reason than the name it goes to.
                moveFailed(state, entry, current, error, asked);
                state->end();
                return;
            }
            moveOn(state, entry, current, MultipartUpload::freeName(entry.toName, taken), asked, true);
        });
    });
}

// Made only on the item where the mount knew it: one another client moved or renamed meanwhile
// stays where they put it. Contents changed meanwhile go with it (a move changes no contents).
void makeMove(const std::shared_ptr<FuseMount::State> &state, const WaitingUploads::Entry &entry, const QString &asked)
{
    state->host->item(ItemIdentifier(entry.item), [state, entry, asked](const ItemPtr &current, const std::optional<Error> &error) {
        if (error || !current) {
            moveFailed(state, entry, nullptr, error.value_or(fileprovider::FileProviderError::error(fileprovider::FileProviderError::ServerUnreachable)), asked);
            state->end();
            return;
        }
        state->reachedService();
        // Under a placeholder where it was: a try before went that far (throughPlaceholder()).
        const bool placeholder = MultipartUpload::isPlaceholderName(current->filename());
        if (current->parentItemIdentifier() != ItemIdentifier(entry.parent) || (current->filename() != entry.name && !placeholder)) {
            notMoved(state, entry, current, UploadNotices::NotMoved::changed);
            state->end();
            return;
        }
        moveOn(state, entry, current, entry.toName, asked);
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
    if (entry.move) {
        makeMove(state, entry, asked);
        return;
    }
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
