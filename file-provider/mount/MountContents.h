#pragma once

// The contents the mount is reading (FuseMount+Contents.cpp): the downloads, the read handles and
// what the kernel's page cache holds. Private to the mount library.

#define FUSE_USE_VERSION 34
#include <fuse_lowlevel.h>

#include <QByteArray>

#include <functional>
#include <memory>
#include <mutex>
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
    std::mutex mutex;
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
