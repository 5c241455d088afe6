#include "MaximumRetriesError.h"

namespace ferrow {

namespace {
const QString LimitKey = QStringLiteral("limit");
}

const QString MaximumRetriesError::Domain = QStringLiteral("FerrowOSX.MaximumRetriesError");

MaximumRetriesError::MaximumRetriesError(std::optional<Error> error, qint64 limit)
    : m_error(std::move(error))
    , m_limit(limit)
{
}

QString MaximumRetriesError::localizedDescription() const
{
    QString text = QStringLiteral("maximum retries exceeded (%1)").arg(m_limit);
    if (m_error)
        text += QStringLiteral(" last error: ") + m_error->localizedDescription();
    return text;
}

Error MaximumRetriesError::toError() const
{
    QVariantMap info{{Error::LocalizedDescriptionKey, localizedDescription()}, {LimitKey, m_limit}};
    if (m_error)
        info.insert(Error::UnderlyingErrorKey, QVariant::fromValue(*m_error));
    return Error(Domain, 0, info);
}

std::optional<MaximumRetriesError> MaximumRetriesError::from(const Error &error)
{
    if (error.domain() != Domain)
        return std::nullopt;
    std::optional<Error> underlying;
    if (error.hasUnderlyingError())
        underlying = error.underlyingError();
    return MaximumRetriesError(underlying, error.userInfo().value(LimitKey).toLongLong());
}

} // namespace ferrow
