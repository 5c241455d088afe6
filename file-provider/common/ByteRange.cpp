#include "ByteRange.h"

namespace ferrow::common {

std::vector<ByteRange> ByteRange::split(quint64 size, quint64 partLength)
{
    std::vector<ByteRange> ranges;
    if (partLength == 0)
        return ranges;
    ranges.reserve(size / partLength + 1);
    for (quint64 begin = 0; begin < size; begin += qMin(partLength, size - begin))
        ranges.push_back({begin, begin + qMin(partLength, size - begin)});
    return ranges;
}

} // namespace ferrow::common
