#include "PartTransfer.h"

#include "common/Bundle.h"
#include "common/ObjectStorageError.h"

#include "core/Log.h"

#include <QCryptographicHash>

namespace ferrow::extension {

using common::ObjectStorageError;

namespace {

const common::Logger &logger()
{
    static const common::Logger instance{QStringLiteral("Extension")};
    return instance;
}

} // namespace

std::optional<QByteArray> StorageAnswer::header(QByteArrayView name) const
{
    for (const auto &[key, value] : headers) {
        if (QByteArrayView(key).compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

QByteArray PartTransfer::contentMD5(QByteArrayView body)
{
    return QCryptographicHash::hash(body, QCryptographicHash::Md5).toBase64();
}

fileprovider::Result<QString> PartTransfer::etag(const std::optional<StorageAnswer> &answer,
                                                 const std::optional<Error> &transportError)
{
    if (!answer) {
        LOG_ERROR(logger()(QStringLiteral("upload(_:to:with:result:) uploadTask: Unexpected response")));
        return ObjectStorageError::unexpectedResponse(transportError);
    }
    if (answer->status < 100 || answer->status > 599) {
        LOG_ERROR(logger()(QStringLiteral("upload(_:to:with:result:) uploadTask: Unexpected status of response")));
        return ObjectStorageError::unexpectedResponse();
    }
    if (answer->status < 200 || answer->status > 299) {
        LOG_ERROR(logger()(QStringLiteral("upload(_:to:with:result:) uploadTask: %1").arg(answer->status)));
        return ObjectStorageError::httpStatus(answer->status);
    }
    const std::optional<QByteArray> etag = answer->header("ETag");
    if (!etag || etag->trimmed().isEmpty()) {
        const Error error = ObjectStorageError::missingETag();
        LOG_ERROR(logger()(QStringLiteral("upload(_:to:with:result:) uploadTask: %1").arg(error.localizedDescription())));
        return error;
    }
    return QString::fromLatin1(etag->trimmed());
}

} // namespace ferrow::extension
