#include "KVTRestClient.h"

#include "KVTEndpointPath.h"

namespace kvt {

QString KVTRestClient::itemEndpoint(bool folder)
{
    return folder ? QStringLiteral("folders") : QStringLiteral("files");
}

void KVTRestClient::itemWithID(const QString &itemID, bool folder, const QStringList &fields,
                               const QStringList &fieldsOptions, Success success, Failure failure)
{
    KVTEndpointPath path;
    path.text(u"/").text(itemEndpoint(folder)).text(u"/").segment(itemID, "item identifier")
        .text(composeParameterWithFields(fields, fieldsOptions));
    if (path.check(failure))
        get(path.path(), std::nullopt, std::move(success), std::move(failure));
}

void KVTRestClient::itemWithIDIsFolder(const QString &itemID, bool isFolder, const QStringList &fields,
                                       const QStringList &fieldsOptions, Success success, Failure failure)
{
    const QString fieldQuery = composeParameterWithFields(fields, fieldsOptions);
    KVTEndpointPath path;
    path.text(u"/").text(itemEndpoint(isFolder)).text(u"/").segment(itemID, "item identifier").text(fieldQuery)
        .text(fieldQuery.contains(QLatin1Char('?')) ? u"&api_version=2" : u"?api_version=2");
    if (path.check(failure))
        get(path.path(), std::nullopt, std::move(success), std::move(failure));
}

void KVTRestClient::itemTokenWithID(const QString &itemID, std::function<void(const KVTItemToken &)> success,
                                    Failure failure)
{
    KVTEndpointPath path;
    path.text(u"/files/").segment(itemID, "item identifier").text(u"/token");
    if (!path.check(failure))
        return;
    get(path.path(), std::nullopt,
        [success = std::move(success)](const QJsonValue &body) { success(KVTItemToken(body.toObject())); },
        std::move(failure));
}

void KVTRestClient::folderNodesWithID(const QString &folderID, Success success, Failure failure)
{
    KVTEndpointPath path;
    path.text(u"/folders/").segment(folderID, "folder identifier").text(u"/nodes");
    if (path.check(failure))
        get(path.path(), std::nullopt, std::move(success), std::move(failure));
}

void KVTRestClient::folderChildrenWithID(const QString &folderID, qint64 offset, qint64 limit, Success success,
                                         Failure failure)
{
    QUrlQuery query;
    addQueryValue(query, QStringLiteral("offset"), QString::number(offset));
    addQueryValue(query, QStringLiteral("limit"), QString::number(limit));
    KVTEndpointPath path;
    path.text(u"/folders/").segment(folderID, "folder identifier").text(u"/children").query(query);
    if (path.check(failure))
        get(path.path(), std::nullopt, std::move(success), std::move(failure));
}

void KVTRestClient::searchItemsWithTerm(const QString &term, Success success, Failure failure)
{
    QUrlQuery query;
    addQueryValue(query, QStringLiteral("q"), term);
    addQueryValue(query, QStringLiteral("api_version"), QStringLiteral("2"));
    KVTEndpointPath path;
    path.text(u"/folders/0/search").query(query).require(term, "search term");
    if (path.check(failure))
        get(path.path(), std::nullopt, std::move(success), std::move(failure));
}

void KVTRestClient::eventsWithSuccess(Success success, Failure failure)
{
    get(QStringLiteral("/events?api_version=2&category=major&limit=20"), std::nullopt, std::move(success),
        std::move(failure));
}

void KVTRestClient::streamingContentConvertStatusWithItemID(const QString &itemID, const QString &format,
                                                            Success success, Failure failure)
{
    KVTEndpointPath path;
    path.text(u"/files/").segment(itemID, "item identifier").text(u"/convert_status.")
        .segment(format, "streaming format").text(u".json");
    if (path.check(failure))
        get(path.path(), std::nullopt, std::move(success), std::move(failure));
}

namespace {

// One spelling for the request and its cancellation, so that any user name is cancelled too.
void buildVortaDownloadPath(KVTEndpointPath &path, const QString &itemID, const QString &vortaUsername)
{
    QUrlQuery query;
    addQueryValue(query, QStringLiteral("user"), vortaUsername);
    path.text(u"/vorta/download_path/").segment(itemID, "item identifier").query(query)
        .require(vortaUsername, "large-file user name");
}

} // namespace

void KVTRestClient::resolveVortaDownloadPathWithItemID(const QString &itemID, const QString &vortaUsername,
                                                       double timeoutInterval, Success success, Failure failure)
{
    KVTEndpointPath path;
    buildVortaDownloadPath(path, itemID, vortaUsername);
    if (path.check(failure))
        get(path.path(), std::nullopt, timeoutInterval, std::move(success), std::move(failure));
}

void KVTRestClient::cancelResolveVortaDownloadPathWithItemID(const QString &itemID, const QString &vortaUsername)
{
    KVTEndpointPath path;
    buildVortaDownloadPath(path, itemID, vortaUsername);
    if (path.check([](const ferrow::Error &) {}))
        cancelTaskWithHTTPMethod("GET", path.path());
}

std::optional<QUrl> KVTRestClient::streamingContentURLWithItemID(const QString &itemID, const QString &foramt) const
{
    QUrlQuery query;
    // Without a credential the token reads as a missing value; the service then refuses it.
    const auto current = credential();
    addQueryValue(query, QStringLiteral("access_token"), current && current->accessToken() ? *current->accessToken() : QStringLiteral("(null)"));
    query.addQueryItem(QStringLiteral("preview"), QStringLiteral("1"));
    KVTEndpointPath path;
    path.text(settings().value_or(KVTRestClientSettings()).APIBaseURL().toString(QUrl::FullyEncoded))
        .text(u"/files/").segment(itemID, "item identifier").text(u"/convert.").segment(foramt, "streaming format")
        .query(query);
    if (!path.check([](const ferrow::Error &) {}))
        return std::nullopt;
    return QUrl(path.path(), QUrl::StrictMode);
}

} // namespace kvt
