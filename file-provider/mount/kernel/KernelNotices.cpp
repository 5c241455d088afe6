/*
 * Passes the mount's own invalidations and page stores to libfuse, each after a look at the
 * calling thread's count of request locks. The check reports a fault but does not hold the notice
 * back: outside a debug build it returns, and the call still goes to libfuse. The tally of such
 * faults is kept for the whole process.
 */
#include "mount/kernel/KernelNotices.h"

#include "core/Log.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace ferrow::provider::mount::kernel {

namespace {

// Atomic because threads share it, unlike the lock count, which is each thread's own.
std::atomic<quint64> s_underLock{0};

// Whether the calling thread may send a notice; one under a request lock is a fault of the
// mount's own, told loudly.
void checkNoLockHeld(const char *notice)
{
    const int held = RequestMutex::heldByThisThread();
    if (held == 0)
        return;
    ++s_underLock;
    LOG_ERROR(QStringLiteral("[FuseMount] %1 sent while holding %2 of the mount's request locks: the kernel may wait for a "
                             "request that waits for them")
                  .arg(QLatin1String(notice))
                  .arg(held));
#ifndef NDEBUG
    std::abort();
#endif
}

} // namespace

int invalidateInode(fuse_session *session, fuse_ino_t ino, off_t offset, off_t length)
{
    checkNoLockHeld("an invalidation of an inode");
    // The check has run by now, so a notice under a lock is counted even with no session to send
    // it to.
    return session ? fuse_lowlevel_notify_inval_inode(session, ino, offset, length) : -ENOTCONN;
}

int invalidateEntry(fuse_session *session, fuse_ino_t parent, const char *name, size_t length)
{
    checkNoLockHeld("an invalidation of a name");
    return session ? fuse_lowlevel_notify_inval_entry(session, parent, name, length) : -ENOTCONN;
}

int store(fuse_session *session, fuse_ino_t ino, off_t offset, fuse_bufvec *buffer, fuse_buf_copy_flags flags)
{
    checkNoLockHeld("a store of pages");
    return session ? fuse_lowlevel_notify_store(session, ino, offset, buffer, flags) : -ENOTCONN;
}

quint64 noticesUnderLock()
{
    return s_underLock.load();
}

} // namespace ferrow::provider::mount::kernel
