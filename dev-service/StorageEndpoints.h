#pragma once

#include <memory>

namespace ferrow::dev {

class ContentStore;
class DevService;

// Multipart uploads (start, presigned part URLs, complete, abort) and the storage's presigned part
// PUT (Content-MD5 checked, 400 on a mismatch, a quoted ETag answered). Parts stream to disk with
// their MD5 taken on the way; completing an upload joins them on disk, keeps the file's SHA-1
// and puts the file in its folder (a file of the same name gets the new content).
class StorageEndpoints
{
public:
    static void install(DevService &service, const std::shared_ptr<ContentStore> &store);
};

} // namespace ferrow::dev
