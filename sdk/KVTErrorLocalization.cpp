/*
 * Chooses the text shown for an error. networkErrorKey maps a network code to an English sentence
 * that doubles as the key in the host program's table; an empty key means that the code has no
 * text of its own. The check and the lookup both go through it, so a case added there reaches
 * both. API errors bypass the table and keep their own description.
 */
#include "KVTErrorLocalization.h"

#include "KVTLocalizableResources.h"

namespace kvt {

using ferrow::Error;

namespace {

// The English texts are the keys of the table.
QString networkErrorKey(qint64 code)
{
    switch (code) {
    case Error::TimedOut: return QStringLiteral("The connection timed out.");
    case Error::CannotFindHost: return QStringLiteral("The connection failed because the host could not be found.");
    case Error::CannotConnectToHost:
        return QStringLiteral("The connection failed because a connection cannot be made to the host.");
    case Error::NetworkConnectionLost:
        return QStringLiteral("The connection failed because the network connection was lost.");
    case Error::DnsLookupFailed: return QStringLiteral("The connection failed because the DNS lookup failed.");
    case Error::ResourceUnavailable: return QStringLiteral("The connection\u2019s resource is unavailable.");
    case Error::NotConnectedToInternet:
        return QStringLiteral("The connection failed because the device is not connected to the internet.");
    default: return QString();
    }
}

} // namespace

bool KVTErrorNSURLErrorDomainLocalizable(const std::optional<Error> &error)
{
    // The domain is compared before the code: codes are plain numbers, and networkErrorKey would
    // take an equal number from another domain for a network error.
    return error && error->domain() == Error::NetworkDomain && !networkErrorKey(error->code()).isEmpty();
}

std::optional<QString> KVTErrorLocalizedDescriptionForNSURLError(const Error &error)
{
    if (!KVTErrorNSURLErrorDomainLocalizable(error))
        return error.localizedDescription();
    return KVTLocalizableResources::localizedString(networkErrorKey(error.code()), QStringLiteral("NSURLErrorDomainTable"));
}

bool KVTErrorKVTAPIErrorDomainLocalizable(const std::optional<Error> &)
{
    return false;
}

QString KVTErrorLocalizedDescriptionForKVTAPIError(const Error &error)
{
    return error.localizedDescription();
}

} // namespace kvt
