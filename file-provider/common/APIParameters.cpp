/*
 * Turns typed parameters into REST requests and checks some of the answers. Identifiers that go
 * into a path pass through one encoding helper, whose error is returned in place of a request;
 * values for the query or a body are placed there as they are. Requests carry no body: where a
 * change needs one, the static bodyData() builds it, and the caller has to send both together.
 * Nothing here touches the network.
 */
#include "APIParameters.h"

#include "common/CommonError.h"

#include "KVTRestClient.h"

#include <QJsonDocument>

namespace ferrow::common {

namespace {

// Encodes a value as a single path segment, so that it cannot add levels to the path it is put in.
// A value that cannot be encoded gives an error naming `role`, which tells the caller which input
// was refused.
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
    // insert() replaces an existing key, so of two items with the same key the later one is sent.
    for (const auto &[key, value] : queryItems)
        request.query.insert(key, value);
    return request;
}

HashParameter::HashParameter(QString itemIdentifier)
    : identifier(std::move(itemIdentifier))
{
}

Result<APIRequest> HashParameter::request() const
{
    const auto id = segment(identifier, QStringLiteral("file identifier"));
    if (!id)
        return id.error();
    // The identifier goes in with a single arg() call. An encoded value may contain percent signs
    // followed by digits, which a further arg() on the result would take for place markers.
    return APIRequest{"GET", QStringLiteral("/files/%1/hash").arg(*id), {}};
}

// An answer that is no object, lacks the field or holds something other than a string reads as an
// empty string, and so fails the length test like any other wrong length.
Result<QString> HashParameter::decode(const QJsonValue &json)
{
    const QString hash = json.toObject().value(QStringLiteral("hash")).toString();
    if (hash.size() != 40)
        return CommonError::undecodableAnswer(QStringLiteral("file hash"));
    // One letter case whatever the service sent, so that hashes can be compared as plain strings.
    return hash.toLower();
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
    // The identifier is a constant that needs no encoding, so this request cannot fail.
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
    // The offset counts children, not pages: with a limit of 100, the third page is asked with
    // offset 200.
    return APIRequest{"GET", QStringLiteral("/folders/%1/children").arg(*folder),
                      QJsonObject{{QStringLiteral("offset"), offset}, {QStringLiteral("limit"), limit}}};
}

KVTEventsParameter::KVTEventsParameter(std::optional<QDateTime> since, qint64 from)
    : date(std::move(since))
    , offset(from)
{
}

Result<APIRequest> KVTEventsParameter::request() const
{
    // Later pages keep the same date and move only the offset: 0, then 100, then 200 with the page
    // limit of 100.
    if (date) {
        return APIRequest{"GET", QStringLiteral("/events"),
                          QJsonObject{{QStringLiteral("since"), ISO8601String(*date)},
                                      {QStringLiteral("offset"), offset},
                                      {QStringLiteral("limit"), PageLimit}}};
    }
    // The feed is newest first, so starting at the epoch with a limit of 1 yields the latest
    // event. The offset is left out here, whatever the parameter holds.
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
    // The path travels in the query, so it needs no segment encoding; only an empty one is
    // refused.
    if (path.isEmpty())
        return CommonError::invalidValue(QStringLiteral("trash path"));
    return APIRequest{"GET", QStringLiteral("/trash/items"), QJsonObject{{QStringLiteral("path"), path}}};
}

Result<APIRequest> KVTUserParameter::request() const
{
    return APIRequest{"GET", QStringLiteral("/users/me"), {}};
}

namespace {

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Both slashes are included, so callers append the encoded identifier directly: a folder 42 gives
// "/folders/42", a file "/files/42".
QString kindPath(bool folder)
{
    return folder ? QStringLiteral("/folders/") : QStringLiteral("/files/");
}

// Adds to the query already in the request; a key present there is replaced.
void addQuery(APIRequest &request, const QueryItems &items)
{
    for (const auto &[key, value] : items)
        request.query.insert(key, value);
}

} // namespace

CreateFolderParameter::CreateFolderParameter(QueryItems items)
    : queryItems(std::move(items))
{
}

// The parent is named in the body rather than in the path, so it is not encoded as a segment. Both
// values must be non-empty.
Result<QByteArray> CreateFolderParameter::bodyData(const QString &name, const QString &parentIdentifier)
{
    if (name.isEmpty() || parentIdentifier.isEmpty())
        return CommonError::invalidValue(QStringLiteral("folder name"));
    return compact(QJsonObject{{QStringLiteral("api_version"), 6},
                               {QStringLiteral("name"), name},
                               {QStringLiteral("parent"), QJsonObject{{QStringLiteral("id"), parentIdentifier}}}});
}

Result<APIRequest> CreateFolderParameter::request() const
{
    // Only the extra query items vary; the name and parent come from bodyData().
    APIRequest request{"POST", QStringLiteral("/folders"), {}};
    addQuery(request, queryItems);
    return request;
}

KVTKnockParameter::KVTKnockParameter(QString fileName, quint64 fileSize, QString parent)
    : name(std::move(fileName))
    , size(fileSize)
    , parentIdentifier(std::move(parent))
{
}

Result<APIRequest> KVTKnockParameter::request() const
{
    if (name.isEmpty() || parentIdentifier.isEmpty())
        return CommonError::invalidValue(QStringLiteral("announced file"));
    // The size is sent as text because a quint64 can exceed the signed 64-bit integers a JSON
    // value takes: 5000 goes out as "5000".
    return APIRequest{"GET", QStringLiteral("/items/knock"),
                      QJsonObject{{QStringLiteral("knock_id"), parentIdentifier},
                                  {QStringLiteral("name"), name},
                                  {QStringLiteral("size"), QString::number(size)}}};
}

MoveParameter::MoveParameter(QString itemIdentifier, bool isFolder)
    : identifier(std::move(itemIdentifier))
    , folder(isFolder)
{
}

// Builds only the target's half of the move. The moved item is named by request(), so the two
// identifiers must not be swapped: this one is the new parent.
Result<QByteArray> MoveParameter::bodyData(const QString &parentIdentifier)
{
    if (parentIdentifier.isEmpty())
        return CommonError::invalidValue(QStringLiteral("move target"));
    return compact(QJsonObject{{QStringLiteral("parent_id"), parentIdentifier}});
}

Result<APIRequest> MoveParameter::request() const
{
    const auto id = segment(identifier, QStringLiteral("item identifier"));
    if (!id)
        return id.error();
    // The item's kind selects the path: moving the file 42 gives "/files/42/parent", the folder 42
    // "/folders/42/parent".
    return APIRequest{"PUT", kindPath(folder) + *id + QStringLiteral("/parent"), {}};
}

RenameParameter::RenameParameter(QString itemIdentifier, bool isFolder, QueryItems items)
    : identifier(std::move(itemIdentifier))
    , folder(isFolder)
    , queryItems(std::move(items))
{
}

// An empty name is refused before anything is sent; other names pass unchanged.
Result<QByteArray> RenameParameter::bodyData(const QString &name)
{
    if (name.isEmpty())
        return CommonError::invalidValue(QStringLiteral("new name"));
    return compact(QJsonObject{{QStringLiteral("name"), name}});
}

Result<APIRequest> RenameParameter::request() const
{
    const auto id = segment(identifier, QStringLiteral("item identifier"));
    if (!id)
        return id.error();
    // Renaming and trashing address the same path, such as "/files/42"; the method alone tells
    // them apart.
    APIRequest request{"PATCH", kindPath(folder) + *id, {}};
    addQuery(request, queryItems);
    return request;
}

TrashParameter::TrashParameter(QString itemIdentifier, bool isFolder, QueryItems items)
    : identifier(std::move(itemIdentifier))
    , folder(isFolder)
    , queryItems(std::move(items))
{
}

Result<APIRequest> TrashParameter::request() const
{
    const auto id = segment(identifier, QStringLiteral("item identifier"));
    if (!id)
        return id.error();
    // Needs no body: the item's kind, its identifier and the optional query items say everything.
    APIRequest request{"DELETE", kindPath(folder) + *id, {}};
    addQuery(request, queryItems);
    return request;
}

} // namespace ferrow::common
