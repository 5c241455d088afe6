#pragma once

#include <QtGlobal>

namespace ferrow {

// One part of a multipart upload: `length` bytes of the file from `offset`. `order` counts
// from 1; it is the storage's part number and the key of the part's ETag.
struct UploadPart
{
    quint64 offset = 0;
    quint64 length = 0;
    quint64 order = 0;

    friend bool operator==(const UploadPart &, const UploadPart &) = default;
};

} // namespace ferrow
