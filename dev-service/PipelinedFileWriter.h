#pragma once

#include "Crc32c.h"
#include "FanOutPipeline.h"

#include <cstddef>
#include <utility>

namespace ferrow::dev {

// Writes a received stream to an open file descriptor on a thread of its own, checking it on the
// way, so that reading the next piece off the socket overlaps with writing and checking the last
// one. The reader asks for space(), receives straight into it and hands it back with accept():
// nothing is copied. Pieces that came from elsewhere (the end of a response head) are copied in.
//
// A pipeline of one stage with a small ring of cache-sized slots; the reader waits when all are
// full. The file descriptor is closed when the writer is destroyed.
class PipelinedFileWriter
{
public:
    static constexpr size_t SlotSize = 256 * 1024;
    static constexpr size_t SlotCount = 4;
    // Each write() stays small: the page cache backs larger writes with large folios, whose
    // allocation waits on memory compaction on a long-running machine and then costs more than
    // the copy itself.
    static constexpr size_t PieceSize = 16 * 1024;

    // `check` goes on over every byte written; it belongs to the writer until finish().
    PipelinedFileWriter(int fd, Crc32c &check);
    ~PipelinedFileWriter();
    PipelinedFileWriter(const PipelinedFileWriter &) = delete;
    PipelinedFileWriter &operator=(const PipelinedFileWriter &) = delete;

    // Where the next piece may be received: the free end of the slot being filled.
    std::pair<char *, size_t> space();
    // Takes `length` bytes; false once a write has failed.
    bool accept(const char *data, size_t length);
    // Writes what is left and waits for it; false when any write failed.
    bool finish();

private:
    bool write(const char *data, size_t size);

    int m_fd;
    Crc32c &m_check;
    FanOutPipeline m_pipeline;
};

} // namespace ferrow::dev
