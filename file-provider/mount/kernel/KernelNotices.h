#pragma once

// The notices the mount sends the kernel on its own (libfuse's notify calls), and the locks the
// request handlers take. Private to the mount library.
//
// The kernel may hold a notice until a request of the mount is answered: an invalidation of an
// inode waits for the reads of its pages under way, one of a name for the requests holding its
// folder's lock. A notice sent while holding a lock that a request handler takes waits, then, for
// a request that waits for that lock, and the whole mount stops. So no notice goes while the
// thread holds a RequestMutex: each goes through the functions here, which check it.

#define FUSE_USE_VERSION 34
#include <fuse_lowlevel.h>

#include <QtGlobal>

#include <mutex>

namespace ferrow::provider::mount {

// A lock the mount's request handlers take (the nodes', a written file's, the contents being
// read and their downloads'). It counts, per thread, how many of them the thread holds.
class RequestMutex
{
public:
    void lock()
    {
        m_mutex.lock();
        ++t_held;
    }
    bool try_lock()
    {
        if (!m_mutex.try_lock())
            return false;
        ++t_held;
        return true;
    }
    void unlock()
    {
        --t_held;
        m_mutex.unlock();
    }
    // How many request locks the calling thread holds.
    static int heldByThisThread() { return t_held; }

private:
    std::mutex m_mutex;
    static inline thread_local int t_held = 0;
};

using RequestLock = std::unique_lock<RequestMutex>;

namespace kernel {

// libfuse's fuse_lowlevel_notify_inval_inode, _inval_entry and _store. Each checks first that the
// calling thread holds no request lock: a notice that does is logged and counted
// (noticesUnderLock), and ends the process in a debug build. A null session sends nothing
// (-ENOTCONN).
int invalidateInode(fuse_session *session, fuse_ino_t ino, off_t offset, off_t length);
int invalidateEntry(fuse_session *session, fuse_ino_t parent, const char *name, size_t length);
int store(fuse_session *session, fuse_ino_t ino, off_t offset, fuse_bufvec *buffer, fuse_buf_copy_flags flags);

// The notices sent while holding a request lock, since the process began (tests expect none).
quint64 noticesUnderLock();

} // namespace kernel
} // namespace ferrow::provider::mount
