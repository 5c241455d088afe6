#include "PipelinedFileWriter.h"

#include "BufferedFileWriter.h"

#include <unistd.h>

#include <algorithm>

namespace ferrow::dev {

PipelinedFileWriter::PipelinedFileWriter(int fd, Crc32c &check)
    : m_fd(fd)
    , m_check(check)
    , m_pipeline({[this](const char *data, size_t size) { return write(data, size); }}, SlotSize, SlotCount)
{
}

PipelinedFileWriter::~PipelinedFileWriter()
{
    m_pipeline.finish();
    if (m_fd >= 0)
        ::close(m_fd);
}

std::pair<char *, size_t> PipelinedFileWriter::space()
{
    return m_pipeline.space();
}

bool PipelinedFileWriter::accept(const char *data, size_t length)
{
    return m_pipeline.accept(data, length);
}

bool PipelinedFileWriter::finish()
{
    return m_pipeline.finish();
}

bool PipelinedFileWriter::write(const char *data, size_t size)
{
    // Checked and written a piece at a time, while the piece is still in the cache: one pass
    // over the whole slot, then another, is markedly slower.
    for (size_t at = 0; at < size; at += PieceSize) {
        const size_t length = std::min(PieceSize, size - at);
        m_check.add(data + at, length);
        if (!BufferedFileWriter::writeAll(m_fd, data + at, length))
            return false;
    }
    return true;
}

} // namespace ferrow::dev
