// Folders made while the service cannot be asked: kept in the store, shown at once, and made
// once the service answers again, parents first, before the files written into them.

#include "mount/upload/WrittenFile.h"

#include "extension/MultipartUpload.h"

#include "fileprovider/Task.h"

FERROW_LOG_TAG("FuseMount");

namespace ferrow::provider::mount {

using fileprovider::ContentType;
using fileprovider::ItemIdentifier;

namespace {

fuse_entry_param folderEntryOf(const FuseMount::State &state, fuse_ino_t ino, const ItemPtr &item)
{
    fuse_entry_param entry;
    std::memset(&entry, 0, sizeof entry);
    entry.ino = ino;
    entry.attr = state.shownAttributes(ino, item);
    entry.attr_timeout = state.timeout();
    entry.entry_timeout = state.timeout();
    return entry;
}

} // namespace

bool holdsNewFolder(FuseMount::State &state, const ItemIdentifier &folder, const QString &name)
{
    for (const WaitingFolders::Folder &waiting : state.folders.in(folder)) {
        if (serviceName(waiting.entry.name) == serviceName(name))
            return true;
    }
    return false;
}

std::optional<fuse_entry_param> newFolderEntry(FuseMount::State &state, fuse_ino_t parent, const QString &name)
{
    const auto folder = state.nodes.node(parent);
    if (!folder)
        return std::nullopt;
    for (const WaitingFolders::Folder &waiting : state.folders.in(folder->identifier)) {
        if (waiting.entry.name != name)
            continue;
        const auto node = state.nodes.node(waiting.ino);
        if (!node || !isNewFolder(node->item))
            return std::nullopt;
        return folderEntryOf(state, waiting.ino, node->item);
    }
    return std::nullopt;
}

bool keepFolder(const std::shared_ptr<FuseMount::State> &state, fuse_req_t req, const Node &folder, const QString &name)
{
    // In a folder still to be made, always: the service cannot be asked of it.
    const bool inNew = isNewFolder(folder.item);
    if ((!inNew && !state->offline()) || !state->waiting.isOpen()) {
        if (inNew)
            fuse_reply_err(req, EIO);
        return inNew;
    }
    // Only where the mount knows the folder: its whole listing, without the name.
    if (!inNew) {
        const auto listed = state->listings.known(folder.identifier);
        if (!listed || listed->holdsServiceName(name))
            return false;
    }
    bool taken = holdsNewFolder(*state, folder.identifier, name);
    if (!taken) {
        std::lock_guard lock(state->nodes.mutex);
        taken = anyNewFile(state->nodes, folder.identifier, [&name](fuse_ino_t, const Node &node) { return serviceName(node.item->filename()) == serviceName(name); });
    }
    if (taken) {
        fuse_reply_err(req, EEXIST);
        return true;
    }
    WaitingUploads::Entry entry;
    entry.parent = folder.identifier.rawValue();
    entry.name = name;
    entry.modified = QDateTime::currentDateTimeUtc();
    // On the disk before the program is told, so before anything is written into it.
    if (!state->waiting.putFolder(entry)) {
        TLOG_WARN(QStringLiteral("the folder %1 could not be kept on the local disk").arg(name));
        if (inNew)
            fuse_reply_err(req, EIO);
        return inNew;
    }
    TLOG_INFO(QStringLiteral("%1 is made while the service cannot be reached: the service makes it once it answers").arg(name));
    const ItemIdentifier identifier(WaitingUploads::folderIdentifier(entry.file));
    const auto item = std::make_shared<NewFolder>(identifier, folder.identifier, name, entry.modified);
    fuse_ino_t ino = 0;
    {
        std::lock_guard lock(state->nodes.mutex);
        ino = state->nodes.nextInode++;
        state->nodes.inodes.insert(identifier, ino);
        state->nodes.byInode[ino] = Node{identifier, item, name};
    }
    state->folders.add({entry, ino});
    const fuse_entry_param answer = folderEntryOf(*state, ino, item);
    fuse_reply_entry(req, &answer);
    // Back meanwhile: made now.
    makeFolders(state);
    return true;
}

void removeNewFolder(const std::shared_ptr<FuseMount::State> &state, fuse_req_t req, fuse_ino_t ino, const Node &node)
{
    const auto folder = state->folders.find(node.identifier);
    if (!folder) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    // Its creation may be on its way: removed once it is made, as any folder.
    if (state->folders.making(node.identifier)) {
        fuse_ino_t parent = 0;
        {
            std::lock_guard lock(state->nodes.mutex);
            parent = state->nodes.inodes.value(node.item->parentItemIdentifier(), 0);
        }
        const QByteArray name = node.name.toUtf8();
        if (parent != 0 && state->folders.after(node.identifier, [req, parent, name] { onRmdir(req, parent, name.constData()); }))
            return;
    }
    bool holds = state->waiting.holdsAnyIn(folder->entry.file) || !state->folders.in(node.identifier).empty();
    if (!holds) {
        std::lock_guard lock(state->nodes.mutex);
        holds = anyNewFile(state->nodes, node.identifier, [](fuse_ino_t, const Node &) { return true; });
    }
    if (holds) {
        fuse_reply_err(req, ENOTEMPTY);
        return;
    }
    state->waiting.remove(folder->entry.file);
    if (state->waiting.holds(folder->entry.file)) {
        fuse_reply_err(req, ENOTEMPTY);
        return;
    }
    const std::vector<std::function<void()>> waited = state->folders.over(node.identifier, ItemIdentifier(), false);
    {
        std::lock_guard lock(state->nodes.mutex);
        state->nodes.inodes.remove(node.identifier);
        state->nodes.byInode.erase(ino);
    }
    fuse_reply_err(req, 0);
    for (const std::function<void()> &then : waited)
        then();
}

namespace {

void makeNextFolder(const std::shared_ptr<FuseMount::State> &state);
void listThenSend(const std::shared_ptr<FuseMount::State> &state, const WaitingFolders::Folder &folder, const ItemIdentifier &parent,
                  const QString &asked, bool recorded);

// Asks again after `wait`.
void askAgain(const std::shared_ptr<FuseMount::State> &state, std::chrono::milliseconds wait)
{
    if (state->retries)
        state->retries->after(wait, [weak = std::weak_ptr(state)] {
            if (const auto state = weak.lock())
                makeFolders(state);
        });
}

// The service could not be asked, or not as the folder's account: it waits on, and is made once
// the service answers again (reachedService()), or after a while.
void makeLater(const std::shared_ptr<FuseMount::State> &state, const std::optional<Error> &error)
{
    state->folders.again();
    if (error && state->metFailure(*error))
        return;
    askAgain(state, state->retryMost);
}

// The service made the folder as `item`: the node, what it holds and the files written into it
// stand for the service's folder from now on, before the poll can show it, and what waited for
// it goes on.
void madeFolder(const std::shared_ptr<FuseMount::State> &state, WaitingFolders::Folder folder, const ItemPtr &item)
{
    const ItemIdentifier identifier(WaitingUploads::folderIdentifier(folder.entry.file));
    const ItemIdentifier madeAs = item->itemIdentifier();
    TLOG_INFO(QStringLiteral("%1, made while the service could not be reached, is made on the service").arg(item->filename()));
    // The store knows it made: the entries naming it go into the service's folder, and its own
    // goes once none names it.
    folder.entry.item = madeAs.rawValue();
    if (!state->waiting.putFolder(folder.entry))
        TLOG_WARN(QStringLiteral("that %1 was made could not be kept on the local disk").arg(item->filename()));
    for (WaitingFolders::Folder inside : state->folders.in(identifier)) {
        inside.entry.parent = madeAs.rawValue();
        state->waiting.putFolder(inside.entry);
        state->folders.update(inside.entry);
    }
    std::vector<std::pair<fuse_ino_t, QString>> files; // new files written into it
    std::vector<Forgotten> left;
    {
        std::lock_guard lock(state->nodes.mutex);
        Nodes &nodes = state->nodes;
        // A listing or lookup that came after the creation and before this answer gave the folder
        // an inode of its own: it is this one, and the other inode goes.
        const fuse_ino_t seen = nodes.inodes.value(madeAs, 0);
        if (seen != 0 && seen != folder.ino)
            nodes.byInode.erase(seen);
        nodes.inodes.remove(identifier);
        nodes.inodes.insert(madeAs, folder.ino);
        const auto own = nodes.byInode.find(folder.ino);
        if (own != nodes.byInode.end() && isNewFolder(own->second.item)) {
            Node &node = own->second;
            if (!node.name.isEmpty() && node.name != item->filename())
                left.push_back(Forgotten{0, nodes.inodes.value(node.item->parentItemIdentifier(), 0), node.name.toUtf8()});
            node = Node{madeAs, item, item->filename()};
        }
        anyNewFile(nodes, identifier, [&](fuse_ino_t ino, const Node &file) {
            files.emplace_back(ino, file.item->filename());
            return false;
        });
        for (const auto &[ino, name] : files) {
            Node &file = nodes.byInode[ino];
            file.item = std::make_shared<NewItem>(file.identifier, madeAs, name, ContentType::item(),
                                                  file.item->contentModificationDate().value_or(QDateTime::currentDateTimeUtc()));
            nodes.addNewFile(ino, madeAs);
        }
        nodes.newFiles.erase(identifier);
        for (const WaitingFolders::Folder &inside : state->folders.in(madeAs)) {
            const auto child = nodes.byInode.find(inside.ino);
            if (child != nodes.byInode.end() && isNewFolder(child->second.item))
                child->second.item = std::make_shared<NewFolder>(child->second.identifier, madeAs, inside.entry.name, inside.entry.modified);
        }
    }
    for (const auto &[ino, name] : files) {
        if (const auto file = state->written.find(ino))
            file->moveNew(madeAs, name);
    }
    state->tellKernel(std::move(left));
    // Shown in its folder as the service has it, and empty there: what it holds is the mount's own.
    state->listings.stored(item);
    state->listings.made(madeAs, state->now());
    state->fetched(folder.ino);
    const std::vector<std::function<void()>> waited = state->folders.over(identifier, madeAs);
    for (const std::function<void()> &then : waited)
        then();
}

// The service refuses to make the folder (or its folder is gone): it is shown no more, nor are
// the folders to be made in it, and the files written into them meet the refusal at their
// upload, which keeps them aside and tells the user, as any refused file.
void refuseFolder(const std::shared_ptr<FuseMount::State> &state, const WaitingFolders::Folder &folder, const Error &error, const QString &asked)
{
    TLOG_ERROR(QStringLiteral("%1 is not made on the service (%2): the files written into it are kept aside")
                   .arg(folder.entry.name, common::describeFailure(error)));
    const WaitingFolders::Refused refused = state->folders.refuse(ItemIdentifier(WaitingUploads::folderIdentifier(folder.entry.file)), error, asked);
    std::vector<Forgotten> left;
    {
        std::lock_guard lock(state->nodes.mutex);
        for (const WaitingFolders::Folder &gone : refused.folders) {
            const auto node = state->nodes.byInode.find(gone.ino);
            if (node == state->nodes.byInode.end() || !isNewFolder(node->second.item))
                continue;
            const fuse_ino_t parent = state->nodes.inodes.value(node->second.item->parentItemIdentifier(), 0);
            if (parent != 0)
                left.push_back(Forgotten{0, parent, node->second.name.toUtf8()});
            state->nodes.inodes.remove(node->second.identifier);
            state->nodes.byInode.erase(node);
        }
    }
    state->tellKernel(std::move(left));
    for (const std::function<void()> &then : refused.then)
        then();
    dropRefusedFolders(*state);
}

// A failure the creation meets: the service cannot be asked now (later), or it refuses it.
void creationFailed(const std::shared_ptr<FuseMount::State> &state, const WaitingFolders::Folder &folder, const Error &error, const QString &asked)
{
    const bool elsewhere = signedInElsewhere(state, folder.entry.file, asked);
    if (!elsewhere && isRefusal(error)) {
        refuseFolder(state, folder, error, asked);
        makeNextFolder(state);
        return;
    }
    makeLater(state, error);
}

// Sends the creation of the folder under `name` into `parent`, its sending written first.
void sendCreation(const std::shared_ptr<FuseMount::State> &state, WaitingFolders::Folder folder, const ItemIdentifier &parent, const QString &name,
            const QString &asked)
{
    folder.entry.sentParent = parent.rawValue();
    folder.entry.sentName = name;
    if (!state->waiting.putFolder(folder.entry)) {
        makeLater(state, std::nullopt);
        state->end();
        return;
    }
    state->folders.update(folder.entry);
    state->folders.sending(parent, name);
    const auto asNew = std::make_shared<NewItem>(ItemIdentifier(), parent, name, ContentType::folder(), folder.entry.modified);
    state->host->createItem(asNew, {}, std::nullopt, [state, folder, parent, name, asNew, asked](const ItemPtr &item, const std::optional<Error> &error) {
        if (!error && item && item != asNew) {
            state->reachedService();
            madeFolder(state, folder, item);
            makeNextFolder(state);
            state->end();
            return;
        }
        const Error failure = error.value_or(fileprovider::FileProviderError::error(fileprovider::FileProviderError::ServerUnreachable));
        creationFailed(state, folder, failure, asked);
        state->end();
    });
}

void makeNextFolder(const std::shared_ptr<FuseMount::State> &state)
{
    if (state->stopping || state->offline() || !state->waiting.isOpen())
        return;
    followSignedIn(state);
    if (signingIn(*state)) {
        askAgain(state, state->retryFirst);
        return;
    }
    const std::optional<WaitingFolders::Folder> next = state->folders.next(state->waiting.account());
    if (!next)
        return;
    WaitingFolders::Folder folder = *next;
    ItemIdentifier parent(folder.entry.parent);
    if (const auto made = state->folders.madeAs(parent)) {
        // Made in its folder as the service made that one: into the service's folder.
        folder.entry.parent = made->rawValue();
        state->waiting.putFolder(folder.entry);
        state->folders.update(folder.entry);
        parent = *made;
    } else if (const auto refusal = state->folders.refusal(parent)) {
        refuseFolder(state, folder, refusal->error, refusal->asked);
        makeNextFolder(state);
        return;
    } else if (!WaitingUploads::folderFileOf(parent.rawValue()).isEmpty()) {
        // Its folder went meanwhile (an rmdir as it was made in it): nowhere to make it.
        state->folders.again();
        TLOG_WARN(QStringLiteral("%1 waits for a folder the mount no longer holds").arg(next->entry.name));
        return;
    }
    // After the removals that wait in its folder: one may free its name.
    if (state->removals.after(parent, [state] { makeFolders(state); })) {
        state->folders.again();
        return;
    }
    const QString asked = credentialOf(*state);
    state->begin();
    listThenSend(state, folder, parent, asked, false);
}

// Hands the folders from `folder` up to the root, as the service has them, to the system's
// record: it lists a folder only below what it was handed. (A start makes its folders before any
// lookup went through the folders above them.) `then` is told what failed, if anything did.
void recordUpToRoot(const std::shared_ptr<FuseMount::State> &state, const ItemIdentifier &folder, std::function<void(const std::optional<Error> &)> then,
                    int depth = 0)
{
    // Deeper than any folder is made: a record that loops.
    if (folder == ItemIdentifier::rootContainer() || depth > 256) {
        then(std::nullopt);
        return;
    }
    state->host->item(folder, [state, then = std::move(then), depth](const ItemPtr &item, const std::optional<Error> &error) mutable {
        if (error || !item) {
            then(error.value_or(fileprovider::FileProviderError::error(fileprovider::FileProviderError::ServerUnreachable)));
            return;
        }
        recordUpToRoot(state, item->parentItemIdentifier(), std::move(then), depth + 1);
    });
}

void listThenSend(const std::shared_ptr<FuseMount::State> &state, const WaitingFolders::Folder &folder, const ItemIdentifier &parent,
                  const QString &asked, bool recorded)
{
    // The folder as the service holds it now: the creation sent before (a run before, or an
    // answer lost) is there or not, and another client's item may hold the name.
    state->host->list(parent, std::nullopt, [state, folder, parent, asked, recorded](const std::vector<ItemPtr> &items, const std::optional<Error> &error) {
        // Not found where the record lacks the folders above it: once they are handed to it,
        // listed again; a folder the service does not have is refused then (by the look up).
        if (error && !recorded && errnoForError(*error) == ENOENT) {
            recordUpToRoot(state, parent, [state, folder, parent, asked](const std::optional<Error> &failed) {
                if (failed) {
                    creationFailed(state, folder, *failed, asked);
                    state->end();
                    return;
                }
                listThenSend(state, folder, parent, asked, true);
            });
            return;
        }
        if (error) {
            creationFailed(state, folder, *error, asked);
            state->end();
            return;
        }
        state->reachedService();
        if (!folder.entry.sentName.isEmpty() && ItemIdentifier(folder.entry.sentParent) == parent) {
            const auto sent = std::find_if(items.begin(), items.end(), [&folder](const ItemPtr &item) {
                return item->contentType().isFolder() && serviceName(item->filename()) == serviceName(folder.entry.sentName);
            });
            if (sent != items.end()) {
                madeFolder(state, folder, *sent);
                makeNextFolder(state);
                state->end();
                return;
            }
        }
        QSet<QString> taken;
        for (const ItemPtr &item : items)
            taken.insert(serviceName(item->filename()));
        const QString wanted = serviceName(folder.entry.name);
        const QString name = taken.contains(wanted) ? MultipartUpload::freeName(wanted, taken) : folder.entry.name;
        if (name != folder.entry.name)
            TLOG_WARN(QStringLiteral("another client made %1 meanwhile: the folder made here goes as %2").arg(folder.entry.name, name));
        sendCreation(state, folder, parent, name, asked);
    });
}

} // namespace

void dropRefusedFolders(FuseMount::State &state)
{
    // What a folder held names it: the deepest go first, a pass each.
    const QStringList files = state.folders.refusedFiles();
    for (qsizetype pass = 0; pass < files.size(); ++pass) {
        bool dropped = false;
        for (const QString &file : files) {
            if (!state.waiting.holds(file))
                continue;
            state.waiting.remove(file);
            dropped = dropped || !state.waiting.holds(file);
        }
        if (!dropped)
            break;
    }
}

void makeFolders(const std::shared_ptr<FuseMount::State> &state)
{
    if (state->folders.empty() || state->offline())
        return;
    state->begin();
    fileprovider::Task::run([state] {
        makeNextFolder(state);
        state->end();
    });
}

} // namespace ferrow::provider::mount
