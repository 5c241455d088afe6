#include "APIParameters.h"

#include "common/CommonError.h"

#include "KVTRestClient.h"

namespace ferrow::common {

namespace {

Result<QString> segment(const QString &value, const QString &role)
{
    const auto encoded = kvt::KVTRestClient::pathSegment(value);
    if (!encoded)
        return CommonError::invalidValue(role);
    return *encoded;
}

} // namespace

KVTItemParameter::KVTItemParameter(QString itemIdentifier, QueryItems items)
    : identifier(std::move(itemIdentifier))
    , queryItems(std::move(items))
{
}

Result<APIRequest> KVTItemParameter::request() const
{
    const auto id = segment(identifier, QStringLiteral("item identifier"));
    if (!id)
        return id.error();
    APIRequest request{"GET", QStringLiteral("/items/") + *id, {}};
    for (const auto &[key, value] : queryItems)
        request.query.insert(key, value);
    return request;
}

DownloadParameter::DownloadParameter(QString itemIdentifier)
    : identifier(std::move(itemIdentifier))
{
}

Result<APIRequest> DownloadParameter::request() const
{
    const auto id = segment(identifier, QStringLiteral("item identifier"));
    if (!id)
        return id.error();
    return APIRequest{"GET", QStringLiteral("/files/") + *id + QStringLiteral("/token"), {}};
}

Result<QUrl> DownloadParameter::decode(const QJsonValue &json)
{
    const QUrl url(json.toObject().value(QStringLiteral("url")).toString(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return CommonError::undecodableAnswer(QStringLiteral("download location"));
    return url;
}

Result<APIRequest> MyFolderParameter::request() const
{
    return APIRequest{"GET", QStringLiteral("/items/01"), {}};
}

Result<APIRequest> MyVolumesParameter::request() const
{
    return APIRequest{"GET", QStringLiteral("/users/me/my_volumes"), {}};
}

LSParameter::LSParameter(QString folder, qint64 pageOffset, qint64 pageLimit)
    : id(std::move(folder))
    , offset(pageOffset)
    , limit(pageLimit)
{
}

Result<APIRequest> LSParameter::request() const
{
    const auto folder = segment(id, QStringLiteral("folder identifier"));
    if (!folder)
        return folder.error();
    return APIRequest{"GET", QStringLiteral("/folders/%1/children").arg(*folder),
                      QJsonObject{{QStringLiteral("offset"), offset}, {QStringLiteral("limit"), limit}}};
}

KVTEventsParameter::KVTEventsParameter(std::optional<QDateTime> since)
    : date(std::move(since))
{
}

Result<APIRequest> KVTEventsParameter::request() const
{
    if (date)
        return APIRequest{"GET", QStringLiteral("/events"), QJsonObject{{QStringLiteral("since"), ISO8601String(*date)}}};
    return APIRequest{"GET", QStringLiteral("/events"),
                      QJsonObject{{QStringLiteral("since"), ISO8601String(QDateTime::fromMSecsSinceEpoch(0, Qt::UTC))},
                                  {QStringLiteral("limit"), 1}}};
}

KVTSearchTrashItemsParameter::KVTSearchTrashItemsParameter(QString trashedPath)
    : path(std::move(trashedPath))
{
}

Result<APIRequest> KVTSearchTrashItemsParameter::request() const
{
    if (path.isEmpty())
        return CommonError::invalidValue(QStringLiteral("trash path"));
    return APIRequest{"GET", QStringLiteral("/trash/items"), QJsonObject{{QStringLiteral("path"), path}}};
}

Result<APIRequest> KVTUserParameter::request() const
{
    return APIRequest{"GET", QStringLiteral("/users/me"), {}};
}

} // namespace ferrow::common
