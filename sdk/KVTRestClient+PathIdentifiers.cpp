#include "KVTRestClient.h"

#include "SafeBase64.h"

#include "core/Log.h"

#include <QUrl>

FERROW_LOG_TAG("KVTRestClient");

namespace kvt {

using ferrow::Error;

Error KVTRestClient::invalidPathValueError(const QString &role)
{
    return Error(Error::NetworkDomain, Error::BadUrl,
                 {{Error::LocalizedDescriptionKey, QStringLiteral("The %1 is missing or cannot be sent.").arg(role)}});
}

std::optional<QString> KVTRestClient::pathSegment(const QString &value)
{
    // Encoded, "/", "?" and "#" stay inside the segment; "." and ".." would still move the
    // request to another path once a server normalises it, and an empty one drops a level.
    if (value.isEmpty() || value == QLatin1String(".") || value == QLatin1String(".."))
        return std::nullopt;
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

QString KVTRestClient::fileIDForPath(const QString &path)
{
    const auto identifier = SafeBase64::encodeWithString(path);
    if (!identifier) {
        TLOG_WARN(QStringLiteral("no identifier can be made for a path of %1 characters").arg(path.size()));
        return {};
    }
    return *identifier;
}

QString KVTRestClient::folderIDForPath(const QString &path)
{
    return path == QLatin1String("/") ? QStringLiteral("0") : fileIDForPath(path);
}

QString KVTSDKFileIdentifierForPath(const QString &path)
{
    return KVTRestClient::fileIDForPath(path);
}

QString KVTSDKFolderIdentifierForPath(const QString &path)
{
    return KVTRestClient::folderIDForPath(path);
}

} // namespace kvt
