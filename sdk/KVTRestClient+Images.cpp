#include "KVTRestClient.h"

#include "KVTEndpointPath.h"

namespace kvt {

namespace {

// The text of a caller's parameter (a text or a number), or the default.
QString parameterText(const std::optional<QJsonObject> &parameters, const QString &key, const QString &fallback)
{
    if (!parameters || !parameters->contains(key))
        return fallback;
    const QJsonValue value = parameters->value(key);
    if (value.isDouble())
        return QString::number(value.toDouble());
    return value.toVariant().toString();
}

} // namespace

void KVTRestClient::groupIconWithID(const QString &groupID, const std::optional<QJsonObject> &parameters,
                                    DataSuccess success, Failure failure)
{
    QUrlQuery query;
    addQueryValue(query, QStringLiteral("size"), parameterText(parameters, QStringLiteral("s"), QStringLiteral("64")));
    addQueryValue(query, QStringLiteral("pixel_ratio"),
                  parameterText(parameters, QStringLiteral("pixel_ratio"), QStringLiteral("1")));
    KVTEndpointPath path;
    path.text(u"/groups/").segment(groupID, "group identifier").text(u"/icon").query(query);
    if (path.check(failure))
        downloadImageWithPath(path.path(), std::move(success), std::move(failure));
}

void KVTRestClient::avatarImageWithLogin(const QString &login, DataSuccess success, Failure failure)
{
    KVTEndpointPath path;
    path.text(u"/api/avatar/").segment(login, "login").text(u"?s=64&pixel_ratio=2");
    if (path.check(failure))
        downloadImageWithPath(path.path(), std::move(success), std::move(failure));
}

void KVTRestClient::fileThumbnailWithItemID(const QString &itemID, const std::optional<QJsonObject> &parameters,
                                            DataSuccess success, Failure failure)
{
    if (!settings().value_or(KVTRestClientSettings()).requestParametersIsReady()) {
        failure(KVTRestClientSettings::requestParametersNotReadyError());
        return;
    }
    QUrlQuery query;
    for (const auto &[key, fallback] : {std::pair{QStringLiteral("max_width"), QStringLiteral("128")},
                                        std::pair{QStringLiteral("max_height"), QStringLiteral("128")},
                                        std::pair{QStringLiteral("pixel_ratio"), QStringLiteral("1")},
                                        std::pair{QStringLiteral("style"), QStringLiteral("normal")}}) {
        addQueryValue(query, key, parameterText(parameters, key, fallback));
    }
    KVTEndpointPath path;
    path.text(u"/files/").segment(itemID, "item identifier").text(u"/thumbnail.")
        .segment(parameterText(parameters, QStringLiteral("extension"), QStringLiteral("jpg")), "image extension")
        .query(query);
    if (path.check(failure))
        downloadImageWithPath(path.path(), std::move(success), std::move(failure));
}

void KVTRestClient::cancelDownloadThumbnailTaskWithObjectID(const QString &itemID)
{
    KVTEndpointPath path;
    // Up to the dot before the extension, so that no other item's or endpoint's URL matches.
    path.text(u"/files/").segment(itemID, "item identifier").text(u"/thumbnail.");
    if (!path.check([](const ferrow::Error &) {}))
        return;
    cancelTasksWithHTTPMethod("GET", settings().value_or(KVTRestClientSettings()).makeURLStringWithPath(path.path()));
}

} // namespace kvt
