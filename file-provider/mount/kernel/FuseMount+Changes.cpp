// Changes made through the mount: new files and new contents (uploaded when the file is
// flushed), folders, renames and moves, deletions into the service's trash, and attributes.
//
// A file open for writing (WrittenFile) starts empty when new or truncated, else as a copy of
// the item's contents fetched first. The flush (close()) of its last writing handle uploads it
// when it changed since the last upload and answers the upload's failure, so that a copy into
// the mount fails where the service did not take the file; readers of it never upload. A
// change not flushed yet is uploaded once the last writer is released, where nobody can be told
// about a failure but the log.

#include "mount/upload/WrittenFile.h"

#include "extension/FerrowItem.h"
#include "extension/MultipartUpload.h"

#include "common/CommonError.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

FERROW_LOG_TAG("FuseMount");

namespace ferrow::provider::mount {

using fileprovider::ContentType;
using fileprovider::ItemCapability;
using fileprovider::ItemField;
using fileprovider::ItemFields;

namespace {

// Whether the user may add items to a folder (the root holds the projects, which only the
// service makes). Checked here too, as the kernel's mode check passes a privileged caller.
bool canAddTo(const Node &folder)
{
    return folder.item && folder.item->contentType().isFolder() && (folder.item->capabilities() & ItemCapability::AddingSubItems);
}

// Whether the name has a control character (a newline, a tab, ...), which the service refuses
// in any name: a file made under it would be listed until its upload, then go to the "Not
// uploaded" folder.
bool hasControlCharacter(const QString &name)
{
    return std::any_of(name.cbegin(), name.cend(), [](QChar c) { return c.category() == QChar::Other_Control; });
}

// Whether a new item may be named so: it can be an entry, and the service stores it as it is (a
// name it would store otherwise is refused rather than changed onto another item's, and one it
// refuses is refused here at once).
bool isNewName(const std::optional<QString> &name)
{
    return name && isEntryName(*name) && isKeptName(*name) && !hasControlCharacter(*name);
}

// Whether a new file other than `except` is being made in the folder under the name: taken, as
// its creation will take it on the service.
bool beingCreated(FuseMount::State &state, const ItemIdentifier &folder, const QString &name, fuse_ino_t except)
{
    std::lock_guard lock(state.nodes.mutex);
    return anyNewFile(state.nodes, folder, [&](fuse_ino_t ino, const Node &node) {
        return ino != except && serviceName(node.item->filename()) == name;
    });
}

// Whether an item of the folder other than `except` has the name as the service stores it.
bool holdsName(const std::vector<ItemPtr> &items, const QString &name, const ItemIdentifier &except)
{
    return std::any_of(items.begin(), items.end(), [&](const ItemPtr &item) {
        return item->itemIdentifier() != except && serviceName(item->filename()) == name;
    });
}

// The folder a new entry named `name` goes into; none, with the request answered, when there is
// no such folder, the name cannot be a new item's (or is not UTF-8) or the user may not add to
// the folder.
std::optional<Node> folderTaking(fuse_req_t req, FuseMount::State &state, fuse_ino_t parent, const std::optional<QString> &name)
{
    const auto folder = state.nodes.node(parent);
    if (!folder) {
        fuse_reply_err(req, ENOENT);
        return std::nullopt;
    }
    if (name && name->toUtf8().size() > NAME_MAX) {
        fuse_reply_err(req, ENAMETOOLONG);
        return std::nullopt;
    }
    if (!isNewName(name)) {
        fuse_reply_err(req, EINVAL);
        return std::nullopt;
    }
    if (!canAddTo(*folder)) {
        fuse_reply_err(req, EACCES);
        return std::nullopt;
    }
    return folder;
}

fuse_entry_param entryOf(const FuseMount::State &state, fuse_ino_t ino, const struct stat &attributes)
{
    fuse_entry_param entry;
    std::memset(&entry, 0, sizeof entry);
    entry.ino = ino;
    entry.attr = attributes;
    entry.attr_timeout = state.timeout();
    entry.entry_timeout = state.timeout();
    return entry;
}

// One open handle of a written file. Only a handle open for writing uploads, at its close when
// it is the last such handle; a reader's close changes nothing and always succeeds.
class WritingHandle : public OpenFile
{
public:
    WritingHandle(std::shared_ptr<WrittenFile> file, bool writing)
        : m_file(std::move(file))
        , m_writing(writing)
    {
        if (m_writing)
            m_file->addWriter();
    }
    ~WritingHandle() override
    {
        if (m_writing)
            m_file->releaseWriter();
    }

    void read(fuse_req_t req, size_t size, off_t offset) override { m_file->read(req, size, offset); }
    void write(fuse_req_t req, const char *data, size_t size, off_t offset, bool append) override
    {
        if (m_writing)
            m_file->write(req, data, size, offset, append);
        else
            fuse_reply_err(req, EBADF);
    }
    void flush(fuse_req_t req) override
    {
        if (m_writing)
            m_file->flush(req);
        else
            fuse_reply_err(req, 0);
    }
    int sync() override { return m_writing ? m_file->sync() : 0; }

    const std::shared_ptr<WrittenFile> &file() const { return m_file; }

private:
    std::shared_ptr<WrittenFile> m_file;
    const bool m_writing;
};

// The contents of an item to write to: empty when `empty`, else fetched from the service first.
void loadContents(const std::shared_ptr<FuseMount::State> &state, fuse_ino_t ino, const ItemPtr &item, bool empty,
                  std::function<void(const std::shared_ptr<WrittenFile> &, int error)> done)
{
    // The kernel is answered once the downloaded pages on their way into its cache are there (and
    // dropped): one stored after would replace the bytes written (FuseMount+Contents.cpp).
    done = [state, ino, done = std::move(done)](const std::shared_ptr<WrittenFile> &file, int error) {
        afterPageStores(*state, ino, [done, file, error] { done(file, error); });
    };
    if (auto open = state->written.find(ino)) {
        done(open, empty ? open->truncate(0) : 0);
        return;
    }
    if (empty) {
        // Emptied to be written whole (O_TRUNC, truncate): the program replaces the version the
        // item holds as it is opened (setItem() takes it as the change's start), not contents
        // another client stores after. Asked of the service, which may hold newer contents than
        // the mount heard of, as an open that keeps the contents asks for them.
        // `start`: the item as the change starts from it; `gone`: removed by another client.
        const auto emptied = [state, ino, item, done](const ItemPtr &start, bool gone) {
            int error = 0;
            auto file = WrittenFile::make(state, ino, &error);
            if (file) {
                // An item another client removed meanwhile has no version to keep: its new
                // contents meet the removal at their upload.
                file->setItem(start);
                if (gone)
                    file->setBaseVersion(QString());
                file->truncate(0); // an upload is due even when nothing is written
                file = state->written.share(file->ino(), file);
            }
            done(file, error);
        };
        // Out of reach, the change starts from the version the mount knows: one another client
        // stored meanwhile is found before the upload, which then goes beside it.
        if (state->offline()) {
            state->probe();
            emptied(item, false);
            return;
        }
        state->begin();
        state->host->item(item->itemIdentifier(), [state, item, done, emptied](const ItemPtr &current, const std::optional<Error> &failure) {
            const Error reason = failure.value_or(fileprovider::FileProviderError::error(fileprovider::FileProviderError::NoSuchItem));
            const bool gone = (failure || !current) && errnoForError(reason) == ENOENT;
            if (failure && state->metFailure(*failure)) {
                emptied(item, false);
                state->end();
                return;
            }
            if ((failure || !current) && !gone) {
                done(nullptr, errnoForError(reason));
                if (state->prompt && needsAuthentication(reason))
                    state->prompt->request(state->host->domain().identifier);
                state->end();
                return;
            }
            if (!gone && (current->itemVersion() != item->itemVersion() || current->filename() != item->filename()))
                state->rememberCurrent(current);
            emptied(gone ? item : current, gone);
            state->end();
        });
        return;
    }
    // Out of reach, contents the mount does not hold wait for the service to answer again.
    if (state->offline()) {
        state->whenReached([state, ino, item, empty, done](bool reached) {
            if (reached)
                loadContents(state, ino, item, empty, done);
            else
                done(nullptr, EIO);
        });
        return;
    }
    state->begin();
    state->host->extension()->fetchContents(
        item->itemIdentifier(), std::nullopt, fileprovider::Request{},
        [state, ino, item, done](const std::optional<QString> &path, const ItemPtr &fetched, const std::optional<Error> &failure) {
            if (failure || !path) {
                const Error reason = failure.value_or(fileprovider::FileProviderError::error(fileprovider::FileProviderError::ServerUnreachable));
                state->metFailure(reason);
                done(nullptr, errnoForError(reason));
                if (state->prompt && needsAuthentication(reason))
                    state->prompt->request(state->host->domain().identifier);
            } else {
                // Written from the service's newest contents, which may be newer than what the
                // kernel last heard of: it asks for their size again before it is answered.
                const bool newer = fetched && fetched->itemVersion().contentVersion != item->itemVersion().contentVersion;
                const ItemPtr current = newer ? fetched : item;
                if (newer) {
                    state->rememberCurrent(current);
                    refreshAttributes(*state, ino);
                }
                int error = 0;
                auto file = WrittenFile::make(state, ino, &error, path);
                if (file) {
                    file->setItem(current);
                    // The change starts from the contents fetched, whatever the kernel knew.
                    if (fetched)
                        file->setBaseVersion(MountRecord::versionOf(fetched));
                    file = state->written.share(file->ino(), file);
                } else {
                    QFile::remove(*path);
                }
                done(file, error);
            }
            state->end();
        });
}

} // namespace

bool replyWrittenAttributes(fuse_req_t req, fuse_ino_t ino)
{
    FuseMount::State &state = stateOf(req);
    if (const auto file = state.written.find(ino)) {
        const struct stat st = file->attributes();
        fuse_reply_attr(req, &st, state.timeout());
        return true;
    }
    const auto node = state.nodes.node(ino);
    if (node && isProvisional(node->item)) {
        fuse_reply_err(req, ENOENT); // closed without having been made on the service
        return true;
    }
    return false;
}

std::optional<fuse_entry_param> newFileEntry(FuseMount::State &state, fuse_ino_t parent, const QString &name)
{
    std::optional<std::pair<fuse_ino_t, Node>> child;
    {
        // The new file, even where a stored item the mount last saw under the name still goes by
        // it (nameShared()).
        std::lock_guard lock(state.nodes.mutex);
        const auto folder = state.nodes.byInode.find(parent);
        if (folder == state.nodes.byInode.end())
            return std::nullopt;
        anyNewFile(state.nodes, folder->second.identifier, [&](fuse_ino_t ino, const Node &node) {
            if (node.name == name)
                child = std::make_pair(ino, node);
            return false;
        });
    }
    if (!child)
        return std::nullopt;
    const auto file = state.written.find(child->first);
    if (!file)
        return std::nullopt;
    return entryOf(state, child->first, file->attributes());
}

bool yieldToStored(FuseMount::State &state, const ItemIdentifier &folder, const QString &name)
{
    std::vector<std::pair<fuse_ino_t, std::shared_ptr<WrittenFile>>> named; // let go after the lock
    {
        std::lock_guard lock(state.nodes.mutex);
        anyNewFile(state.nodes, folder, [&](fuse_ino_t ino, const Node &node) {
            if (node.name == name) {
                const auto found = state.written.files.find(ino);
                if (auto file = found != state.written.files.end() ? found->second.lock() : nullptr)
                    named.emplace_back(ino, std::move(file));
            }
            return false;
        });
        if (named.empty())
            return false;
        const bool stored = std::any_of(state.nodes.byInode.begin(), state.nodes.byInode.end(), [&](const auto &entry) {
            const Node &node = entry.second;
            return node.item && !isProvisional(node.item) && node.name == name && node.item->parentItemIdentifier() == folder;
        });
        if (!stored)
            return false;
    }
    bool yielded = false;
    for (const auto &[ino, file] : named) {
        if (file->hasWriters())
            continue;
        std::lock_guard lock(state.nodes.mutex);
        QSet<QString> taken;
        for (const auto &[other, node] : state.nodes.byInode) {
            if (node.item && node.item->parentItemIdentifier() == folder) {
                taken.insert(node.name);
                taken.insert(node.item->filename());
            }
        }
        const QString free = MultipartUpload::freeName(name, taken);
        if (!file->yieldName(free, name))
            continue;
        Node &node = state.nodes.byInode[ino];
        const QDateTime modified = node.item->contentModificationDate().value_or(QDateTime::currentDateTimeUtc());
        node.item = std::make_shared<NewItem>(node.identifier, folder, free, ContentType::item(), modified);
        node.name = free;
        TLOG_INFO(QStringLiteral("%1 was taken by another client's item: the file made here under it goes as %2").arg(name, free));
        yielded = true;
    }
    return yielded;
}

bool openWrittenForReading(fuse_req_t req, fuse_ino_t ino, fuse_file_info *info)
{
    const auto file = stateOf(req).written.find(ino);
    if (!file)
        return false;
    auto *handle = new WritingHandle(file, false);
    info->fh = reinterpret_cast<uint64_t>(static_cast<OpenFile *>(handle));
    if (fuse_reply_open(req, info) != 0)
        delete handle;
    return true;
}

void onOpenForWriting(fuse_req_t req, fuse_ino_t ino, fuse_file_info *info)
{
    auto state = stateOf(req).shared_from_this();
    const auto node = state->nodes.node(ino);
    if (!node) {
        // Gone, as the mount learnt: the kernel's entry of the name is stale (see onGetattr).
        fuse_reply_err(req, ESTALE);
        return;
    }
    if (!node->item || node->item->contentType().isFolder()) {
        fuse_reply_err(req, EISDIR);
        return;
    }
    if (!isProvisional(node->item) && !(node->item->capabilities() & ItemCapability::Writing)) {
        fuse_reply_err(req, EACCES);
        return;
    }
    fuse_file_info opened = *info;
    loadContents(state, ino, node->item, (info->flags & O_TRUNC) != 0, [req, opened](const std::shared_ptr<WrittenFile> &file, int error) mutable {
        if (!file || error != 0) {
            fuse_reply_err(req, error != 0 ? error : EIO);
            return;
        }
        auto *handle = new WritingHandle(file, true);
        opened.fh = reinterpret_cast<uint64_t>(static_cast<OpenFile *>(handle));
        if (fuse_reply_open(req, &opened) != 0)
            delete handle;
    });
}

namespace {

// Answers a create whose name is free: a new file, or the item `takenBack` (renamed away from the
// name moments ago, and back under it now) with new contents.
void answerCreate(const std::shared_ptr<FuseMount::State> &state, fuse_req_t req, const Node &folder, const QString &wanted,
                  const fuse_file_info &opened, mode_t mode, const ItemPtr &takenBack)
{
    fuse_ino_t ino = 0;
    {
        std::lock_guard lock(state->nodes.mutex);
        ino = state->nodes.nextInode++;
    }
    int made = 0;
    auto file = WrittenFile::make(state, ino, &made);
    if (!file) {
        fuse_reply_err(req, made);
        return;
    }
    if (takenBack) {
        file->setItem(takenBack);
        file->truncate(0); // an upload is due even when nothing is written
    } else {
        file->setNew(folder.identifier, wanted);
        state->saves.made(ino, state->now());
    }
    {
        std::lock_guard lock(state->nodes.mutex);
        const ItemIdentifier identifier = takenBack ? takenBack->itemIdentifier() : provisionalIdentifier(ino);
        const ItemPtr item = takenBack ? takenBack
                                       : ItemPtr(std::make_shared<NewItem>(identifier, folder.identifier, wanted, ContentType::item(), QDateTime::currentDateTimeUtc()));
        state->nodes.inodes.insert(identifier, ino);
        state->nodes.byInode[ino] = Node{identifier, item, wanted};
        if (!takenBack)
            state->nodes.addNewFile(ino, folder.identifier);
        state->written.files[ino] = file;
    }
    // Made executable (a linker's output, cp of a program): kept, with the user's read and write.
    if (!takenBack && (mode & 0111))
        state->record.setMode(ino, nullptr, (mode & 0777) | 0600);
    const fuse_entry_param entry = entryOf(*state, ino, file->attributes());
    auto *handle = new WritingHandle(file, true);
    fuse_file_info info = opened;
    info.fh = reinterpret_cast<uint64_t>(static_cast<OpenFile *>(handle));
    if (fuse_reply_create(req, &entry, &info) != 0)
        delete handle;
}

} // namespace

void onCreate(fuse_req_t req, fuse_ino_t parent, const char *name, mode_t mode, fuse_file_info *info)
{
    auto state = stateOf(req).shared_from_this();
    const std::optional<QString> decoded = nameFrom(name);
    const auto folder = folderTaking(req, *state, parent, decoded);
    if (!folder)
        return;
    const QString wanted = *decoded;
    // The kernel found no entry of the name; an item the service keeps under it all the same (one
    // shown under another name) would be replaced by the new file's creation.
    const fuse_file_info opened = *info;
    folderEntries(state, folder->identifier, [state, req, folder = *folder, wanted, opened, mode](const std::shared_ptr<const FolderListings::Entries> &entries,
                                                                                        const std::optional<Error> &error) {
        if (error) {
            replyError(req, *error);
            return;
        }
        if (entries->holdsServiceName(wanted) || beingCreated(*state, folder.identifier, wanted, 0)) {
            fuse_reply_err(req, EEXIST);
            return;
        }
        // A file renamed away from the name moments ago, as editors save, takes it back
        // (FuseMount+Saves.cpp); not for O_EXCL, which asks for a file that is new.
        if (opened.flags & O_EXCL) {
            // The name holds a new file now: a file renamed away from it before is taken back by
            // no later create of the name.
            state->saves.takeRenamedAway(folder.identifier, wanted, state->now());
            answerCreate(state, req, folder, wanted, opened, mode, nullptr);
            return;
        }
        takeBackRenamedAway(state, folder.identifier, wanted, [state, req, folder, wanted, opened, mode](const ItemPtr &takenBack) {
            answerCreate(state, req, folder, wanted, opened, mode, takenBack);
        });
    });
}

namespace {

// Runs `go`, which asks the service, once it may be asked: at once while it is not known to be
// out of reach, else once it answers again; while it stays out the request answers EIO at
// once, not after the service's tries. The request counts as pending (begin()) throughout, and
// `go` ends it.
void whenServiceAnswers(const std::shared_ptr<FuseMount::State> &state, fuse_req_t req, std::function<void()> go)
{
    if (!state->offline()) {
        go();
        return;
    }
    state->whenReached([state, req, go = std::move(go)](bool reached) {
        if (reached) {
            go();
            return;
        }
        fuse_reply_err(req, EIO);
        state->end();
    });
}

// For a change only the service can make, under way (`once` tells whether it was answered): EIO
// once the mount counts the service as out, for a service that takes the request and answers
// nothing, whose tries would hold the program (uninterruptibly, in the kernel) for minutes.
void answerEIOWhenSilent(const std::shared_ptr<FuseMount::State> &state, fuse_req_t req, const std::shared_ptr<AnsweredOnce> &once)
{
    state->whenUnanswered([once] { return once->waiting(); }, nullptr, [state, req, once] {
        state->begin();
        if (once->claim()) {
            TLOG_WARN(QStringLiteral("a change is answered EIO: the service took it and answers nothing"));
            fuse_reply_err(req, EIO);
        }
        state->end();
    });
}

} // namespace

void onMkdir(fuse_req_t req, fuse_ino_t parent, const char *name, mode_t)
{
    auto state = stateOf(req).shared_from_this();
    const std::optional<QString> decoded = nameFrom(name);
    const auto folder = folderTaking(req, *state, parent, decoded);
    if (!folder)
        return;
    const QString wanted = *decoded;
    const auto made = std::make_shared<NewItem>(ItemIdentifier(), folder->identifier, wanted, ContentType::folder(), QDateTime::currentDateTimeUtc());
    const auto started = state->now();
    // A service that takes the request and answers nothing has it answered EIO once the mount
    // counts the service as out, not after the request's tries (minutes): the request goes on,
    // and a folder it makes after all is shown from then on.
    const auto once = std::make_shared<AnsweredOnce>();
    const auto answer = [state, req, started, once](const ItemPtr &item) {
        // The parent's kept listing shows it from now on, as it shows a file stored into it; a
        // folder the service made just now needs no listing of its own.
        state->listings.stored(item);
        if (const auto folder = std::dynamic_pointer_cast<const FerrowItem>(item); folder && folder->entry().madeEmpty)
            state->listings.made(item->itemIdentifier(), started);
        const fuse_ino_t ino = state->nodes.remember(item);
        // Its attributes are the creation's answer, as fresh as a getattr's (onGetattr).
        state->fetched(ino);
        if (once->claim()) {
            const fuse_entry_param entry = entryOf(*state, ino, FuseMount::State::attributes(ino, item));
            fuse_reply_entry(req, &entry);
        }
    };
    const auto fail = [state, req, once](const Error &failure) {
        if (once->claim())
            replyError(req, failure);
        else
            state->metFailure(failure);
    };
    state->begin();
    whenServiceAnswers(state, req, [state, req, made, wanted, answer, fail, once] {
        answerEIOWhenSilent(state, req, once);
        state->host->createItem(made, {}, std::nullopt, [state, made, wanted, answer, fail](const ItemPtr &item, const std::optional<Error> &error) {
            if (!error && item && item != made) {
                answer(item);
                state->end();
                return;
            }
            const Error failure = error.value_or(fileprovider::FileProviderError::error(fileprovider::FileProviderError::ServerUnreachable));
            if (errnoForError(failure) != EIO) {
                fail(failure);
                state->end();
                return;
            }
            // The answer may have been lost after the folder was made: it is looked for first.
            state->host->list(made->parentItemIdentifier(), std::nullopt, [state, wanted, failure, answer, fail](const std::vector<ItemPtr> &items, const std::optional<Error> &) {
                const auto found = std::find_if(items.begin(), items.end(), [&wanted](const ItemPtr &item) {
                    return item->contentType().isFolder() && serviceName(item->filename()) == wanted;
                });
                if (found != items.end())
                    answer(*found);
                else
                    fail(failure);
                state->end();
            });
        });
    });
}

namespace {

// One rename the kernel asked for: the entry that goes, and the folder and name it goes to.
struct Renaming
{
    std::shared_ptr<FuseMount::State> state;
    fuse_req_t req;
    fuse_ino_t ino; // the entry renamed
    ItemPtr item;
    Node folder; // where it goes
    fuse_ino_t folderIno;
    QString to;
    // The replaced file's waiting contents were sent ahead for this rename already.
    bool replacedSent = false;
};

// A new file not made on the service yet moves without it (when its creation is under way, the
// item made follows); false when the file is gone.
bool moveNewFile(FuseMount::State &state, fuse_ino_t ino, const ItemPtr &item, const ItemIdentifier &folder, const QString &name)
{
    const auto file = state.written.find(ino);
    if (!file || !file->moveNew(folder, name))
        return false;
    std::lock_guard lock(state.nodes.mutex);
    Node &node = state.nodes.byInode[ino];
    node.item = std::make_shared<NewItem>(item->itemIdentifier(), folder, name, ContentType::item(), QDateTime::currentDateTimeUtc());
    node.name = name;
    state.nodes.addNewFile(ino, folder);
    return true;
}

// What a move of the item to the name in the folder changes on the service; none, with EACCES
// answered, when the user may not make it.
std::optional<ItemFields> moveFields(const Renaming &r)
{
    const bool moving = r.folder.identifier != r.item->parentItemIdentifier();
    const bool renaming = r.to != r.item->filename();
    if ((moving && !canAddTo(r.folder)) || (moving && !(r.item->capabilities() & ItemCapability::Reparenting))
        || (renaming && !(r.item->capabilities() & ItemCapability::Renaming))) {
        fuse_reply_err(r.req, EACCES);
        return std::nullopt;
    }
    ItemFields fields;
    if (moving)
        fields |= ItemField::ParentItemIdentifier;
    if (renaming)
        fields |= ItemField::Filename;
    return fields;
}

// The item went where the rename asked: it keeps its inode, the kernel moved its entry itself.
// (`away`: from a name it had; not from one it had only on the service, where the program
// renamed another.)
void answerMoved(const Renaming &r, const ItemPtr &moved, bool away)
{
    r.state->nodes.remember(moved);
    if (away)
        renamedAway(*r.state, r.ino, r.item, moved);
    if (const auto file = r.state->written.find(r.ino))
        file->setItem(moved);
    fuse_reply_err(r.req, 0);
    refreshAttributes(*r.state, r.ino);
    r.state->end();
}

// A move under another name that the service refused (409) because the target folder holds an
// item of the old name (it moves first, then renames): the item is renamed where it is, then
// moved. Where the folder it leaves holds the new name too, it goes under a placeholder (a name
// no other client gives a file, which mounts do not show) and takes its name in the folder it
// reached. What fails on the way is undone: the item goes back where it was, under its name.
void renameThenMove(const Renaming &r, const ItemPtr &current, const Error &refused, bool throughPlaceholder = false)
{
    const ItemIdentifier from = current->parentItemIdentifier();
    const QString first = throughPlaceholder ? MultipartUpload::placeholderName(r.to) : r.to;
    const auto renamed = std::make_shared<ChangedItem>(current, from, first, std::nullopt);
    r.state->host->modifyItem(renamed, ItemField::Filename, std::nullopt, [r, current, from, refused, first, throughPlaceholder](const ItemPtr &named, const std::optional<Error> &failure) {
        r.state->listings.forget({from});
        if (failure && !throughPlaceholder && errnoForError(*failure) == EEXIST) {
            renameThenMove(r, current, refused, true);
            return;
        }
        if (failure || !named) {
            replyError(r.req, refused);
            r.state->end();
            return;
        }
        // Back where it was, under its name; the rename is answered with `reason`.
        const auto undo = [r, current, from](const ItemPtr &item, ItemFields fields, const Error &reason) {
            const auto back = std::make_shared<ChangedItem>(item, from, current->filename(), std::nullopt);
            r.state->host->modifyItem(back, fields, std::nullopt, [r, from, reason](const ItemPtr &, const std::optional<Error> &undone) {
                r.state->listings.forget({from, r.folder.identifier});
                if (undone)
                    TLOG_WARN(QStringLiteral("%1 keeps the name it was to move under: %2").arg(r.to, common::describeFailure(*undone)));
                replyError(r.req, reason);
                r.state->end();
            });
        };
        const auto moving = std::make_shared<ChangedItem>(named, r.folder.identifier, first, std::nullopt);
        r.state->host->modifyItem(moving, ItemField::ParentItemIdentifier, std::nullopt, [r, from, named, throughPlaceholder, undo](const ItemPtr &moved, const std::optional<Error> &failure) {
            r.state->listings.forget({from, r.folder.identifier});
            if (failure || !moved) {
                undo(named, ItemField::Filename,
                     failure.value_or(fileprovider::FileProviderError::error(fileprovider::FileProviderError::ServerUnreachable)));
                return;
            }
            if (!throughPlaceholder) {
                answerMoved(r, moved, true);
                return;
            }
            const auto naming = std::make_shared<ChangedItem>(moved, r.folder.identifier, r.to, std::nullopt);
            r.state->host->modifyItem(naming, ItemField::Filename, std::nullopt, [r, moved, undo](const ItemPtr &done, const std::optional<Error> &failure) {
                r.state->listings.forget({r.folder.identifier});
                if (!failure && done) {
                    answerMoved(r, done, true);
                    return;
                }
                undo(moved, ItemField::ParentItemIdentifier | ItemField::Filename,
                     failure.value_or(fileprovider::FileProviderError::error(fileprovider::FileProviderError::ServerUnreachable)));
            });
        });
    });
}

// Moves and renames the item on the service and answers the rename; the request is pending
// (begin) already and ends here. The mount may not know yet that another client (the same
// user's other machine, a second mount) moved or renamed the item since: the service's answer,
// or a refusal of the name (409) where the item is now, tells, and the item is then moved on to
// the folder and name asked for, once (`again`).
void moveItem(const Renaming &r, ItemFields fields, bool again = false)
{
    const auto changed = std::make_shared<ChangedItem>(r.item, r.folder.identifier, r.to, std::nullopt);
    r.state->host->modifyItem(changed, fields, std::nullopt, [r, fields, again, from = r.item->parentItemIdentifier()](const ItemPtr &moved, const std::optional<Error> &failure) {
        // The lookups of both folders see the move from now on, or whatever part of it the
        // service made before it failed.
        r.state->listings.forget({from, r.folder.identifier});
        const auto onFrom = [r](const ItemPtr &current) {
            Renaming fresh = r;
            fresh.item = current;
            ItemFields left;
            if (current->parentItemIdentifier() != r.folder.identifier)
                left |= ItemField::ParentItemIdentifier;
            if (current->filename() != r.to)
                left |= ItemField::Filename;
            if (!left) {
                answerMoved(r, current, false);
                return;
            }
            moveItem(fresh, left, true);
        };
        if (!again && failure && errnoForError(*failure) == EEXIST) {
            r.state->host->item(r.item->itemIdentifier(), [r, fields, failure, onFrom](const ItemPtr &current, const std::optional<Error> &error) {
                if (!error && current
                    && (current->parentItemIdentifier() != r.item->parentItemIdentifier() || current->filename() != r.item->filename())) {
                    r.state->listings.forget({current->parentItemIdentifier()});
                    onFrom(current);
                    return;
                }
                if (!error && current && (fields & ItemField::ParentItemIdentifier) && (fields & ItemField::Filename)) {
                    renameThenMove(r, current, *failure);
                    return;
                }
                replyError(r.req, *failure);
                r.state->end();
            });
            return;
        }
        if (!again && !failure && moved && (moved->parentItemIdentifier() != r.folder.identifier || moved->filename() != r.to)) {
            onFrom(moved);
            return;
        }
        // Moved on from where another client put it, under another name, into a folder that
        // holds the name it has now: as above, renamed first.
        if (again && failure && errnoForError(*failure) == EEXIST && (fields & ItemField::ParentItemIdentifier) && (fields & ItemField::Filename)) {
            renameThenMove(r, r.item, *failure);
            return;
        }
        if (failure || !moved) {
            replyError(r.req, failure.value_or(fileprovider::FileProviderError::error(fileprovider::FileProviderError::ServerUnreachable)));
            r.state->end();
            return;
        }
        answerMoved(r, moved, !again);
    });
}

void moveTo(const Renaming &r);

// A new file not made on the service yet, renamed or moved: its name is weighed as a create's
// is, against the folder's kept listing (or one made for it), and the file goes there without a
// request of its own, since nothing changes on the service. So a lock file committed over a
// waiting one (git's "config.lock", "index.lock", "HEAD.lock") or a pack renamed into place costs
// no round trip, and the folders' kept listings stand for the lookups that follow.
void moveNewTo(const Renaming &r)
{
    // A file of the name stored while the folder is listed may be missing from that listing.
    const bool creating = beingCreated(*r.state, r.folder.identifier, r.to, r.ino);
    r.state->begin();
    folderEntries(r.state, r.folder.identifier, [r, creating](const std::shared_ptr<const FolderListings::Entries> &entries, const std::optional<Error> &error) {
        if (error) {
            replyError(r.req, *error);
            r.state->end();
            return;
        }
        if (creating || entries->holdsServiceName(r.to) || beingCreated(*r.state, r.folder.identifier, r.to, r.ino)) {
            fuse_reply_err(r.req, EEXIST);
            r.state->end();
            return;
        }
        if (moveNewFile(*r.state, r.ino, r.item, r.folder.identifier, r.to)) {
            fuse_reply_err(r.req, 0);
            r.state->end();
            return;
        }
        // Its upload, behind its close, made it an item of the service meanwhile: moved as one,
        // with the service's own look at the name. The upload's answer may have come a moment
        // ago, before the node says so: the written file knows its item first.
        const auto node = r.state->nodes.node(r.ino);
        ItemPtr item = node ? node->item : nullptr;
        if (!item || isProvisional(item)) {
            const auto file = r.state->written.find(r.ino);
            item = file ? file->item() : nullptr;
        }
        if (!item || isProvisional(item)) {
            fuse_reply_err(r.req, ENOENT);
            r.state->end();
            return;
        }
        Renaming stored = r;
        stored.item = item;
        moveTo(stored);
        r.state->end();
    });
}

// A rename to a name no entry has. The service keeps one item of a name in a folder: an item it
// holds under the name but shows under another one (EntryNamer) answers EEXIST, as the user
// does not see what would be replaced. A new file takes its place and name when it is made, so
// the name must be free for it too; and a file still being made takes the name when it is
// stored, replacing whatever has it then. Such a file may be stored while the folder is listed:
// it is looked for before and after.
void moveTo(const Renaming &r)
{
    const auto fields = moveFields(r);
    if (!fields)
        return;
    if (!*fields) {
        fuse_reply_err(r.req, 0);
        return;
    }
    if (isProvisional(r.item)) {
        moveNewTo(r);
        return;
    }
    const bool creating = beingCreated(*r.state, r.folder.identifier, r.to, r.ino);
    // While the service cannot be asked, a move within what the mount knows is kept, and made
    // once it answers again.
    if (!creating && r.state->offline() && keepMove(r.state, r.req, r.ino, r.item, r.folder, r.to))
        return;
    // The items of the target folder as the service has them (a new file not uploaded yet moves
    // within what the mount knows of the folder: moveNewTo).
    const auto listed = [r, fields = *fields, creating](const std::vector<ItemPtr> &items, const std::optional<Error> &error) {
        if (error) {
            replyError(r.req, *error);
            r.state->end();
            return;
        }
        if (creating || holdsName(items, r.to, r.item->itemIdentifier()) || beingCreated(*r.state, r.folder.identifier, r.to, r.ino)) {
            fuse_reply_err(r.req, EEXIST);
            r.state->end();
            return;
        }
        moveItem(r, fields);
    };
    r.state->begin();
    if (r.state->offline()) {
        // Asks the service once it answers again.
        r.state->whenReached([r, listed](bool reached) {
            if (reached)
                r.state->host->list(r.folder.identifier, std::nullopt, listed);
            else
                listed({}, unreachable());
        });
        return;
    }
    r.state->host->list(r.folder.identifier, std::nullopt, listed);
}

// A folder over an empty folder: the empty one goes to the service's trash and the other takes
// its name. A folder with items in it (or new files being made there) is not replaced.
void replaceFolder(const Renaming &r, fuse_ino_t replacedIno, const ItemPtr &replaced)
{
    const auto fields = moveFields(r);
    if (!fields)
        return;
    if (!(replaced->capabilities() & ItemCapability::Deleting)) {
        fuse_reply_err(r.req, EPERM);
        return;
    }
    const ItemIdentifier gone = replaced->itemIdentifier();
    bool making = false;
    {
        std::lock_guard lock(r.state->nodes.mutex);
        making = anyNewFile(r.state->nodes, gone, [](fuse_ino_t, const Node &) { return true; });
    }
    if (making) {
        fuse_reply_err(r.req, ENOTEMPTY);
        return;
    }
    r.state->begin();
    r.state->host->list(gone, std::nullopt, [r, fields = *fields, replacedIno, gone](const std::vector<ItemPtr> &items, const std::optional<Error> &error) {
        if (error || !items.empty()) {
            if (error)
                replyError(r.req, *error);
            else
                fuse_reply_err(r.req, ENOTEMPTY);
            r.state->end();
            return;
        }
        r.state->host->deleteItem(gone, [r, fields, replacedIno, gone](const std::optional<Error> &failure) {
            if (failure) {
                replyError(r.req, *failure);
                r.state->end();
                return;
            }
            r.state->listings.forget({r.folder.identifier, gone});
            r.state->nodes.forget(replacedIno);
            // Should the move fail now, the empty folder is gone all the same: the kernel is
            // told so, after the answer.
            const auto changed = std::make_shared<ChangedItem>(r.item, r.folder.identifier, r.to, std::nullopt);
            r.state->host->modifyItem(changed, fields, std::nullopt, [r](const ItemPtr &moved, const std::optional<Error> &failure) {
                r.state->listings.forget({r.item->parentItemIdentifier(), r.folder.identifier});
                if (failure || !moved) {
                    replyError(r.req, failure.value_or(fileprovider::FileProviderError::error(fileprovider::FileProviderError::ServerUnreachable)));
                    forgetEntry(*r.state, r.folderIno, r.to);
                } else {
                    r.state->nodes.remember(moved);
                    fuse_reply_err(r.req, 0);
                    refreshAttributes(*r.state, r.ino);
                }
                r.state->end();
            });
        });
    });
}

// The replaced file holds the source's bytes (at `path`) as its new contents, then the source's
// item goes to the trash; the request is pending already and ends here. `written` is the
// source's written file, if it has one: what is written to it from now on goes to the replaced
// item, whose name the kernel gives it.
void putContents(const Renaming &r, fuse_ino_t replacedIno, const ItemPtr &replaced, const ItemPtr &source, const QString &path,
                 const std::shared_ptr<WrittenFile> &written)
{
    const auto changed = std::make_shared<ChangedItem>(replaced, replaced->parentItemIdentifier(), replaced->filename(), r.state->record.modifiedOf(source));
    const ItemFields fields = ItemFields(ItemField::Contents) | ItemField::ContentModificationDate;
    r.state->host->modifyItem(changed, fields, path, [r, replacedIno, source, path, written](const ItemPtr &updated, const std::optional<Error> &failure) {
        if (!written)
            QFile::remove(path); // fetched for this rename
        if (failure || !updated) {
            // The replaced file keeps its contents, the source stays where it was.
            replyError(r.req, failure.value_or(fileprovider::FileProviderError::error(fileprovider::FileProviderError::ServerUnreachable)));
            r.state->end();
            return;
        }
        r.state->nodes.remember(updated);
        r.state->record.replaced(source, updated);
        r.state->host->deleteItem(source->itemIdentifier(), [r, replacedIno, source, updated, written](const std::optional<Error> &failure) {
            r.state->listings.forget({source->parentItemIdentifier(), updated->parentItemIdentifier()});
            if (failure) {
                // The replaced file holds the new contents; the source is still there, so the
                // rename did not happen as asked: the program is told, and may try again.
                replyError(r.req, *failure);
                refreshContents(*r.state, replacedIno);
                r.state->end();
                return;
            }
            // A program that opened the replaced file for writing while its new contents went
            // holds the inode the rename unlinks, as on a local disk: its bytes are not stored
            // over the saved contents.
            if (replacedIno != r.ino) {
                if (const auto stale = r.state->written.find(replacedIno))
                    stale->discard();
            }
            {
                // The kernel gives the source's inode the name: it stands for the replaced item.
                std::lock_guard lock(r.state->nodes.mutex);
                const auto old = r.state->nodes.byInode.find(replacedIno);
                if (replacedIno != r.ino && old != r.state->nodes.byInode.end() && old->second.identifier == updated->itemIdentifier())
                    r.state->nodes.byInode.erase(old);
                if (r.state->nodes.inodes.value(source->itemIdentifier(), 0) == r.ino)
                    r.state->nodes.inodes.remove(source->itemIdentifier());
                r.state->nodes.inodes.insert(updated->itemIdentifier(), r.ino);
                r.state->nodes.byInode[r.ino] = Node{updated->itemIdentifier(), updated, r.to};
            }
            r.state->saves.forgetMade(r.ino);
            if (written)
                written->setItem(updated);
            fuse_reply_err(r.req, 0);
            refreshAttributes(*r.state, r.ino);
            r.state->end();
        });
    });
}

void putOver(const Renaming &r, fuse_ino_t replacedIno, const ItemPtr &replaced, const std::shared_ptr<WrittenFile> &written);
void replaceEntry(const Renaming &r, fuse_ino_t replacedIno, const ItemPtr &replaced);

// A file over a file, as programs save (a temporary file renamed over the original): the
// source's bytes become the new contents of the item replaced, which keeps its identifier (and
// with it its comments, metadata, share links and versions), then the source goes. The name is
// never missing meanwhile, nor holds part of the contents, and the source's bytes stay until the
// replaced item holds them.
void replaceFile(const Renaming &r, fuse_ino_t replacedIno, const ItemPtr &replaced)
{
    // A file renamed over its own backup, as Emacs saves: it keeps its item (FuseMount+Saves.cpp).
    if (renameOverOwnBackup(r.state, r.req, r.ino, r.item, r.folderIno, replacedIno, replaced))
        return;
    if (!(replaced->capabilities() & ItemCapability::Writing)) {
        fuse_reply_err(r.req, EACCES);
        return;
    }
    if (!isProvisional(r.item) && !(r.item->capabilities() & ItemCapability::Deleting)) {
        fuse_reply_err(r.req, EPERM);
        return;
    }
    // A file being written has contents of its own still to be stored, which would come after
    // the source's. One closed whose contents are all stored is replaced, also while its upload's
    // last steps still hold it; one whose closed contents wait (behind the upload delay, or
    // behind other uploads) has them sent now, and is replaced once the service holds them.
    if (const auto file = r.state->written.find(replacedIno); file && (file->hasWriters() || file->hasUnsentContents())) {
        if (file->hasWriters() || r.replacedSent) {
            fuse_reply_err(r.req, EBUSY);
            return;
        }
        TLOG_DEBUG(QStringLiteral("the rename to %1 sends the waiting contents it replaces first").arg(r.to));
        r.state->begin();
        file->sendNow([r, replacedIno](const std::optional<Error> &failure) {
            // On a task: the thread that ended the upload may be the network's.
            fileprovider::Task::run([r, replacedIno, failure] {
                const auto source = r.state->nodes.node(r.ino);
                const auto replaced = r.state->nodes.node(replacedIno);
                if (failure) {
                    replyError(r.req, *failure);
                } else if (!source || !source->item || !replaced || !replaced->item) {
                    fuse_reply_err(r.req, ENOENT);
                } else {
                    Renaming again = r;
                    again.item = source->item;
                    again.replacedSent = true;
                    replaceEntry(again, replacedIno, replaced->item);
                }
                r.state->end();
            });
        });
        return;
    }
    const auto written = r.state->written.find(r.ino);
    if (!written && isProvisional(r.item)) {
        fuse_reply_err(r.req, ENOENT); // closed without having been made on the service
        return;
    }
    r.state->begin();
    // The item the mount last saw under the name may have gone since, moved or removed by a
    // client whose changes the mount passes over (a second mount, the user's other machine): it
    // is replaced only while it holds the name. Else the name is free as far as the mount knows,
    // and the rename is a move to it; the item elsewhere keeps its contents.
    r.state->host->item(replaced->itemIdentifier(), [r, replacedIno, replaced, written](const ItemPtr &current, const std::optional<Error> &error) {
        const bool gone = (error && errnoForError(*error) == ENOENT) || (!error && !current);
        if (error && !gone) {
            replyError(r.req, *error);
            r.state->end();
            return;
        }
        if (gone || current->parentItemIdentifier() != replaced->parentItemIdentifier() || current->filename() != replaced->filename()) {
            if (gone)
                r.state->nodes.forget(replacedIno);
            else
                r.state->rememberCurrent(current);
            r.state->end();
            moveTo(r);
            return;
        }
        putOver(r, replacedIno, current, written);
    });
}

// replaceFile() once the replaced item is known to hold the name; the request is pending.
void putOver(const Renaming &r, fuse_ino_t replacedIno, const ItemPtr &replaced, const std::shared_ptr<WrittenFile> &written)
{
    if (written) {
        // The source's bytes are in its scratch file: stored first as the source's own (a new
        // file is made, as its close would make it), so that they are on the service whatever
        // happens next.
        written->upload([r, replacedIno, replaced, written](const std::optional<Error> &failure) {
            const ItemPtr stored = written->item();
            if (failure || !stored) {
                replyError(r.req, failure.value_or(fileprovider::FileProviderError::error(fileprovider::FileProviderError::ServerUnreachable)));
                r.state->end();
                return;
            }
            putContents(r, replacedIno, replaced, stored, written->path(), written);
        });
        return;
    }
    r.state->host->extension()->fetchContents(
        r.item->itemIdentifier(), std::nullopt, fileprovider::Request{},
        [r, replacedIno, replaced](const std::optional<QString> &path, const ItemPtr &fetched, const std::optional<Error> &failure) {
            if (failure || !path) {
                replyError(r.req, failure.value_or(fileprovider::FileProviderError::error(fileprovider::FileProviderError::ServerUnreachable)));
                r.state->end();
                return;
            }
            putContents(r, replacedIno, replaced, fetched ? fetched : r.item, *path, nullptr);
        });
}

// When an upload of the files at `inos` is under way: runs `go` once it ended, with the
// source's item as it is then (stored, when it was a new file's creation), and returns true.
// The kernel holds the rename meanwhile, as it holds a rename on a slow disk.
bool afterUploads(const Renaming &r, std::initializer_list<fuse_ino_t> inos, std::function<void(const Renaming &)> go)
{
    for (const fuse_ino_t ino : inos) {
        const auto file = r.state->written.find(ino);
        if (!file || !file->isUploading())
            continue;
        TLOG_DEBUG(QStringLiteral("the rename to %1 waits for an upload under way").arg(r.to));
        r.state->begin();
        file->whenIdle([r, go = std::move(go)] {
            // On a task: the thread that ended the upload may be the network's.
            fileprovider::Task::run([r, go] {
                if (const auto source = r.state->nodes.node(r.ino); source && source->item) {
                    Renaming again = r;
                    again.item = source->item;
                    go(again);
                } else {
                    fuse_reply_err(r.req, ENOENT);
                }
                r.state->end();
            });
        });
        return true;
    }
    return false;
}

// A new file not made on the service yet over a stored file (a lock file or a temporary file
// committed by a rename): its contents become the stored item's new contents, uploaded behind
// as the file's own would have been, and it never goes to the service as a file of its own. The
// item keeps its identifier; what it waited to receive before is replaced, as the rename
// replaces it on a disk. `replacedFile` holds the stored file's own waiting contents, if any; a
// program still writing them writes on to what no name holds, and its close stores nothing.
void replaceLocally(const Renaming &r, fuse_ino_t replacedIno, const ItemPtr &replaced, const std::shared_ptr<WrittenFile> &source,
                    const std::shared_ptr<WrittenFile> &replacedFile)
{
    if (!(replaced->capabilities() & ItemCapability::Writing)) {
        fuse_reply_err(r.req, EACCES);
        return;
    }
    // The change starts from what the item held as the mount last knew it: its own waiting
    // change's start, else its contents when last seen.
    const QString base = replacedFile && replacedFile->item() ? replacedFile->baseVersion() : MountRecord::versionOf(replaced);
    // The source's entry names the item before the replaced file's entry goes: nothing waiting
    // is lost should the process end in between.
    source->becomeContentsOf(replaced, base);
    if (replacedFile)
        replacedFile->discard();
    r.state->listings.forget({r.item->parentItemIdentifier(), r.folder.identifier});
    {
        // The kernel gives the source's inode the name: it stands for the replaced item.
        std::lock_guard lock(r.state->nodes.mutex);
        r.state->nodes.byInode.erase(replacedIno);
        r.state->nodes.inodes.remove(r.item->itemIdentifier());
        r.state->nodes.inodes.insert(replaced->itemIdentifier(), r.ino);
        r.state->nodes.byInode[r.ino] = Node{replaced->itemIdentifier(), replaced, r.to};
    }
    r.state->saves.forgetMade(r.ino);
    fuse_reply_err(r.req, 0);
    refreshAttributes(*r.state, r.ino);
}

// A rename onto a name an entry has: POSIX's replacement. A file replaces a file, a folder an
// empty folder; a file over a folder answers EISDIR, a folder over a file ENOTDIR.
void replaceEntry(const Renaming &r, fuse_ino_t replacedIno, const ItemPtr &replaced)
{
    const bool folder = r.item->contentType().isFolder();
    if (folder != replaced->contentType().isFolder()) {
        fuse_reply_err(r.req, folder ? ENOTDIR : EISDIR);
        return;
    }
    if (folder) {
        replaceFolder(r, replacedIno, replaced);
        return;
    }
    // What either file has on its way to the service gets there first, so that the service
    // holds what the mount shows when the rename is made: the new contents of the one replaced
    // come before the source's, and the source's creation ends under its own name.
    const auto sourceFile = r.state->written.find(r.ino);
    const auto replacedFile = r.state->written.find(replacedIno);
    if (afterUploads(r, {r.ino, replacedIno}, [replacedIno](const Renaming &again) {
            if (const auto replaced = again.state->nodes.node(replacedIno); replaced && replaced->item)
                replaceEntry(again, replacedIno, replaced->item);
            else
                fuse_reply_err(again.req, ENOENT);
        }))
        return;
    // A new file whose upload just made it an item, before its node says so: the item it is.
    if (isProvisional(r.item) && sourceFile) {
        if (const ItemPtr stored = sourceFile->item(); stored && !isProvisional(stored)) {
            Renaming again = r;
            again.item = stored;
            replaceEntry(again, replacedIno, replaced);
            return;
        }
    }
    if (isProvisional(replaced) && replacedFile) {
        if (const ItemPtr stored = replacedFile->item(); stored && !isProvisional(stored)) {
            replaceEntry(r, replacedIno, stored);
            return;
        }
    }
    if (isProvisional(replaced)) {
        // A new file not made on the service yet goes, as if removed, and the source takes its
        // free name. One still open for writing is written on through its descriptors and never
        // stored, as a disk writes on to a file a rename unlinked.
        if (replacedFile)
            replacedFile->discard();
        {
            std::lock_guard lock(r.state->nodes.mutex);
            r.state->nodes.inodes.remove(replaced->itemIdentifier());
            r.state->nodes.byInode.erase(replacedIno);
        }
        moveTo(r);
        return;
    }
    if (isProvisional(r.item) && sourceFile) {
        replaceLocally(r, replacedIno, replaced, sourceFile, replacedFile);
        return;
    }
    replaceFile(r, replacedIno, replaced);
}

} // namespace

namespace {

// The entries of the folder that go by `name`; `state.nodes.mutex` is held.
std::vector<Node *> claimsOf(FuseMount::State &state, fuse_ino_t parent, const QString &name)
{
    std::vector<Node *> named;
    const auto folder = state.nodes.byInode.find(parent);
    if (folder == state.nodes.byInode.end())
        return named;
    for (auto &[ino, node] : state.nodes.byInode) {
        if (node.item && node.item->parentItemIdentifier() == folder->second.identifier && node.name == name)
            named.push_back(&node);
    }
    return named;
}

// Whether the kernel may mean another item by `name` than the mount would: several of the
// folder's entries go by it, or one did until the mount learnt that its item went elsewhere.
// Another client (the same user's other machine, a second mount, whose changes the feed passes
// over) moved or removed the item the kernel's entry may still stand for, and another item may
// hold the name now; or a new file of the mount's own (a backup an editor's save left, one whose
// name another client took before its upload) goes by the name of a stored item. The request is
// then answered ESTALE, on which the kernel looks the names up again and asks once more
// (dropName() first). That second time the kernel means what its lookup gave (claimOf()).
bool nameShared(FuseMount::State &state, fuse_ino_t parent, const QString &name)
{
    const auto folder = state.nodes.node(parent);
    // The kernel's entry may stand for the file that gave the name up.
    const bool yielded = folder && yieldToStored(state, folder->identifier, name);
    using Clock = std::chrono::steady_clock;
    // The kernel asks again at once; a mark older than this is not of its second try.
    constexpr auto retryWithin = std::chrono::seconds(2);
    std::lock_guard lock(state.nodes.mutex);
    const std::pair<fuse_ino_t, QByteArray> key{parent, name.toUtf8()};
    const auto now = Clock::now();
    const auto marked = state.nodes.relooked.find(key);
    const bool retried = marked != state.nodes.relooked.end() && now - marked->second < retryWithin;
    if (marked != state.nodes.relooked.end())
        state.nodes.relooked.erase(marked);
    const bool left = state.nodes.left.erase(key) > 0;
    if (retried || (!left && !yielded && claimsOf(state, parent, name).size() <= 1))
        return false;
    // A few are enough: a mark left over costs nothing but a lookup.
    if (state.nodes.relooked.size() >= 256)
        state.nodes.relooked.clear();
    state.nodes.relooked.emplace(key, now);
    return true;
}

// The entry `name` stands for, as a lookup gives it: a stored item before a new file of the
// mount's own that goes by the same name (onLookup()).
std::optional<std::pair<fuse_ino_t, Node>> claimOf(FuseMount::State &state, fuse_ino_t parent, const QString &name)
{
    std::lock_guard lock(state.nodes.mutex);
    const auto folder = state.nodes.byInode.find(parent);
    if (folder == state.nodes.byInode.end())
        return std::nullopt;
    std::optional<std::pair<fuse_ino_t, Node>> claim;
    for (const auto &[ino, node] : state.nodes.byInode) {
        if (!node.item || node.item->parentItemIdentifier() != folder->second.identifier || node.name != name)
            continue;
        if (!isProvisional(node.item))
            return std::make_pair(ino, node);
        claim = std::make_pair(ino, node);
    }
    return claim;
}

// The stored entries that go by `name` lose it, so that the kernel's next lookup gives it to the
// item that holds it now; a new file being made keeps it.
void dropName(FuseMount::State &state, fuse_ino_t parent, const QString &name)
{
    std::lock_guard lock(state.nodes.mutex);
    for (Node *node : claimsOf(state, parent, name)) {
        if (!isProvisional(node->item))
            node->name.clear();
    }
}

} // namespace

void onRename(fuse_req_t req, fuse_ino_t parent, const char *name, fuse_ino_t newparent, const char *newname, unsigned int flags)
{
    auto state = stateOf(req).shared_from_this();
    // The service moves and renames one item; it cannot swap two.
    if (flags & ~unsigned(RENAME_NOREPLACE)) {
        fuse_reply_err(req, EINVAL);
        return;
    }
    if (isTooLong(newname)) {
        fuse_reply_err(req, ENAMETOOLONG);
        return;
    }
    const std::optional<QString> from = nameFrom(name);
    const std::optional<QString> decoded = nameFrom(newname);
    // Both names are looked up again for the call the kernel repeats, which it does once.
    const bool sourceShared = from && nameShared(*state, parent, *from);
    const bool targetShared = decoded && nameShared(*state, newparent, *decoded);
    if (sourceShared || targetShared) {
        if (from)
            dropName(*state, parent, *from);
        if (decoded)
            dropName(*state, newparent, *decoded);
        fuse_reply_err(req, ESTALE);
        return;
    }
    const auto target = state->nodes.node(newparent);
    const auto source = from ? claimOf(*state, parent, *from) : std::nullopt;
    if (!target || !source) {
        fuse_reply_err(req, !source && isTooLong(name) ? ENAMETOOLONG : ENOENT);
        return;
    }
    if (!isNewName(decoded)) {
        fuse_reply_err(req, EINVAL);
        return;
    }
    if (parent == FUSE_ROOT_ID) {
        fuse_reply_err(req, EACCES); // the projects are the service's to rename
        return;
    }
    const Renaming r{state, req, source->first, source->second.item, *target, newparent, *decoded};
    // The entry the name has now, as the kernel knows it.
    const auto replaced = claimOf(*state, newparent, r.to);
    if (replaced && replaced->first == r.ino) {
        fuse_reply_err(req, 0);
        return;
    }
    if (replaced && (flags & RENAME_NOREPLACE)) {
        fuse_reply_err(req, EEXIST);
        return;
    }
    if (replaced && !isProvisional(r.item) && state->offline()) {
        // A stored item over another: the service's to make, once it answers again.
        state->begin();
        whenServiceAnswers(state, req, [r, replacedIno = replaced->first, replacedItem = replaced->second.item] {
            replaceEntry(r, replacedIno, replacedItem);
            r.state->end();
        });
    } else if (replaced) {
        replaceEntry(r, replaced->first, replaced->second.item);
    } else if (!afterUploads(r, {r.ino}, moveTo))
        moveTo(r);
}

namespace {

// Whether the mount holds a new file of its own in the folder (being written, or closed and
// waiting for its upload): the service does not list it yet, but the folder is not empty.
bool holdsNewFile(FuseMount::State &state, const ItemIdentifier &folder)
{
    std::lock_guard lock(state.nodes.mutex);
    return anyNewFile(state.nodes, folder, [](fuse_ino_t, const Node &) { return true; });
}

void removeEntry(fuse_req_t req, fuse_ino_t parent, const char *name, bool folder)
{
    auto state = stateOf(req).shared_from_this();
    const std::optional<QString> decoded = nameFrom(name);
    if (decoded && nameShared(*state, parent, *decoded)) {
        dropName(*state, parent, *decoded);
        fuse_reply_err(req, ESTALE);
        return;
    }
    const auto child = decoded ? claimOf(*state, parent, *decoded) : std::nullopt;
    if (!child) {
        fuse_reply_err(req, isTooLong(name) ? ENAMETOOLONG : ENOENT);
        return;
    }
    if (parent == FUSE_ROOT_ID) {
        fuse_reply_err(req, EACCES); // the projects are the service's to remove
        return;
    }
    const auto [ino, node] = *child;
    if (node.item->contentType().isFolder() != folder) {
        fuse_reply_err(req, folder ? ENOTDIR : EISDIR);
        return;
    }
    ItemIdentifier identifier = node.identifier;
    if (isProvisional(node.item)) {
        const auto file = state->written.find(ino);
        const ItemPtr stored = file ? file->discard() : nullptr;
        if (!stored) {
            {
                std::lock_guard lock(state->nodes.mutex);
                state->nodes.inodes.remove(node.identifier);
                state->nodes.byInode.erase(ino);
            }
            fuse_reply_err(req, 0);
            return;
        }
        // Its creation ended just before (a copy's close whose upload the file manager's stop
        // came too late for): the item made goes from the service like any other.
        identifier = stored->itemIdentifier();
    }
    if (!isProvisional(node.item) && !(node.item->capabilities() & ItemCapability::Deleting)) {
        fuse_reply_err(req, EPERM); // before anything of it is let go below
        return;
    }
    // Answered EIO once the service counts as out (answerEIOWhenSilent); a removal the service
    // took may still be made after that, and is then shown. A folder's goes only once the folder
    // is listed empty, and not at all when the rmdir was answered by then.
    const auto once = std::make_shared<AnsweredOnce>();
    const auto trash = [state, req, ino, identifier, once, parentIdentifier = node.item->parentItemIdentifier()] {
        // New contents of it still on their way are not wanted any more: their upload is
        // cancelled before the item goes, so that it is aborted while the service still takes
        // the abort (the deletion waits for it).
        if (const auto file = state->written.find(ino))
            file->discard();
        state->host->deleteItem(identifier, [state, req, ino, identifier, once, parentIdentifier](const std::optional<Error> &error) {
            if (error) {
                if (once->claim())
                    replyError(req, *error);
                else
                    state->metFailure(*error);
            } else {
                state->listings.forget({parentIdentifier, identifier});
                {
                    std::lock_guard lock(state->nodes.mutex);
                    state->nodes.byInode.erase(ino);
                    state->nodes.inodes.remove(identifier);
                }
                if (once->claim())
                    fuse_reply_err(req, 0);
            }
            state->end();
        });
    };
    if (folder && holdsNewFile(*state, identifier)) {
        fuse_reply_err(req, ENOTEMPTY);
        return;
    }
    // While the service cannot be asked, a removal of what the mount knows is kept, and made
    // once it answers again.
    if (keepRemoval(state, req, ino, node, folder))
        return;
    state->begin();
    whenServiceAnswers(state, req, [state, req, trash, identifier, folder, once] {
        answerEIOWhenSilent(state, req, once);
        if (!folder) {
            trash();
            return;
        }
        // The service trashes a folder with everything in it; rmdir takes empty folders only.
        state->host->list(identifier, std::nullopt, [state, req, trash, identifier, once](const std::vector<ItemPtr> &items, const std::optional<Error> &error) {
            // Answered EIO while the service said nothing: the folder stays, as the user was
            // told, with whatever they made in it since; nothing of its removal went yet.
            if (!once->waiting()) {
                state->end();
                return;
            }
            // A new file made in it meanwhile counts as the service's items do.
            if (error || !items.empty() || holdsNewFile(*state, identifier)) {
                if (once->claim()) {
                    if (error)
                        replyError(req, *error);
                    else
                        fuse_reply_err(req, ENOTEMPTY);
                }
                state->end();
                return;
            }
            trash();
        });
    });
}

// Why a mode cannot be kept: the set-user-ID, set-group-ID and sticky bits mean nothing here,
// and write bits would promise changes the service refuses the user.
int modeRefusal(const ItemPtr &item, mode_t mode)
{
    if (mode & (S_ISUID | S_ISGID | S_ISVTX))
        return EPERM;
    if ((mode & 0222) && !(item->capabilities() & ItemCapability::Writing))
        return EPERM;
    return 0;
}

// Uploads a file truncated with nobody writing it and answers setattr with the outcome; the
// request counts as pending until then.
void uploadTruncated(const std::shared_ptr<FuseMount::State> &state, fuse_req_t req, const std::shared_ptr<WrittenFile> &file)
{
    file->writeBack([state, req, file](const std::optional<Error> &failure) {
        if (failure) {
            replyError(req, *failure);
        } else {
            const struct stat st = file->attributes();
            fuse_reply_attr(req, &st, state->timeout());
        }
        state->end();
    });
}

} // namespace

void onUnlink(fuse_req_t req, fuse_ino_t parent, const char *name)
{
    removeEntry(req, parent, name, false);
}

void onRmdir(fuse_req_t req, fuse_ino_t parent, const char *name)
{
    removeEntry(req, parent, name, true);
}

void onSetattr(fuse_req_t req, fuse_ino_t ino, struct stat *attr, int to_set, fuse_file_info *info)
{
    auto state = stateOf(req).shared_from_this();
    const auto node = state->nodes.node(ino);
    if (!node) {
        // A file removed while it is open stays its handles' until they close, as on a disk.
        if (const auto removed = state->written.find(ino)) {
            const int error = (to_set & FUSE_SET_ATTR_SIZE) ? removed->truncate(attr->st_size) : 0;
            const struct stat st = removed->attributes();
            if (error != 0)
                fuse_reply_err(req, error);
            else
                fuse_reply_attr(req, &st, state->timeout());
            return;
        }
        fuse_reply_err(req, ENOENT);
        return;
    }
    // Owners are the user's own: the service has no other.
    if (((to_set & FUSE_SET_ATTR_UID) && attr->st_uid != getuid()) || ((to_set & FUSE_SET_ATTR_GID) && attr->st_gid != getgid())) {
        fuse_reply_err(req, EPERM);
        return;
    }
    // A folder's handle is a listing, never a file's.
    const bool isFile = node->item && !node->item->contentType().isFolder();
    std::shared_ptr<WrittenFile> file;
    if (isFile && info && info->fh) {
        if (const auto *handle = dynamic_cast<const WritingHandle *>(openFileOf(info)))
            file = handle->file();
    }
    if (!file && isFile)
        file = state->written.find(ino);
    const bool setsTime = to_set & (FUSE_SET_ATTR_MTIME | FUSE_SET_ATTR_MTIME_NOW);
    const bool setsMode = to_set & FUSE_SET_ATTR_MODE;
    if ((setsTime || setsMode) && !node->item) {
        fuse_reply_err(req, EPERM); // the root is the service's
        return;
    }
    if (setsMode) {
        if (const int refused = modeRefusal(node->item, attr->st_mode)) {
            fuse_reply_err(req, refused);
            return;
        }
    }
    // The mount's record holds a time and a mode until a new file's upload names its item.
    const ItemPtr recorded = isProvisional(node->item) ? nullptr : node->item;
    if (setsTime) {
        // A time set on a file being written goes with its upload too; the record keeps it for
        // the contents stored now, which may be all the file ever has (a close that changed
        // nothing uploads nothing).
        timespec when = attr->st_mtim;
        if (to_set & FUSE_SET_ATTR_MTIME_NOW)
            ::clock_gettime(CLOCK_REALTIME, &when);
        // Closed contents still waiting for their upload take it with them, for the record to
        // keep once they are stored.
        if (!file || !file->keepTime(when)) {
            if (file)
                file->setModified(QDateTime::fromSecsSinceEpoch(when.tv_sec, Qt::UTC).addMSecs(when.tv_nsec / 1000000));
            state->record.setModified(ino, recorded, when);
        }
    }
    if (setsMode)
        state->record.setMode(ino, recorded, attr->st_mode & 0777);
    if (!(to_set & FUSE_SET_ATTR_SIZE)) {
        const struct stat st = file ? file->attributes() : state->shownAttributes(ino, node->item);
        fuse_reply_attr(req, &st, state->timeout());
        return;
    }
    if (!isFile) {
        fuse_reply_err(req, EISDIR);
        return;
    }
    if (file) {
        if (const int error = file->truncate(attr->st_size)) {
            fuse_reply_err(req, error);
            return;
        }
        if (file->hasWriters()) {
            // Uploaded at the close of its last writer.
            const struct stat st = file->attributes();
            fuse_reply_attr(req, &st, state->timeout());
            return;
        }
        // Only read where it is open: nobody's close uploads the new contents but this.
        state->begin();
        uploadTruncated(state, req, file);
        return;
    }
    // truncate() of a file nobody has open: new contents of the item, uploaded at once.
    if (!(node->item->capabilities() & ItemCapability::Writing)) {
        fuse_reply_err(req, EACCES);
        return;
    }
    const off_t size = attr->st_size;
    state->begin();
    loadContents(state, ino, node->item, size == 0, [state, req, size](const std::shared_ptr<WrittenFile> &loaded, int error) {
        if (error == 0 && loaded)
            error = loaded->truncate(size);
        if (!loaded || error != 0) {
            fuse_reply_err(req, error != 0 ? error : EIO);
            state->end();
            return;
        }
        uploadTruncated(state, req, loaded);
    });
}

void onSymlink(fuse_req_t req, const char *, fuse_ino_t, const char *)
{
    // The service keeps files and folders only.
    fuse_reply_err(req, EPERM);
}

} // namespace ferrow::provider::mount
