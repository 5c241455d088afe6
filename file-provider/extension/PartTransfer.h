#pragma once

#include "fileprovider/Result.h"

#include "core/Error.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

namespace ferrow::extension {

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
    static constexpr int IdleTimeoutSeconds = 60;

    // The "Content-MD5" value of a part: the Base64 of its MD5 digest, with padding.
    static QByteArray contentMD5(QByteArrayView body);

    // What an answer means: the ETag exactly as the storage sent it (quotes kept), or the
    // ObjectStorageError that takes its place. No answer at all (a transport failure, a
    // time-out, a cancellation) is an unexpected response.
    static fileprovider::Result<QString> etag(const std::optional<StorageAnswer> &answer,
                                              const std::optional<Error> &transportError = std::nullopt);
};

} // namespace ferrow::extension
