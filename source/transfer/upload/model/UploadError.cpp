#include "UploadError.h"

#include "support/localization/L10n.h"

namespace ferrow {

namespace {
const QString MessageKey = QStringLiteral("message");
}

const QString UploadError::Domain = QStringLiteral("FerrowOSX.UploadError");

UploadError::UploadError(Kind kind, std::optional<Error> error, QString message)
    : m_kind(kind)
    , m_error(std::move(error))
    , m_message(std::move(message))
{
}

UploadError UploadError::httpClientError(const Error &error) { return UploadError(Kind::httpClientError, error); }
UploadError UploadError::httpServerError(const Error &error) { return UploadError(Kind::httpServerError, error); }
UploadError UploadError::unexpected(const QString &message) { return UploadError(Kind::unexpected, std::nullopt, message); }
UploadError UploadError::other(const Error &error) { return UploadError(Kind::other, error); }
UploadError UploadError::cancelByUser() { return UploadError(Kind::cancelByUser); }
UploadError UploadError::cannotReadFile() { return UploadError(Kind::cannotReadFile); }
UploadError UploadError::fileModified() { return UploadError(Kind::fileModified); }
UploadError UploadError::fileSizeExceeded() { return UploadError(Kind::fileSizeExceeded); }
UploadError UploadError::partNumberExceeded() { return UploadError(Kind::partNumberExceeded); }

UploadError UploadError::classify(const Error &error)
{
    if (error.code() >= 400 && error.code() <= 499)
        return httpClientError(error);
    if (error.code() >= 500 && error.code() <= 599)
        return httpServerError(error);
    return other(error);
}

QString UploadError::errorSummary(const Error &error)
{
    QStringList parts{QString::number(error.code())};
    for (const QString &key : {QStringLiteral("code"), QStringLiteral("message")}) {
        const QVariant value = error.userInfo().value(key);
        if (value.typeId() == QMetaType::QString)
            parts << value.toString();
    }
    return parts.join(QLatin1Char(' '));
}

QString UploadError::localizedDescription() const
{
    switch (m_kind) {
    case Kind::httpClientError:
    case Kind::httpServerError:
        return errorSummary(*m_error) + QLatin1Char(' ') + m_error->localizedDescription();
    case Kind::unexpected:
        return m_message;
    case Kind::other:
        return m_error->localizedDescription();
    case Kind::cancelByUser:
        return L10n::transferCancel();
    case Kind::cannotReadFile:
        return QStringLiteral("cannot read file");
    case Kind::fileModified:
        return QStringLiteral("file has been modified");
    case Kind::fileSizeExceeded:
        return QStringLiteral("uploadable file size has been exceeded");
    case Kind::partNumberExceeded:
        return QStringLiteral("number of parts exceeded");
    }
    return QString();
}

Error UploadError::toError() const
{
    QVariantMap info{{Error::LocalizedDescriptionKey, localizedDescription()}};
    if (m_error)
        info.insert(Error::UnderlyingErrorKey, QVariant::fromValue(*m_error));
    if (m_kind == Kind::unexpected)
        info.insert(MessageKey, m_message);
    return Error(Domain, qint64(m_kind), info);
}

std::optional<UploadError> UploadError::from(const Error &error)
{
    if (error.domain() != Domain || error.code() < 0 || error.code() > qint64(Kind::partNumberExceeded))
        return std::nullopt;
    const auto kind = Kind(error.code());
    std::optional<Error> underlying;
    if (error.hasUnderlyingError())
        underlying = error.underlyingError();
    switch (kind) {
    case Kind::httpClientError:
    case Kind::httpServerError:
    case Kind::other:
        if (!underlying)
            return std::nullopt;
        return UploadError(kind, underlying);
    case Kind::unexpected:
        return UploadError(kind, std::nullopt, error.userInfo().value(MessageKey).toString());
    default:
        return UploadError(kind);
    }
}

bool UploadError::isCancelByUser(const std::optional<Error> &error)
{
    if (!error)
        return false;
    const auto upload = from(*error);
    return upload && upload->kind() == Kind::cancelByUser;
}

} // namespace ferrow
