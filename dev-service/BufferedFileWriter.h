#pragma once

#include <cstddef>
#include <vector>

namespace ferrow::dev {

// Writes to an open file descriptor through a buffer of its own (the HTTP server and client hand
// bodies over in small pieces) and closes it at the end. The buffer is small enough to stay in
// the processor's cache: writes from a megabyte buffer are several times slower.
class BufferedFileWriter
{
public:
    static constexpr size_t BufferSize = 64 * 1024;

    explicit BufferedFileWriter(int fd);
    ~BufferedFileWriter();
    BufferedFileWriter(const BufferedFileWriter &) = delete;
    BufferedFileWriter &operator=(const BufferedFileWriter &) = delete;

    bool isOpen() const { return m_fd >= 0; }
    bool write(const char *data, size_t length);
    bool flush();

    // Writes all of `data` to `fd`, going on after interruptions and short writes.
    static bool writeAll(int fd, const char *data, size_t length);

private:

    int m_fd;
    std::vector<char> m_buffer;
};

} // namespace ferrow::dev
