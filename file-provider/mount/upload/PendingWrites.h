#pragma once

// The files open for writing through the mount, by inode (FuseMount+Changes.cpp, WrittenFile):
// until their contents are uploaded, their size and time stand for the item's. Private to the
// mount library.

#define FUSE_USE_VERSION 34
#include "mount/kernel/KernelNotices.h"

#include <fuse_lowlevel.h>

#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace ferrow::provider::mount {

class WrittenFile;

// The table is guarded by the lock of the mount's nodes (Nodes::mutex), not a lock of its own: a
// new file's inode and its written file are made in one hold of it, and a download reads the
// node and the written file together. The methods take that lock themselves; `files` is for
// code that holds it already.
class PendingWrites
{
public:
    explicit PendingWrites(RequestMutex &nodesMutex)
        : m_mutex(nodesMutex)
    {
    }

    std::unordered_map<fuse_ino_t, std::weak_ptr<WrittenFile>> files;

    // The inode's file open for writing; none when it has none.
    std::shared_ptr<WrittenFile> find(fuse_ino_t ino)
    {
        std::lock_guard lock(m_mutex);
        const auto found = files.find(ino);
        return found == files.end() ? nullptr : found->second.lock();
    }

    // The file open for writing at `ino`: the one already open, or `made` from now on.
    std::shared_ptr<WrittenFile> share(fuse_ino_t ino, const std::shared_ptr<WrittenFile> &made)
    {
        std::lock_guard lock(m_mutex);
        auto &slot = files[ino];
        if (auto open = slot.lock())
            return open;
        slot = made;
        return made;
    }

    // Every file still open for writing.
    std::vector<std::shared_ptr<WrittenFile>> open()
    {
        std::vector<std::shared_ptr<WrittenFile>> alive;
        std::lock_guard lock(m_mutex);
        for (const auto &[ino, weak] : files) {
            if (auto file = weak.lock())
                alive.push_back(std::move(file));
        }
        return alive;
    }

    // Forgets the inode's file once it is gone (its last owner is being destroyed).
    void forgetGone(fuse_ino_t ino)
    {
        std::lock_guard lock(m_mutex);
        const auto found = files.find(ino);
        if (found != files.end() && found->second.expired())
            files.erase(found);
    }

    // Forgets the inode's file while it is `file`.
    void forget(fuse_ino_t ino, const WrittenFile *file)
    {
        // Let go after the lock: the file's other owners may drop theirs meanwhile, and the last
        // owner's destructor takes the lock (forgetGone).
        std::shared_ptr<WrittenFile> held;
        std::lock_guard lock(m_mutex);
        const auto found = files.find(ino);
        if (found == files.end())
            return;
        held = found->second.lock();
        if (held.get() == file)
            files.erase(found);
    }

private:
    RequestMutex &m_mutex;
};

} // namespace ferrow::provider::mount
