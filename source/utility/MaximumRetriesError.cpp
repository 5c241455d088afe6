#include "utility/MaximumRetriesError.h"

namespace ferrow {

namespace {

const QString LimitKey = QStringLiteral("limit");

} // namespace

const QString MaximumRetriesError::Domain = QStringLiteral("FerrowOSX.MaximumRetriesError");

MaximumRetriesError::MaximumRetriesError(std::optional<Error> error, qint64 limit)
    : m_error(std::move(error))
    , m_limit(limit)
{
}

QString MaximumRetriesError::localizedDescription() const
{
    const QString head = QStringLiteral("maximum retries exceeded (%1)").arg(m_limit);
    return m_error ? head + QStringLiteral(" last error: ") + m_error->localizedDescription() : head;
}

Error MaximumRetriesError::toError() const
{
    QVariantMap userInfo{{Error::LocalizedDescriptionKey, localizedDescription()}, {LimitKey, m_limit}};
    if (m_error)
        userInfo.insert(Error::UnderlyingErrorKey, QVariant::fromValue(*m_error));
    return Error(Domain, 0, userInfo);
}

std::optional<MaximumRetriesError> MaximumRetriesError::from(const Error &error)
{
    if (error.domain() != Domain)
        return std::nullopt;
    return MaximumRetriesError(error.hasUnderlyingError() ? std::optional<Error>(error.underlyingError()) : std::nullopt,
                               error.userInfo().value(LimitKey).toLongLong());
}

} // namespace ferrow
