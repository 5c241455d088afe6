#pragma once

// Files written through the mount, and the items the mount hands the extension for the user's
// changes. Private to the mount library.

#include "mount/kernel/FuseMountState.h"
#include "mount/upload/WrittenFileStates.h"

#include "extension/PartDigests.h"

#include "fileprovider/ItemTemplate.h"

#include <QDateTime>

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

namespace ferrow::provider::mount {

// A new item as the system describes it to the extension before the service has it: an empty
// file or folder the user may do anything with.
class NewItem final : public fileprovider::ItemTemplate
{
public:
    NewItem(ItemIdentifier identifier, ItemIdentifier parent, QString name, fileprovider::ContentType type, QDateTime modified)
        : ItemTemplate(std::move(identifier), std::move(parent), std::move(name), std::move(type), std::move(modified))
    {
    }
    fileprovider::ItemCapabilities capabilities() const override
    {
        using fileprovider::ItemCapability;
        return ItemCapability::Reading | ItemCapability::Writing | ItemCapability::Renaming | ItemCapability::Reparenting
            | ItemCapability::Deleting;
    }
    std::optional<qint64> documentSize() const override { return 0; }
};

// An item of the service as the user changed it: another place, name or modification time.
class ChangedItem : public fileprovider::Item
{
public:
    ChangedItem(ItemPtr item, ItemIdentifier parent, QString name, std::optional<QDateTime> modified)
        : m_item(std::move(item))
        , m_parent(std::move(parent))
        , m_name(std::move(name))
        , m_modified(std::move(modified))
    {
    }
    ItemIdentifier itemIdentifier() const override { return m_item->itemIdentifier(); }
    ItemIdentifier parentItemIdentifier() const override { return m_parent; }
    QString filename() const override { return m_name; }
    fileprovider::ContentType contentType() const override { return m_item->contentType(); }
    fileprovider::ItemVersion itemVersion() const override { return m_item->itemVersion(); }
    fileprovider::ItemCapabilities capabilities() const override { return m_item->capabilities(); }
    std::optional<qint64> documentSize() const override { return m_item->documentSize(); }
    std::optional<QDateTime> contentModificationDate() const override
    {
        return m_modified ? m_modified : m_item->contentModificationDate();
    }

private:
    ItemPtr m_item;
    ItemIdentifier m_parent;
    QString m_name;
    std::optional<QDateTime> m_modified;
};

// New files get an identifier of the mount's own until the service has made theirs; it never
// looks like one of the service's.
ItemIdentifier provisionalIdentifier(fuse_ino_t ino);
bool isProvisional(const ItemPtr &item);
// Whether `test(ino, node)` holds for a node of a new file in `folder` not made on the service yet
// (its item provisional), with `nodes.mutex` held; the inodes of Nodes::newFiles that no longer
// are one there leave it on the way.
bool anyNewFile(Nodes &nodes, const fileprovider::ItemIdentifier &folder, const std::function<bool(fuse_ino_t, const Node &)> &test);

// Tells the kernel to read an inode's attributes again, or to forget a name. Called from the
// provider's threads after the request is answered, never from the loop, which the kernel may
// be waiting on. While reads of the file wait for their answers, the inode's invalidation waits
// for them (mount::Contents::reading).
void refreshAttributes(FuseMount::State &state, fuse_ino_t ino);
// Its cached pages too.
void refreshContents(FuseMount::State &state, fuse_ino_t ino);
void forgetEntry(FuseMount::State &state, fuse_ino_t parent, const QString &name);
// The file's contents change through the mount: the handles that read the download of the
// contents before read them anew, and the download puts no more of its bytes into the kernel's
// cache. Made for a file opened for writing, and again once its new contents are stored
// (FuseMount+Contents.cpp).
void contentsChanged(FuseMount::State &state, fuse_ino_t ino);

// The contents of one file open for writing, shared by every handle open on its inode: a
// scratch file of the mount's own in the domain's temporary folder (never inside the mount).
// Writes go to it; an upload sends it when it changed since the last one, as a creation for a
// new file and as new contents for an existing one. The close of the last handle open for
// writing uploads; handles that only read never do. After a failed write or truncation the
// contents are not what the writer meant: nothing is uploaded until they are emptied again,
// and the writers' closes answer the failure.
//
// A new file moved or renamed while its creation is uploaded gets there after the creation:
// the service's item is moved once made. A file removed while it is uploaded has its upload
// cancelled (and an item a creation made all the same is removed); its close succeeds.
//
// Each upload is shown by the mount's UploadNotices, when it has them, once it runs long enough;
// the notice's Cancel cancels the upload as an interrupt of the waiting close does.
//
// While a file is written from its start to its end in order (as cp writes it), a task hashes
// what was written behind the writes, so that closing the file only sends the parts: the upload
// takes the parts' digests from KnownPartDigests instead of reading the file once more for them.
class WrittenFile : public std::enable_shared_from_this<WrittenFile>
{
public:
    using Done = std::function<void(const std::optional<Error> &)>;

    // Its states, and the moves between them (WrittenFileStates.h).
    using Stage = written::Stage;
    using Fate = written::Fate;

    // A new empty scratch file, or the file at `adopt` moved into the scratch folder; none when
    // the scratch folder cannot be used (errno in `error`).
    static std::shared_ptr<WrittenFile> make(const std::shared_ptr<FuseMount::State> &state, fuse_ino_t ino, int *error,
                                             const std::optional<QString> &adopt = std::nullopt);

    // The contents a run before left waiting in the store (WaitingUploads) at `folder`, the file
    // their entry names, taken as they are, with what their entry tells (their time and SHA-1, a
    // creation sent); none when they cannot be opened. `opened` is a descriptor of that folder
    // (thousands are taken up at a start: each is looked up there, not along the whole path), or
    // -1.
    static std::shared_ptr<WrittenFile> resume(const std::shared_ptr<FuseMount::State> &state, fuse_ino_t ino, const QString &folder,
                                               int opened, const WaitingUploads::Entry &entry);

    ~WrittenFile();

    fuse_ino_t ino() const { return m_ino; }

    // The file is new: it is made on the service at its first upload, in `parent`; under `name`,
    // having given up `yielded` to a stored item (yieldName()) when a run before left it so.
    // `recorded`: its entry in the store says so already (a file taken up at the start), and is
    // not written again for it.
    void setNew(const ItemIdentifier &parent, const QString &name, const QString &yielded = {}, bool recorded = false);
    void setItem(const ItemPtr &item);
    // The version of the item's contents the change started from (MountRecord::versionOf): when
    // the service holds other contents by the upload, another client stored them meanwhile, and
    // the file goes beside them as a new one.
    void setBaseVersion(const QString &version);
    // The service's item it stands for; none for a new file not made yet.
    ItemPtr item() const;
    // The scratch file holding its contents (another one once a closed version waiting for its
    // upload is written anew: detachClosed()).
    QString path() const;
    // A new file not uploaded yet moves without the service.
    bool moveNew(const ItemIdentifier &parent, const QString &name);
    // moveNew() to a free name of the folder, because a stored item took `taken`, this file's
    // name: its upload tells where it went as one that met the other item on the service does.
    // Not for a file whose creation was sent: false then, as for one already stored.
    bool yieldName(const QString &name, const QString &taken);
    // The file was removed: nothing more of it is uploaded, and a new file not made on the
    // service yet never is (one made meanwhile is removed). Returns the service's item when
    // there is one already (a new file whose creation ended just before), for the caller to
    // remove.
    ItemPtr discard();

    // The requests of its handles; truncate answers 0 or an errno.
    void read(fuse_req_t req, size_t size, off_t offset);
    // `append`: at the end of the contents, not at `offset` (O_APPEND).
    void write(fuse_req_t req, const char *data, size_t size, off_t offset, bool append);
    int truncate(off_t size);
    // The modification time its upload carries (the last write's, unless set).
    void setModified(const QDateTime &when);
    // A time set on closed contents whose upload waits: it goes with the upload, and the mount's
    // record keeps it, to the nanosecond, for the contents once stored. False when the contents
    // do not wait (the caller keeps the time for the item as it is).
    bool keepTime(const timespec &when);
    // The item's attributes with the scratch file's size and the modification time.
    struct stat attributes();

    // Uploads the contents when they changed since the last upload (or the last failed one);
    // `done` gets the upload's failure.
    void upload(Done done);
    // Keeps the contents as they are in the store of waiting uploads (with `sync`, on the disk:
    // fsync), answers `kept` (a failure only when they could not be kept), and (with `send`)
    // uploads them behind, trying again until the service takes them or refuses them for good.
    // Without a store, answers the upload's outcome as upload() does.
    void writeBack(Done kept, bool sync = false, bool send = true);
    // Closed contents that wait in the store go up now, ahead of the uploads queued before them
    // (a rename over the file waits for them); `done` gets the upload's outcome, which is also
    // handled as the upload behind would handle it (stored: the entry goes; failed: tried again).
    void sendNow(Done done);
    // writeBack's part that keeps the contents in the store, quick enough for the loop thread:
    // false (and `kept` not called) when they must be uploaded instead, as writeBack then does.
    bool keepInStore(Done &kept, bool sync, bool send);
    // fsync of a handle: the contents as they are, and what they are for, on the disk; uploaded
    // at the close, or by the next start of the mount when the process dies before.
    int sync();
    // Called by each sync() just before the contents go to the disk, without the file's lock
    // held (tests hold a sync back with it); none by default.
    static void setBeforeSync(std::function<void(fuse_ino_t)> hook);
    // Called with each file whose contents the service took (or was found to hold already),
    // before their entry leaves the store: what a crash right then leaves (tests copy the store
    // there); none by default.
    static void setWhenStored(std::function<void(fuse_ino_t)> hook);

    // A handle open for writing came, or went: the last one to go uploads what no flush
    // uploaded; a failure only reaches the log.
    void addWriter();
    void releaseWriter();
    bool hasWriters() const;
    // Whether it holds contents of its own the service does not have yet: written and not sent,
    // on their way, or waiting in the store.
    bool hasUnsentContents() const;

    // What the flush of a handle open for writing answers: the failed write's errno; nothing
    // while other handles write and are not closing, or while a descriptor of the handle is
    // still open for writing (a child inherited it, or it was duplicated): the file is closed
    // only with the last; else the outcome of storing the contents as they are by then (sent
    // again when they changed while they went), unless the kernel interrupts the wait, which
    // cancels the upload.
    void flush(fuse_req_t req);

    // Whether the contents were closed (or synced) and wait in the store for their upload.
    bool isWaiting() const;
    // Whether an upload is under way or waited for.
    bool isUploading() const;
    // Runs `idle` once no upload of the file is under way (at once when none is), on the
    // thread that ended the last one.
    void whenIdle(std::function<void()> idle);
    // The file stands, from now on, for the item `item` (a new file renamed over it): its
    // contents go to the item as new contents that started from `base`.
    void becomeContentsOf(const ItemPtr &item, const QString &base);
    // What the change started from (setBaseVersion), or the item's version once stored.
    QString baseVersion() const;
    // Cancels the upload under way (one whose request is being made is cancelled once it is):
    // the flush waiting for it fails.
    void cancelUpload();

private:
    // Its parts: WrittenFile.cpp (the handles' requests, the close, the hash), +States.cpp (the
    // stages and fates, and the moves between them), +Upload.cpp (an upload, from its look at the
    // service to its answer), +Store.cpp (the entry in the store, the closed version, the
    // write-back and its outcome), +Resume.cpp (the waiting files taken up at the start, and
    // their accounts), +Kernel.cpp (what the kernel is told).

    // What is read at a time: the hash's reads, the copy of a closed version.
    static constexpr size_t HashChunkSize = 1024 * 1024;
    // What an upload answers after a write to the file failed: its contents are not what was meant.
    static Error writeFailedError(int error);

    WrittenFile(std::shared_ptr<FuseMount::State> state, fuse_ino_t ino, int fd, QString folder, QString file);

    // The path of its contents (m_folder's m_file), with m_mutex held once the file is shared.
    QString contentsPath() const { return m_folder + QLatin1Char('/') + m_file; }
    // Its contents are at `path` from now on, in the same folder; with m_mutex held.
    void setContentsPath(const QString &path);

    // The one way the stage and the fate change, with m_mutex held: a move the tables do not
    // allow is refused (they stay as they are) and logged.
    void moveTo(Stage to);
    void endAs(Fate to);
    // Whether an upload is under way (any stage but idle), with m_mutex held.
    bool uploading() const { return m_stage != Stage::idle; }
    // Whether nothing of the file is to be stored any more: removed, or a new file given up.
    bool abandoned() const { return m_fate == Fate::removed || (m_fate == Fate::givenUp && !m_item); }

    // A change of the contents, with m_mutex held: digests of what was there before are void.
    void changed();
    // Hashes what was written in order and not hashed yet, on a task; one at a time.
    void hashWritten();
    // Once no handle writes the file and the hash took all of it, with m_mutex held: what the
    // hash gave is kept instead of the hasher (see m_hashedParts).
    void settleHash();
    // Runs on the loop thread, with the file still open (release comes after flush's answer).
    static void interrupted(fuse_req_t, void *data);
    // The flush of the file's last descriptor open for writing: waits for the contents to be
    // stored and answers the outcome. The request counts as pending (State::begin) already.
    void store(fuse_req_t req);
    // What answers the flush once the contents are kept (or stored): the request ends.
    Done closeAnswer(fuse_req_t req);
    // cancelUpload() on a task: how an interrupted close and the upload notice's Cancel cancel.
    void cancelFromTask();
    // Starts an upload of the current contents, once the hash of what was written in order
    // caught up; `lock` holds m_mutex and is held again after.
    void start(RequestLock &lock);
    void send(RequestLock &lock);
    // The upload's answer: a new file moved or removed meanwhile goes there first.
    void finished(quint64 generation, const ItemPtr &uploaded, std::optional<Error> error);
    void completed(quint64 generation, const ItemPtr &uploaded, std::optional<Error> error);
    // The outcome of an upload behind the close: the file is let go once stored, tried again
    // after a failure that may pass, and kept for the user after a refusal.
    void wroteBack(const std::optional<Error> &error);
    void retryLater();
    // Sends the file again once `wait` passed (with m_retryDue set), or as long again after that
    // while another upload of it runs.
    void tryAgainIn(std::chrono::milliseconds wait);
    // Starts the upload behind a close once FuseMount::State::uploadDelay passed, once however
    // many closes come meanwhile: the file waits in State::dueUploads.
    void uploadBehind();
    // Sets the entry of `state->retries` that waits, until `at`, for the first file of
    // State::dueUploads; it then starts the uploads of the files due, and sets the next one.
    static void armDueUploads(const std::shared_ptr<FuseMount::State> &state, DueUploads::Clock::time_point at);
    // The delay after the close of `file` passed: its upload starts, on a task.
    static void uploadDue(const std::weak_ptr<WrittenFile> &file);
    // Has contents whose last upload failed sent again by the next upload(), not taken as sent.
    void sendFailedAgain();
    // Uploads the contents behind the close, in turn with the other files (State::runBehind).
    void sendBehind();
    void refused(const Error &error);
    // The journal's entry of the contents, with m_mutex held; false when it could not be written.
    bool journal(bool sync);
    // Writes the entry of the contents at `path` (these, or a closed version of them), with
    // m_mutex held; `size` gets the size the entry counts.
    bool putEntry(const QString &path, bool sync, quint64 *size = nullptr);
    // Whether keeping the contents as they are would take the store past its bound, with
    // m_mutex held.
    bool wouldPassBound() const;
    // The file waits no more: its entry goes, and the mount stops holding it.
    void letGo();
    // The mount stops holding it (State::held).
    void unhold();
    // Checks, before new contents go to the item, that it still holds the contents the change
    // started from; else (or when it is gone) the file becomes a new one beside it. Then sends.
    // Contents the item holds already (their size and SHA-1: an upload of them completed before
    // a run ended without hearing so) are stored, and not sent again.
    void checkBase(RequestLock &lock);
    void checkHeldAlready(const ItemPtr &item, const ItemPtr &current);
    // Before a new file a run before sent goes again: the service may hold it already (the run
    // ended between the completion and the entry's removal). Found, it is the file's item and
    // nothing is sent again (or, written anew since, its new contents go to it); else it is sent.
    void lookForEarlierCopy(RequestLock &lock);
    void foundEarlierCopy(quint64 generation, const QString &path, const ItemPtr &item);
    // Whether the upload would send the closed version now (else the contents at
    // contentsPath()), with m_mutex held.
    bool sendsClosed() const { return !activeOrNone().closedPath.isEmpty() && m_closing == 0; }
    // Whether `path` still holds the contents of `generation`, the closed version's (`closed`) or
    // the file's own, with m_mutex held.
    bool stillHolds(bool closed, const QString &path, quint64 generation) const
    {
        return closed ? activeOrNone().closedPath == path && activeOrNone().closedGeneration == generation
                      : contentsPath() == path && m_generation == generation;
    }
    // The SHA-1 of its contents as they are, where known without reading them (the hash of what
    // was written in order, or as their entry or an earlier read gave it), with m_mutex held;
    // empty otherwise.
    QString currentSha1() const;
    // The SHA-1 of the contents the upload would send now (of `generation`, at `path`), read
    // from the file when not known; `lock` is let go meanwhile. Empty when it could not be read,
    // or the contents changed while they were read.
    QString sha1Of(RequestLock &lock, const QString &path, quint64 generation);
    // The file becomes a new one beside `where` (the item it stood for as the service has it now,
    // or as the mount last saw it when `gone`), in its folder, with m_mutex held.
    void goBeside(ItemPtr where, bool gone); // (by value: `where` may be m_item)
    // Sends once the hash of what was written in order caught up.
    void proceed(RequestLock &lock);
    // After a failed write: a new file is not made and the mount forgets it; an existing one
    // shows the service's version again; a closed version that waits is the file again.
    void abandon();
    // A rewrite of closed contents that wait failed, with m_mutex held: the closed version is
    // the file's contents again (its copy written since goes); false when there is none.
    bool restoreClosed();
    // The upload a rewrite's close waited for (the store had no room for it) failed: the close
    // answers so, the rewrite goes to the "Not uploaded" folder, and the file is the closed
    // version that waits again, else the service's. Without it the mount would show contents
    // that are never sent, and the next start would remove them as never closed.
    void setAsideRewrite(const Error &error);
    // What abandon() and setAsideRewrite() leave once the contents written since went: the
    // closed version that waits again (`restored`), sent as it was closed; else the service's
    // item (`made`), or no file at all (a new one, `name`, the mount forgets).
    void showAgain(bool restored, bool waits, bool made, const QString &name);
    // Whether the failed write of a waiting file's rewrite is still to be told, with m_mutex
    // held; then it counts as told.
    bool toldFailure();
    void tellNotWritten(const QString &name, int error);
    // The mount forgets a new file the service does not have: its inode and the kernel's entry.
    void forgetNew(const QString &name);
    // What the upload notice's Open opens: the file's folder, `parent` once the file is gone.
    UploadNotices::Folder folderOf(const ItemIdentifier &parent);
    // The name the user knows the file by: with m_mutex held, and taking it.
    QString currentName() const;
    QString shownName() const;

    // The first change of closed contents that wait for their upload (a write, a truncation), with
    // m_mutex held: they stay as they are, with their entry in the store, and go up (or are
    // superseded once the contents written from now on have an entry of their own); the change
    // goes to a copy of them (`keep` bytes of them), the file's contents from now on. 0, or the
    // errno of a copy that failed.
    int detachClosed(off_t keep);
    // The closed version detached from the contents is no longer wanted (stored, or superseded
    // by a newer one with an entry): its entry goes, then its contents, once no upload reads
    // them. With m_mutex held.
    void dropClosed();
    // Whether anything of the file waits in the store: its contents, or a closed version of them.
    bool waitsInStore() const { return m_journaled || !activeOrNone().closedPath.isEmpty(); }

    // (Within each group below, the members of a few bytes come last, side by side: thousands of
    // files wait, and the gaps that alignment leaves behind each such member add up.)
    std::shared_ptr<FuseMount::State> m_state;
    const fuse_ino_t m_ino;
    // Where its contents are (contentsPath()), kept apart: the folder, the same string for every
    // file, and the file's name in it, the one its entry in the store shares. The whole path of
    // each of thousands of files that wait would weigh some 250 bytes.
    const QString m_folder;
    QString m_file; // guarded by m_mutex once the file is shared
    std::atomic<int> m_fd; // read without m_mutex (reads, the hash); replaced under it

    mutable RequestMutex m_mutex;
    ItemPtr m_item; // the service's; none for a new file until its creation
    ItemIdentifier m_parent;
    QString m_name;
    QDateTime m_modified = QDateTime::currentDateTimeUtc();
    quint64 m_generation = 0; // counts the changes
    quint64 m_sent = 0;       // the last generation uploaded, or failed to be
    Stage m_stage = Stage::idle; // moveTo() alone changes it
    Fate m_fate = Fate::wanted;  // endAs() alone changes it
    int m_writers = 0;    // handles open for writing
    int m_closing = 0;    // their flushes waiting for an upload
    int m_writeError = 0; // the errno of a failed write or truncation since the file was last emptied
    bool m_sentFailed = false; // the last upload of m_sent failed

    // The hash of the contents as they are written in order.
    quint64 m_written = 0;   // how far the contents were written in order
    quint64 m_hashed = 0;    // how much of that m_hasher took
    quint64 m_hashEpoch = 0; // counts the truncations to empty, which start the hash again
    std::shared_ptr<PartHasher> m_hasher;
    // What the hasher gave once the file was closed (settleHash()): the parts' digests, with the
    // SHA-1 as m_pathSha1, both of the contents at generation m_pathSha1At. A hasher's digest
    // contexts weigh some 450 bytes, kept for each of thousands of files that wait; the few bytes
    // of its digests do the same. Writes in order after it are not hashed (m_inOrder is false):
    // the upload reads such contents for their digests.
    std::vector<PartDigest> m_hashedParts;
    bool m_inOrder = true;   // every write so far went to where the one before it ended
    bool m_hashing = false;  // a task hashes (whatever the upload does; Stage::waitingForHash waits for it)
    bool m_digestsRemembered = false; // KnownPartDigests holds the last upload's

    // Write-back (WaitingUploads).
    QString m_baseVersion;   // of the item's contents the change started from; empty: not known
    quint64 m_journaledAt = 0; // the generation the entry was written at
    std::optional<quint64> m_journaledSize; // the size the entry counts; none for one a run before wrote
    int m_tries = 0;         // failed tries in a row, for the wait before the next
    bool m_journaled = false; // the store holds an entry of the contents: they outlive the process
    // A timer of the upload behind a close waits for the delay to pass: later closes meanwhile set
    // no other. Of the timer, not a stage: a close during an upload sets one too.
    bool m_uploadDue = false;
    // A try again of retryLater() is due: the failures meanwhile set no other. It stays due while
    // another upload of the file runs (tryAgainIn()).
    bool m_retryDue = false;
    bool m_entryClosed = false; // the entry of its contents was written at a close (not by fsync)

    // What their entries say of the contents (WaitingUploads::Entry): their SHA-1 (and in Active,
    // a creation sent, which the service may hold although no answer told so).
    QString m_pathSha1;        // of its contents at generation m_pathSha1At, where known
    quint64 m_pathSha1At = 0;
    QString m_entrySha1;       // what the entry of its contents says of them (empty: nothing)

    struct SentCreation
    {
        ItemIdentifier parent;
        QString name;
        QString sha1;
        quint64 size = 0;
        friend bool operator==(const SentCreation &, const SentCreation &) = default;
    };
    // What a file does beyond being written and waiting: an upload (in flight, failed, its
    // notice, the closes waiting for it), a closed version written anew, a creation sent, a name
    // given up, a time set after the close. Thousands of files wait without any of it, so it is
    // made the first time one of them is set (active()) and read as its defaults until then
    // (activeOrNone()); it then stays with the file. Guarded by m_mutex, as the pointer is.
    struct Active
    {
        // The upload.
        ItemIdentifier sentParent; // where the creation under way puts the new file
        QString sentName;
        QString yieldedName; // the name it gave up to a stored item (yieldName())
        // How the creation ended when newer contents followed it at once: told, with the name
        // asked for, when the last of those uploads ends (with untoldClash and untoldAsNew).
        QString untoldAskedName;
        std::optional<Error> failure;
        std::shared_ptr<fileprovider::Progress> progress; // of the upload in flight
        std::shared_ptr<UploadNotices::Upload> notice; // of the upload in flight
        std::vector<Done> waiting;
        std::vector<std::function<void()>> idle; // whenIdle()'s, for the upload under way
        ItemPtr replaced; // the item whose other contents the file went beside, as a new file
        std::optional<timespec> keptTime; // set after the close, kept by the record once stored
        int untoldClash = 0; // a common::NameClash
        bool untoldAsNew = false;
        bool failureTold = false; // the user was told that a rewrite of the waiting file failed
        // Cancelled before the request's progress was known (while checking or sending):
        // cancelled through that progress once it is. A request, not a stage: the upload goes on
        // to it.
        bool cancelAsked = false;
        bool replacedGone = false; // it went beside that item because another client removed it
        bool signingIn = false; // another account's credential came before its user, when it would start
        bool lookFirst = false; // a run before sent it: looked for on the service before it goes again

        // A closed version whose upload waits, written anew (detachClosed()).
        QString closedPath; // its contents, with their entry in the store; empty: none
        quint64 closedGeneration = 0; // the generation it holds
        QDateTime closedModified; // its modification time
        QString closedSha1; // of closedPath's, where known
        QString sentPath; // the contents the upload under way (or the last) sends
        QString sentCredential; // the credential it went with (credentialOf())
        std::vector<QString> retired; // superseded closed versions an upload still reads
        std::vector<int> oldFds; // descriptors of contents replaced by a copy: a read may use one
        std::optional<SentCreation> creationSent; // the last creation of this new file that went
        bool closedDigests = false; // KnownPartDigests holds its parts' digests
    };
    std::unique_ptr<Active> m_active;
    // With m_mutex held (or the file not shared yet): made when missing.
    Active &active()
    {
        if (!m_active)
            m_active = std::make_unique<Active>();
        return *m_active;
    }
    // With m_mutex held: its defaults when it was never made.
    const Active &activeOrNone() const;
};

} // namespace ferrow::provider::mount
