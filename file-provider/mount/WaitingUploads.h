#pragma once

// The mount's local store of closed files that wait for their upload, and the journal of what
// they are. Private to the mount library.

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace ferrow::provider::mount {

// A folder of the domain's own ("<domain folder>/Waiting uploads", 0700), beside the temporary
// folder and not cleared with it: the contents of every file written through the mount
// ("contents-XXXXXX"), and for each one a program closed or synced, its entry
// ("contents-XXXXXX.wait", 0600): what the contents are for. An entry is written whole, by a
// rename over the last one, and synced (with the contents and the folder) when the program asked
// for it with fsync; so a closed file's contents and what they are for outlive the mount's
// process, and a synced one's a power loss. Contents without an entry were never closed, and are
// removed when the store is opened. The entries of the store are its journal: the next start of
// the mount uploads what they name.
//
// Thread-safe.
class WaitingUploads
{
public:
    WaitingUploads() = default;
    ~WaitingUploads();
    WaitingUploads(const WaitingUploads &) = delete;
    WaitingUploads &operator=(const WaitingUploads &) = delete;

    static const QString FolderName;   // "Waiting uploads"
    static const QString EntrySuffix;  // ".wait"
    // Where a change the service refuses for good is kept for the user:
    // "$XDG_DATA_HOME/FerrowFileProvider/Not uploaded/<domain identifier>".
    static const QString RefusedFolderName; // "Not uploaded"

    struct Entry
    {
        QString file;        // the contents' file name in the store
        QString item;        // the service's item it is new contents of; empty for a new file
        QString baseVersion; // the item's content version the change started from (hex)
        QString parent;      // a new file's folder
        QString name;        // the file's name (the item's, for new contents of one)
        QString yielded;     // the name a new file gave up to a stored item, for its notice
        QDateTime modified;  // the contents' modification time
        std::optional<unsigned> mode; // permission bits set on a new file
        bool failed = false; // the last upload failed (it is tried again)
        quint64 size = 0;    // of the contents when the entry was written
    };

    // Opens (makes) the store in `domainFolder` for `account` (the signed-in user, as the service
    // knows them; empty when unknown); false when it cannot be used. Contents without an entry,
    // and entries without contents, are removed. What another account left waiting (the store's
    // file "Account" names whose it is) is not recovered but foreign(): the domain is the
    // service host's, whoever signs in there next.
    //
    // The store is one mount's at a time (a lock on its file ".lock", which the process's end
    // lets go too): a second mount of the domain, in this process or another, would take the
    // first one's contents for its own, remove those being written as never closed, and upload
    // what the first one waits to upload. It gets no store: open() is false and heldElsewhere()
    // true, and its closes wait for their uploads.
    bool open(const QString &domainFolder, const QString &account = {});
    // Lets the store go (the mount stopped): the next mount of the domain takes it, with what
    // still waits in it.
    void close();
    bool isOpen() const;
    bool heldElsewhere() const;
    QString folder() const;

    // The entries found when the store was opened (what a run before left waiting).
    std::vector<Entry> recovered() const;
    // The entries another account left waiting, found when the store was opened: never uploaded
    // as this one, but kept for the user (keepRefused).
    std::vector<Entry> foreign() const;
    static const QString AccountFileName; // "Account"
    static const QString LockFileName;    // ".lock"

    // Writes the entry of the contents `entry.file`; with `sync`, the contents, the entry and
    // the folder reach the disk first. False when it could not be written.
    bool put(const Entry &entry, bool sync);
    // The contents were stored, or are no longer wanted: their entry goes (the contents' file is
    // the caller's to remove).
    void remove(const QString &file);
    bool holds(const QString &file) const;
    // Marks the entry's last upload as failed, or not.
    void setFailed(const QString &file, bool failed);

    // What waits: files, bytes (as their entries were written) and the names of those whose
    // last upload failed.
    struct Totals
    {
        unsigned files = 0;
        quint64 bytes = 0;
        QStringList failed;
    };
    Totals totals() const;
    // The bytes alone, without a walk over the entries (a close asks at every file).
    quint64 bytes() const;

    // Moves refused contents to the user's folder for them (see RefusedFolderName), under the
    // name or "<stem> (<n>)<extension>" when that is taken; the path they went to, none when they
    // could not be moved (they stay in the store then, and their entry too).
    std::optional<QString> keepRefused(const QString &file, const QString &domain, const QString &name);

private:
    QString entryPath(const QString &file) const;
    bool write(const Entry &entry, bool sync) const;
    // Drops the entry of `file` and counts its bytes out, with m_mutex held.
    bool erase(const QString &file);

    mutable std::mutex m_mutex;
    QString m_folder;
    int m_lock = -1; // the descriptor holding the store's lock while it is open
    bool m_heldElsewhere = false;
    std::map<QString, Entry> m_entries;
    quint64 m_bytes = 0; // the sum of m_entries' sizes
    std::vector<Entry> m_recovered;
    std::vector<Entry> m_foreign;
};

// Runs work after a delay, on a thread of its own: the tries again of uploads that failed in a
// way that may pass. Stopping drops what is still to run.
class RetryTimer
{
public:
    RetryTimer() = default;
    ~RetryTimer();
    RetryTimer(const RetryTimer &) = delete;
    RetryTimer &operator=(const RetryTimer &) = delete;

    void after(std::chrono::milliseconds delay, std::function<void()> work);
    // Runs what waits at once (the service is back).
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
