#include "Error.h"

#include <QUrl>

namespace ferrow {

namespace {

// The domain as the generic description names it. A domain that is a URL (a storage request
// names its error after the object) is shown by its host alone: its path and query may hold a
// key or a signature, which are no one's to read.
QString shownDomain(const QString &domain)
{
    if (!domain.contains(QLatin1String("://")))
        return domain;
    const QUrl url(domain);
    return url.host().isEmpty() ? QStringLiteral("URL") : url.host();
}

} // namespace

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
    // Filled in one pass: a second .arg() would take a "%2" inside the domain for its own.
    return QStringLiteral("The operation couldn\u2019t be completed. (%1 error %2.)").arg(shownDomain(m_domain), QString::number(m_code));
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
    return QStringLiteral("Domain=%1 Code=%2 \"%3\"").arg(m_domain, QString::number(m_code), localizedDescription());
}

} // namespace ferrow
