#include "BufferedFileWriter.h"

#include <unistd.h>

#include <cerrno>

namespace ferrow::dev {

BufferedFileWriter::BufferedFileWriter(int fd)
    : m_fd(fd)
{
    m_buffer.reserve(BufferSize);
}

BufferedFileWriter::~BufferedFileWriter()
{
    if (m_fd < 0)
        return;
    flush();
    ::close(m_fd);
}

bool BufferedFileWriter::write(const char *data, size_t length)
{
    if (m_fd < 0)
        return false;
    if (m_buffer.size() + length > BufferSize && !flush())
        return false;
    // A large piece goes out as it is: copying it first gains nothing.
    if (length >= BufferSize / 4 && m_buffer.empty())
        return writeAll(m_fd, data, length);
    m_buffer.insert(m_buffer.end(), data, data + length);
    return true;
}

bool BufferedFileWriter::flush()
{
    if (m_fd < 0)
        return false;
    const bool ok = writeAll(m_fd, m_buffer.data(), m_buffer.size());
    m_buffer.clear();
    return ok;
}

bool BufferedFileWriter::writeAll(int fd, const char *data, size_t length)
{
    while (length > 0) {
        const ssize_t written = ::write(fd, data, length);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        length -= size_t(written);
    }
    return true;
}

} // namespace ferrow::dev
