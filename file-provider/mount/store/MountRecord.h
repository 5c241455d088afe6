#pragma once

// What the mount keeps of an item that the service cannot hold: the modification time a program
// set on a stored file (the service takes a time only with an upload) and the permission bits
// (chmod). Private to the mount library.

#include "fileprovider/Item.h"

#define FUSE_USE_VERSION 34
#include <fuse_lowlevel.h>

#include <QDateTime>
#include <QString>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <ctime>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

namespace ferrow::provider::mount {

using fileprovider::ItemIdentifier;
using fileprovider::ItemPtr;

// The record, by item identifier, in one small file of the domain's folder. A time holds for the
// contents it was set on: for a file, the service's version of its contents (and their size),
// for a folder, the service's last change of it; once the item has other contents the time is
// ignored, and the service's shows again. The permission bits hold for the item whatever its
// contents. A new file not stored yet keeps what is set on it by inode until its upload names
// its item (stored()).
//
// The file is written whole, by a rename over the last one, from a thread of the record's own at
// most every `SaveAfter` and at close(): a process killed meanwhile loses what was set in that
// while, never the rest. A line that cannot be read is ignored; a record of more than `MaxItems`
// items forgets those set longest ago.
class MountRecord
{
public:
    static constexpr int MaxItems = 20000;
    static constexpr std::chrono::milliseconds SaveAfter{500};
    // The name of the file in the domain's folder.
    static const QString FileName; // "Mount record"

    struct Kept
    {
        std::optional<timespec> modified; // for the item's current contents only
        std::optional<mode_t> mode;       // the permission bits (0777) set
    };

    MountRecord() = default;
    ~MountRecord();
    MountRecord(const MountRecord &) = delete;
    MountRecord &operator=(const MountRecord &) = delete;

    // Reads the record at `path` and keeps it there from now on; an empty path keeps it in
    // memory only.
    void open(const QString &path);
    // Writes what changed since the last save and stops the saving thread.
    void close();

    // What applies to the item now (a new file's by inode).
    Kept of(fuse_ino_t ino, const ItemPtr &item) const;
    // The time the item shows: the one kept for its current contents, else the service's.
    std::optional<QDateTime> modifiedOf(const ItemPtr &item) const;

    // A time set on the item as it is now; a mode set on it.
    void setModified(fuse_ino_t ino, const ItemPtr &item, const timespec &when);
    void setMode(fuse_ino_t ino, const ItemPtr &item, mode_t mode);
    // A new file's upload made `item` of it: what was set on the inode is the item's now.
    void stored(fuse_ino_t ino, const ItemPtr &item);
    // `replacement`'s contents became `replaced`'s (a rename over it): so did its mode, and a
    // time it carried is the service's now.
    void replaced(const ItemPtr &replacement, const ItemPtr &replaced);

    // What the record's file holds: one line per item.
    static QString versionOf(const ItemPtr &item);

private:
    struct Entry
    {
        QString version; // of the contents the time was set on; empty: no time
        timespec modified{};
        std::optional<mode_t> mode;
        quint64 order = 0; // when last set
    };

    Entry &entryOf(const ItemIdentifier &identifier);
    // Sets what a new file not stored yet (or an inode with no item) keeps; false for a stored
    // item, which the caller sets.
    bool setOnNew(fuse_ino_t ino, const ItemPtr &item, const std::function<void(Kept &)> &set);
    void changed(std::unique_lock<std::mutex> &lock);
    void bound();
    QByteArray serialized() const;
    void load();
    void saveLoop();

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    QString m_path;
    std::unordered_map<QString, Entry> m_items;
    std::unordered_map<fuse_ino_t, Kept> m_new; // set on new files not stored yet
    quint64 m_order = 0;
    bool m_dirty = false;
    bool m_closing = false;
    std::thread m_saver;
};

} // namespace ferrow::provider::mount
