#pragma once

// The mount's local store of closed files that wait for their upload, and the journal of what
// they are. Private to the mount library.

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>

#include "mount/store/StoreFiles.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace ferrow::provider::mount {

// The store of one domain's closed files that wait for their upload: for each file written
// through the mount, its contents ("contents-XXXXXX"), and for each one a program closed or synced,
// its entry ("contents-XXXXXX.wait", 0600): what the contents are for, and whose they are (the
// service's stable id of the account that wrote them). It lives with the user's data,
// "$XDG_DATA_HOME/FerrowFileProvider/Waiting uploads/<domain>", beside "Not uploaded": it holds the
// user's only copy, which a cache folder may lose.
//
// What survives what (every change goes through StoreFiles, in this order):
// - an entry is written to a name of its own, renamed over the last one and, when synced, synced
//   with its folder: a crash leaves the old entry or the new one, never a torn one;
// - a synced entry names synced contents: the contents reach the disk before the entry does;
// - an entry once synced stays synced through every rewrite and its removal, and an entry that
//   supersedes a synced one (a waiting file written again) is synced before the old one goes;
// - at the store's opening, nothing it cannot account for is uploaded or deleted: an entry that
//   cannot be read, or contents whose size is not what their entry says (a power loss left them
//   short), or whose SHA-1 is not (a power loss left the size but not the bytes: checked for
//   contents not synced and written before the machine's present boot, the only ones it can
//   have touched, so that a start after a crash of the process reads no contents, and not at all
//   after a stop that put the store on the disk; contents that could differ and have no SHA-1 in
//   their entry cannot be checked, and are not uploaded either), go to "Not uploaded" and are
//   told (kept()); contents without an entry were never
//   closed and are removed; contents another entry supersedes are removed once the superseding
//   entry is read whole.
// So a file whose close returned survives the end of the process at any point, and one whose
// fsync returned a power loss too.
//
// It holds folders to be made too (putFolder()): an mkdir the service is to make, written whole
// and put on the disk with the folder before the mkdir answers, so before any entry of what the
// folder holds, which names it (folderIdentifier()) until it is made. Its entry stays until no
// entry names it: a crash at any point leaves no entry whose folder's entry is gone, and the
// opening hands folders out first, parents before what they hold. An entry naming a folder the
// store does not hold is refused.
//
// It holds removals and moves too (putRemoval()): an unlink or rmdir, or a rename or move, of a
// stored item made while the service could not be asked, which waits to be made there. Each is an
// entry without contents, written whole and put on the disk with the folder like a synced one,
// and handed out after the files, in the one order the removals and moves were made in; another
// account's stay, as its files do.
//
// Only folders of the user's own are trusted: the store's folders are made 0700, and one owned by
// another user, open to others or that is a link is refused (error()); entries and contents are
// opened without following links, other kinds of files are left alone, and an entry is never
// read past the size an entry can have.
//
// Thread-safe.
class WaitingUploads
{
public:
    explicit WaitingUploads(StoreFiles &files = StoreFiles::system());
    ~WaitingUploads();
    WaitingUploads(const WaitingUploads &) = delete;
    WaitingUploads &operator=(const WaitingUploads &) = delete;

    static const QString FolderName;   // "Waiting uploads"
    static const QString EntrySuffix;  // ".wait"
    // Where a change the service refuses for good is kept for the user:
    // "$XDG_DATA_HOME/FerrowFileProvider/Not uploaded/<domain identifier>".
    static const QString RefusedFolderName; // "Not uploaded"
    static const QString AccountFileName; // "Account", of stores before entries named their account
    static const QString LockFileName;    // ".lock"
    // The mark of a store its mount let go after putting it all on the disk (stop()); the opening
    // removes it, on the disk, before anything else changes.
    static const QString StoppedFileName; // ".stopped"
    // The largest entry there is (a name and an identifier or two of the service's).
    static constexpr qint64 EntryLimit = 64 * 1024;

    struct Entry
    {
        QString file;        // the contents' file name in the store
        QString item;        // the service's item it is new contents of; empty for a new file
        QString baseVersion; // the item's content version the change started from (hex)
        QString parent;      // a new file's folder
        QString name;        // the file's name (the item's, for new contents of one)
        QString yielded;     // the name a new file gave up to a stored item, for its notice
        QString account;     // the service's stable id of the account that wrote it
        QString supersedes;  // the waiting contents of the same file these replace, if any
        QDateTime modified;  // the contents' modification time
        std::optional<unsigned> mode; // permission bits set on a new file
        bool failed = false; // the last upload failed (it is tried again)
        bool synced = false; // the entry and its contents reached the disk (an fsync)
        quint64 size = 0;    // of the contents when the entry was written
        QString sha1;        // the SHA-1 of the contents (hexadecimal); empty while not known
        QString boot;        // the machine's boot it was written in (StoreFiles::boot(); put() sets it)
        // A new file whose creation was sent: the folder and name it went to, and the SHA-1 and
        // size of what went. Written before the upload starts, so that a start after a crash
        // looks there for what the service may hold already before it sends the file again.
        QString sentParent;
        QString sentName;
        QString sentSha1;
        quint64 sentSize = 0;
        // Set by the opening, never written: the entry was written in an earlier boot and never
        // put on the disk, so a power loss may have taken its later rewrites, such as the record
        // of a creation that went.
        bool unsettled = false;
        // A removal made while the service could not be asked (putRemoval()), with no contents:
        // `item` is the stored item removed (a folder's, with `folder`), `parent` and `name` where
        // it was, `baseVersion` the version of it the mount knew (MountRecord::versionOf), and
        // `order` when it was made among the store's removals.
        bool removal = false;
        bool folder = false;
        quint64 order = 0;
        // A rename or move made so (putRemoval() too), with no contents: as a removal's, and
        // `toParent` and `toName` the folder and name it went to. Its `order` is among the
        // removals'.
        bool move = false;
        QString toParent;
        QString toName;
        // A removal or a move: a change of a stored item that waits, with no contents.
        bool isChange() const { return removal || move; }
        // A folder made in the mount that the service is to make (putFolder()), with no
        // contents: `parent` and `name` where it goes (`parent` another such folder's
        // folderIdentifier() while that one is not made either), `order` when it was made among
        // the store's folders and removals, `item` the service's folder once it is made (the
        // entry stays while entries of what it holds name it), and `sentParent` and `sentName`
        // where its creation went, written before it is sent.
        bool newFolder = false;
    };

    // The store's folders of `domain` under `dataHome` (the user's $XDG_DATA_HOME).
    static QString folderFor(const QString &dataHome, const QString &domain);
    static QString refusedFolderFor(const QString &dataHome, const QString &domain);

    // Opens (makes) the store of `domain` under `dataHome` for `account` (the service's stable id
    // of the signed-in user; empty when unknown); false when it cannot be used (error() says why).
    // What waits there for `account` is recovered(); another account's entries, and every entry
    // while the account is unknown, stay in the store, counted, until their account opens it
    // again (foreign()). A store an earlier version kept at `former` (the cache's "Waiting
    // uploads" of the domain) is taken over first.
    //
    // The store is one mount's at a time (a lock on its file ".lock", which the process's end
    // lets go too): a second mount of the domain, in this process or another, would take the
    // first one's contents for its own, remove those being written as never closed, and upload
    // what the first one waits to upload. It gets no store: open() is false and heldElsewhere()
    // true, and its closes wait for their uploads.
    bool open(const QString &dataHome, const QString &domain, const QString &account, const QString &former = {});
    // Lets the store go (the mount stopped): the next mount of the domain takes it, with what
    // still waits in it.
    void close();
    // The same at the mount's own end (a stop, a logout): everything the store holds is put on
    // the disk first (syncfs), then the mark StoppedFileName says so, so that the next opening,
    // after a power loss too, takes every entry's contents for the bytes they were closed with.
    // Nothing may be written into the store after it.
    void stop();
    bool isOpen() const;
    bool heldElsewhere() const;
    QString folder() const;
    // The store's folder held open (StoreFiles::holdFolder), for files opened in it by name; -1
    // when it is not held. Let go with releaseFolder().
    int holdFolder() const;
    void releaseFolder(int held) const;
    QString error() const;
    // The account whose entries this store uploads.
    QString account() const;
    // The machine's present boot as the store names it in entries (StoreFiles::boot()), read at
    // the opening.
    QString boot() const;

    // The entries found when the store was opened (what a run before left waiting), removals
    // among them, in the order they were made.
    std::vector<Entry> recovered() const;
    // The same, handed over once (to be taken up): recovered() answers none after it, and the
    // store no longer holds a second copy of thousands of them.
    std::vector<Entry> takeRecovered();
    // The entries of other accounts (or of an unknown one): kept, never uploaded as this one.
    std::vector<Entry> foreign() const;
    // How many foreign() answers, without copying them.
    size_t foreignCount() const;
    // Another account signed in under the running mount: from now on the store's entries are
    // `account`'s; answers those of its entries that waited for it (the others wait from now on).
    std::vector<Entry> switchAccount(const QString &account);
    // Whether an entry's account is the one this store uploads for.
    bool isOwn(const QString &file) const;

    // What the opening could not account for and kept for the user in "Not uploaded".
    struct Kept
    {
        QString name;   // the file's name, as far as its entry tells
        QString path;   // where it went; empty when it could not be moved (it stays in the store)
        QString reason; // why
    };
    std::vector<Kept> kept() const;

    // Writes the entry of the contents `entry.file` (for this store's account); with `sync`, the
    // contents, the entry and the folder reach the disk first. With `entry.supersedes`, the entry
    // of those older contents goes once this one is written (their file is the caller's to
    // remove). A new file's entry keeps the creation the one it rewrites or supersedes recorded
    // as sent. False when it could not be written.
    bool put(Entry entry, bool sync);
    // A removal of a stored item the service is to make once it answers again (an unlink or an
    // rmdir while it could not be asked), or a move (`entry.move`: a rename or move so): its entry
    // ("removal-<order>.wait", "move-<order>.wait") is written whole,
    // for this store's account, and put on the disk with the folder before this returns, so that
    // a removal the program was told of outlives a crash and a power loss. Sets the entry's file,
    // order and account; false when it could not be written (nothing of it is then kept).
    bool putRemoval(Entry &entry);
    // The removals and moves of this store's account that wait, in the order they were made.
    std::vector<Entry> removals() const;
    // A folder made in the mount that the service is to make (an mkdir while it is not asked):
    // its entry ("folder-<order>.wait") is written whole, for this store's account, and put on
    // the disk with the folder before this returns, so that it is there before any entry of what
    // the folder holds. Sets the entry's file, order and account, for a new one (no `file`); an
    // entry given with its file (the folder renamed or moved, made, or its creation sent) is
    // written again over its last one, keeping its account and order. An entry of a folder made
    // (`item` set) that no other entry names goes instead. False when it could not be written
    // (a new one is then not kept).
    bool putFolder(Entry &entry);
    // The name the mount and the entries of what a folder holds know a folder by while the
    // service has not made it: "ferrow.mount.folder.<order>". Empty for another file.
    static QString folderIdentifier(const QString &file);
    // The entry file of the folder to be made that `identifier` names; empty for any other.
    static QString folderFileOf(const QString &identifier);
    // The folders of this store's account that wait, parents before what they hold, then in the
    // order they were made.
    std::vector<Entry> folders() const;
    // Whether an entry (a file's, or another folder's) names the folder `file` as its parent.
    bool holdsAnyIn(const QString &file) const;
    // The contents were stored, or are no longer wanted: their entry goes (the contents' file is
    // the caller's to remove). For a removal or a move: it was made, or will not be, and its entry goes.
    // For a folder: it is not to be made (an rmdir before it was), and its entry goes, but only
    // while no entry names it. The entry of a folder made goes once the last entry naming it
    // went.
    void remove(const QString &file);
    bool holds(const QString &file) const;
    // Marks the entry's last upload as failed, or not.
    void setFailed(const QString &file, bool failed);

    // What waits: files, bytes (as their entries were written) and the names of those whose
    // last upload failed; `otherAccounts` of them wait for another account.
    struct Totals
    {
        unsigned files = 0;
        quint64 bytes = 0;
        QStringList failed;
        unsigned otherAccounts = 0;
    };
    Totals totals() const;
    // Whether the last upload of any entry failed, any account's: without a walk of the entries.
    bool anyFailed() const;
    // The bytes alone, without a walk over the entries (a close asks at every file).
    quint64 bytes() const;

    // Moves refused contents to the user's folder for them (see RefusedFolderName), under the
    // name or "<stem> (<n>)<extension>" when that is taken, never over a file there, also across
    // file systems; the path they went to, none when they could not be moved (they stay in the
    // store then, and their entry too).
    std::optional<QString> keepRefused(const QString &file, const QString &domain, const QString &name);

private:
    QString entryPath(const QString &file) const;
    QString contentsPath(const QString &file) const;
    // A folder of the user's own at `path`, made 0700 when missing; `privateToo`: nobody else may
    // read it either. False (with m_error) when it is someone else's, open to others or a link.
    bool trustFolder(const QString &path, bool privateToo);
    bool trustPath(const QString &base, const QString &relative);
    bool write(const Entry &entry, bool sync);
    // Drops the entry of `file` and counts its bytes out, with m_mutex held.
    bool erase(const QString &file);
    // Holds the changes of the files of the entries `files` names (empty ones left out), in
    // one order for every caller.
    std::vector<std::unique_lock<std::mutex>> lockFiles(std::initializer_list<QString> files);
    // close() with m_using held alone.
    void closeHeld();
    // Takes over what an earlier version's store at `former` holds; with m_mutex held.
    void takeOver(const QString &former, const QString &storeAccount);
    std::optional<QString> keepAside(const QString &from, const QString &name);

    StoreFiles &m_files;
    // The locks, always taken in this order. A close answers once its entry is written, and
    // thousands of closes and uploads' ends change entries at once behind a tar: no lock that
    // every change takes is held while the disk works.
    // - m_using: shared by each change of the store's files (put, remove, setFailed,
    //   keepRefused), exclusive for open(), close() and stop(): the folder stays while a change
    //   is made, and the stop's sync and mark come after every change under way;
    // - m_fileLocks: the changes of one entry's files (and of the one it supersedes) go one at a
    //   time, so that they reach the disk in the order its state in memory changed;
    // - m_mutex: the state in memory, held for moments.
    mutable std::shared_mutex m_using;
    std::array<std::mutex, 64> m_fileLocks;
    mutable std::mutex m_mutex;
    QString m_folder;
    QString m_refusedFolder;
    QString m_account;
    QString m_boot;
    QString m_error;
    int m_lock = -1; // the descriptor holding the store's lock while it is open
    bool m_heldElsewhere = false;
    // An entry as the store keeps it while it waits, thousands of them: the strings most entries
    // leave empty (those of an item's new contents, of a creation sent, of a name given up or of
    // superseded contents) are apart, made only when one of them is set; the file's name is the
    // map's key. Made whole (Entry) again to be handed out or written.
    struct Rare
    {
        QString item;
        QString baseVersion;
        QString yielded;
        QString supersedes;
        QString sentParent;
        QString sentName;
        QString sentSha1;
        quint64 sentSize = 0;
    };
    struct Held
    {
        QString parent;
        QString name;
        QString account;
        QString sha1;
        QString boot;
        QDateTime modified;
        quint64 size = 0;
        std::unique_ptr<Rare> rare; // none while all of it is empty
        std::optional<unsigned> mode;
        bool failed = false;
        bool synced = false;
        bool unsettled = false;
    };
    static Held compact(Entry &&entry);
    static Entry whole(const QString &file, const Held &held);

    std::map<QString, Held> m_entries; // every account's, by their contents' file
    // Every account's removals and moves, by their entry's file; made in the order of their
    // `order`.
    std::map<QString, Entry> m_removals;
    // Every account's folders to be made, by their entry's file.
    std::map<QString, Entry> m_folders;
    // The writes and removals of entries that name a folder to be made, under way without the
    // state's lock, by the folder's entry file: its entry stays meanwhile.
    std::map<QString, int> m_naming;
    // How many of m_entries name each folder to be made, by the folder's entry file.
    std::map<QString, size_t> m_filesIn;
    // Counts an entry of m_entries in or out of the folder to be made `parent` names, if any.
    void countIn(const QString &parent, int change);
    // Whether an entry names the folder whose entry is `file` as its parent; with m_mutex held.
    bool namedHeld(const QString &file) const;
    // Removes the entries of folders made that no entry names any more, on the disk; with
    // m_mutex held, so that no entry naming one is written meanwhile.
    void dropMadeFoldersHeld();
    // Parents before what they hold, then in the order made.
    static void parentsFirst(std::vector<Entry> &folders);
    quint64 m_nextOrder = 1;
    quint64 m_bytes = 0; // the sum of m_entries' sizes
    size_t m_failed = 0; // of m_entries, those whose last upload failed
    std::vector<Entry> m_recovered;
    QSet<QString> m_dormant; // entries of other accounts found at the opening, never taken up since
    std::vector<Kept> m_kept;
};

// Runs work after a delay, on a thread of its own: the tries again of uploads that failed in a
// way that may pass, and the mount's look at requests the service leaves unanswered. Stopping
// drops what is still to run.
class RetryTimer
{
public:
    RetryTimer() = default;
    ~RetryTimer();
    RetryTimer(const RetryTimer &) = delete;
    RetryTimer &operator=(const RetryTimer &) = delete;

    void after(std::chrono::milliseconds delay, std::function<void()> work);
    // Everything waiting for its time runs now, in the order it was due (the service is back).
    void hurry();
    void stop();

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_condition;
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> m_due;
    std::thread m_thread;
    bool m_stopped = false;
};

} // namespace ferrow::provider::mount
