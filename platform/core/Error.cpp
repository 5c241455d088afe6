#include "Error.h"

namespace ferrow {

const QString Error::LocalizedDescriptionKey = QStringLiteral("NSLocalizedDescription");
const QString Error::LocalizedFailureReasonKey = QStringLiteral("NSLocalizedFailureReason");
const QString Error::LocalizedRecoverySuggestionKey = QStringLiteral("NSLocalizedRecoverySuggestion");
const QString Error::UnderlyingErrorKey = QStringLiteral("NSUnderlyingError");
const QString Error::UrlKey = QStringLiteral("NSErrorFailingURLKey");
const QString Error::NetworkDomain = QStringLiteral("NSURLErrorDomain");

Error::Error(QString domain, qint64 code, QVariantMap userInfo)
    : m_domain(std::move(domain))
    , m_code(code)
    , m_userInfo(std::move(userInfo))
{
}

QString Error::localizedDescription() const
{
    const QString text = m_userInfo.value(LocalizedDescriptionKey).toString();
    if (!text.isEmpty())
        return text;
    return QStringLiteral("The operation couldn\u2019t be completed. (%1 error %2.)").arg(m_domain).arg(m_code);
}

QString Error::localizedFailureReason() const
{
    return m_userInfo.value(LocalizedFailureReasonKey).toString();
}

QString Error::localizedRecoverySuggestion() const
{
    return m_userInfo.value(LocalizedRecoverySuggestionKey).toString();
}

bool Error::hasUnderlyingError() const
{
    return m_userInfo.value(UnderlyingErrorKey).canConvert<Error>();
}

Error Error::underlyingError() const
{
    return m_userInfo.value(UnderlyingErrorKey).value<Error>();
}

Error Error::withUserInfo(const QString &key, const QVariant &value) const
{
    Error copy = *this;
    copy.m_userInfo.insert(key, value);
    return copy;
}

QString Error::debugDescription() const
{
    return QStringLiteral("Domain=%1 Code=%2 \"%3\"").arg(m_domain).arg(m_code).arg(localizedDescription());
}

} // namespace ferrow
