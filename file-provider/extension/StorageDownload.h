#pragma once

#include "extension/DownloadResumption.h"

#include "fileprovider/Progress.h"
#include "fileprovider/Result.h"

#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace ferrow::provider {

// Streams a file from a download URL into the domain's temporary folder. An earlier
// interruption of the same item is continued with "Range" and "If-Range", so a file that changed
// meanwhile comes whole; an interruption leaves its partial file and validator to `resumes` for
// the next attempt, and every other failure removes what was downloaded.
//
// The finished file must have `expectedSize` bytes (the service's size of the item) and, when the
// service gave one, its `expectedSha1` (taken while the bytes are written); it is then moved to
// its temporary name (TemporaryName) in `folder`. Blocks the calling task; cancelling
// the task or `progress` ends the transfer (an unexpected response, its partial file kept).
class StorageDownload
{
public:
    StorageDownload() = delete;

    static constexpr std::chrono::seconds IdleTimeout{60};
    // Bytes taken from the network per read; also the most the network buffers for a download.
    static constexpr qint64 ReadChunkSize = 1024 * 1024;
    // What one write to the partial file takes at most.
    static constexpr qint64 WritePieceSize = 16 * 1024;
    // The most of a refusal's body that is read (and dropped) before the reply is cut off.
    static constexpr qint64 MaximumDiscardedBody = 1024 * 1024;

    struct Request
    {
        QString identifier; // the item's, for its resume record
        QUrl url;
        QString folder;     // the domain's temporary folder
        QString fileName;   // the service's name of the file
        std::optional<quint64> expectedSize;
        // The service's SHA-1 of the file, in hexadecimal; none: not checked.
        std::optional<QString> expectedSha1;
        std::chrono::milliseconds idleTimeout = IdleTimeout;
        // For a reader that takes the bytes while they come: told the file being written and how
        // many of its first bytes are there, once the answer was accepted and after each write.
        // Such a download neither continues nor leaves an interruption (its reader is gone by
        // the next attempt): whatever ends it short removes its file.
        std::function<void(const QString &path, quint64 bytes)> arrived;
        // Asked when the whole body came but is not of `expectedSize` and `expectedSha1`, with its
        // size and SHA-1 (none without `expectedSha1`): whether it is a whole version of the file
        // all the same, stored after the size and hash were asked for. True keeps it.
        std::function<bool(quint64 size, const std::optional<QString> &sha1)> otherVersion;
    };

    // The path of the downloaded file.
    static fileprovider::Result<QString> fetch(const Request &request, ResumeStore &resumes,
                                               const std::shared_ptr<fileprovider::Progress> &progress);
};

} // namespace ferrow::provider
