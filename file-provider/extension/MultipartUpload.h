#pragma once

#include "common/MultiPartUploadParameter.h"
#include "common/Records.h"
#include "common/WebConnection.h"

#include "fileprovider/Progress.h"
#include "fileprovider/Result.h"

#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>

namespace ferrow::provider {

// Puts a local file's contents on the service as a multipart upload: start (the storage key),
// the parts (PartUploadGroup, each streamed by PartTransfer), then complete with the ETags in
// part order (a completion whose answer was lost counts when the service holds the file);
// after a failed part or completion the upload is aborted, so the storage keeps no
// orphaned parts. Blocks the calling task.
//
// `progress` counts the file's bytes, with one child per part. Cancelling it aborts the upload
// (once) and ends the parts in flight; once the upload completed or was aborted, its
// cancellation no longer reaches the service. With `recordFolder` (the domain's temporary
// folder) the open upload is recorded there until it is completed or its abort answered, so
// that the next run aborts what a killed one left open (TemporaryFolder).
class MultipartUpload
{
public:
    MultipartUpload() = delete;

    static constexpr quint64 PartSize = 314572800;

    static fileprovider::Result<common::KVTItem> upload(const common::WebConnection &connection,
                                                        const common::MultiPartUploadParameter &requests, const QString &path,
                                                        const std::optional<QDateTime> &mtime,
                                                        const std::shared_ptr<fileprovider::Progress> &progress,
                                                        quint64 partSize = PartSize, const QString &recordFolder = {});
    // The file the service holds where the upload was to put it, when it has the local file's
    // size and SHA-1: what a completion whose answer was lost stored. None otherwise.
    static std::optional<common::KVTItem> storedCopy(const common::WebConnection &connection,
                                                     const common::MultiPartUploadParameter &requests, const QString &path,
                                                     quint64 size);
    // The size of a file an upload can read, or the file system's error.
    static fileprovider::Result<quint64> readableSize(const QString &path);
};

} // namespace ferrow::provider
