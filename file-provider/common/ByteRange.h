#pragma once

#include <QtGlobal>

#include <vector>

namespace ferrow::common {

// A half-open span of a file's bytes: `begin` included, `end` excluded.
struct ByteRange
{
    quint64 begin = 0;
    quint64 end = 0;

    quint64 length() const { return end - begin; }
    bool operator==(const ByteRange &) const = default;

    // Consecutive ranges from 0 to `size`, in ascending order, each at most `partLength` long
    // (the last one may be shorter). An empty file has none; a zero part length gives none.
    static std::vector<ByteRange> split(quint64 size, quint64 partLength);
};

} // namespace ferrow::common
