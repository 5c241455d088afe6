#pragma once

#include "common/ByteRange.h"

#include "fileprovider/Progress.h"
#include "fileprovider/Result.h"

#include "core/Error.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>

#include <optional>

namespace ferrow::provider {

// The head of a storage's answer to a part PUT (its body is not needed).
struct StorageAnswer
{
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;

    // The first value of a header, its name compared without regard to case (HTTP field names
    // are case-insensitive, and storages differ in how they spell "ETag").
    std::optional<QByteArray> header(QByteArrayView name) const;
};

// One part of a multipart upload, PUT to the presigned URL the service handed out for it.
class PartTransfer
{
public:
    PartTransfer() = delete;

    // A part fails after this long without a byte going out or coming in; a slow part that
    // keeps moving is never cut off.
    static constexpr std::chrono::seconds IdleTimeout{60};

    // Sends bytes `range` of the file at `path` to `url` and answers the storage's ETag. The part
    // streams from the file twice (once for its MD5, once onto the wire) and is never held in
    // memory. Blocks the calling task; cancelling the task or `progress` aborts the transfer
    // (an unexpected response). `progress` counts the bytes sent. A file that ends inside the
    // range fails with ObjectStorageError::FileChanged.
    static fileprovider::Result<QString> send(const QUrl &url, const QString &path, const common::ByteRange &range,
                                              const std::shared_ptr<fileprovider::Progress> &progress,
                                              std::chrono::milliseconds idleTimeout = IdleTimeout);

    // The "Content-MD5" value of a part: the Base64 of its MD5 digest, with padding.
    static QByteArray contentMD5(QByteArrayView body);

    // What an answer means: the ETag exactly as the storage sent it (quotes kept), or the
    // ObjectStorageError that takes its place. No answer at all (a transport failure, a
    // time-out, a cancellation) is an unexpected response.
    static fileprovider::Result<QString> etag(const std::optional<StorageAnswer> &answer,
                                              const std::optional<Error> &transportError = std::nullopt);
};

} // namespace ferrow::provider
