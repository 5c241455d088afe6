#pragma once

// The loop that reads the kernel's requests and hands them to libfuse, counting them by kind:
// the mount's, and the benchmark's in-memory file system it is weighed against, so that both
// count alike. Plain C++ and libfuse, no Qt.

#define FUSE_USE_VERSION 34
#include <fuse_lowlevel.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace ferrow::provider::mount {

// Requests read, by FUSE opcode (the last counts any above it).
using RequestCounts = std::array<std::atomic<std::uint64_t>, 64>;

// libfuse's fuse_session_loop, which also counts each request it reads into `served`. Ends when
// the session is told to exit (a signal that interrupts the read lets it see that) or the
// kernel's connection ends.
inline void serveCounting(fuse_session *session, RequestCounts &served)
{
    fuse_buf buffer = {};
    while (!fuse_session_exited(session)) {
        const int read = fuse_session_receive_buf(session, &buffer);
        if (read == -EINTR)
            continue;
        if (read <= 0)
            break;
        // A request's head starts with its length and opcode.
        if (!(buffer.flags & FUSE_BUF_IS_FD) && std::size_t(read) >= 2 * sizeof(std::uint32_t)) {
            std::uint32_t opcode = 0;
            std::memcpy(&opcode, static_cast<const char *>(buffer.mem) + sizeof(std::uint32_t), sizeof opcode);
            served[std::min<std::size_t>(opcode, served.size() - 1)].fetch_add(1, std::memory_order_relaxed);
        }
        fuse_session_process_buf(session, &buffer);
    }
    std::free(buffer.mem);
    fuse_session_reset(session);
}

} // namespace ferrow::provider::mount
