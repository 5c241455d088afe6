#pragma once

// The contents the mount is reading (FuseMount+Contents.cpp): the downloads, the read handles and
// what the kernel's page cache holds. Private to the mount library.

#define FUSE_USE_VERSION 34
#include "mount/kernel/KernelNotices.h"

#include <fuse_lowlevel.h>

#include <QByteArray>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace ferrow::provider::mount {

class ContentsDownload;
class OpenFile;

// `mutex` guards the tables. It comes before a download's own lock, which some callers take
// while holding it. The methods take `mutex` themselves.
class Contents
{
public:
    RequestMutex mutex;
    // The download the open handles of a file share while its version holds.
    std::unordered_map<fuse_ino_t, std::weak_ptr<ContentsDownload>> downloads;
    // The contents version whose pages the kernel may keep.
    std::unordered_map<fuse_ino_t, QByteArray> cachedVersions;
    // The read handles made for opens and not yet released. The kernel sends no release for a
    // handle still open when the mount goes (a lazy unmount lets the connection go under it):
    // unmount() deletes those, and with them their downloads and descriptors.
    std::unordered_set<OpenFile *> readers;

    // The stores of downloaded pages into the kernel's cache under way, by inode, and what waits
    // for them to end. Guarded by the state's nodes.mutex (not `mutex`), under which a store is
    // decided and a file is made one open for writing.
    struct Storing
    {
        int stores = 0;
        std::vector<std::function<void()>> then;
    };
    std::unordered_map<fuse_ino_t, Storing> storing;

    // The reads of each file sent to the mount and not yet answered, and the invalidations of its
    // inode held back meanwhile (true when its pages go too). The kernel takes a read's short
    // answer as the file's new end only if the file's attributes did not change since it sent the
    // read. Told they did meanwhile, it keeps the size it had, and the reader reads zeros up to
    // it: so the invalidation waits until the file's reads are answered.
    std::unordered_map<fuse_ino_t, int> reading;
    std::unordered_map<fuse_ino_t, bool> heldBack;

    void readStarted(fuse_ino_t ino)
    {
        std::lock_guard lock(mutex);
        ++reading[ino];
    }
    // A read of the file answered: the invalidation held back for it, once none is left.
    std::optional<bool> readEnded(fuse_ino_t ino)
    {
        std::lock_guard lock(mutex);
        const auto count = reading.find(ino);
        if (count == reading.end() || --count->second > 0)
            return std::nullopt;
        reading.erase(count);
        const auto held = heldBack.find(ino);
        if (held == heldBack.end())
            return std::nullopt;
        const bool pages = held->second;
        heldBack.erase(held);
        return pages;
    }
    // Whether an invalidation of the inode waits for its reads to be answered.
    bool holdBack(fuse_ino_t ino, bool pages)
    {
        std::lock_guard lock(mutex);
        if (!reading.contains(ino))
            return false;
        bool &held = heldBack[ino];
        held = held || pages;
        return true;
    }

    // Whether the kernel may keep its pages of the file for that contents version.
    bool keepsCache(fuse_ino_t ino, const QByteArray &version)
    {
        std::lock_guard lock(mutex);
        const auto cached = cachedVersions.find(ino);
        return cached != cachedVersions.end() && cached->second == version;
    }

    void addReader(OpenFile *reader)
    {
        std::lock_guard lock(mutex);
        readers.insert(reader);
    }
    void removeReader(OpenFile *reader)
    {
        std::lock_guard lock(mutex);
        readers.erase(reader);
    }
    std::vector<OpenFile *> openReaders()
    {
        std::lock_guard lock(mutex);
        return {readers.begin(), readers.end()};
    }

    // The downloads still alive.
    std::vector<std::shared_ptr<ContentsDownload>> running()
    {
        std::vector<std::shared_ptr<ContentsDownload>> alive;
        std::lock_guard lock(mutex);
        for (const auto &[ino, weak] : downloads) {
            if (auto download = weak.lock())
                alive.push_back(std::move(download));
        }
        return alive;
    }
};

} // namespace ferrow::provider::mount
