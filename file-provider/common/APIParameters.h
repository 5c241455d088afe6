#pragma once

#include "common/Records.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QUrl>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>
#include <vector>

namespace ferrow::common {

// One REST request as a parameter makes it: the method, the path below the API's base URL
// (values in it travel as one encoded segment) and the query.
struct APIRequest
{
    QByteArray method = "GET";
    QString path;
    QJsonObject query;
};

using QueryItems = QList<QPair<QString, QString>>;

// Each parameter names its result type, makes its request (an error for a value that cannot
// travel) and decodes the answer into its result.

// An item of any kind: GET /items/{id}.
struct KVTItemParameter
{
    using ResultType = KVTItem;
    KVTItemParameter(QString identifier, QueryItems queryItems = {});
    Result<APIRequest> request() const;
    static Result<ResultType> decode(const QJsonValue &json) { return KVTItem::decode(json); }

    QString identifier;
    QueryItems queryItems;
};

// Where a file's contents can be downloaded: GET /files/{id}/token answers the download URL.
struct DownloadParameter
{
    using ResultType = QUrl;
    explicit DownloadParameter(QString identifier);
    Result<APIRequest> request() const;
    static Result<ResultType> decode(const QJsonValue &json);

    QString identifier;
};

// A file's SHA-1 as the service computed it: GET /files/{id}/hash, 40 hexadecimal digits.
struct HashParameter
{
    using ResultType = QString;
    explicit HashParameter(QString identifier);
    Result<APIRequest> request() const;
    static Result<ResultType> decode(const QJsonValue &json);

    QString identifier;
};

// The user's own folder: GET /items/01.
struct MyFolderParameter
{
    using ResultType = KVTItem;
    Result<APIRequest> request() const;
    static Result<ResultType> decode(const QJsonValue &json) { return KVTItem::decode(json); }
};

// The user's projects: GET /users/me/my_volumes.
struct MyVolumesParameter
{
    using ResultType = std::vector<KVTVolume>;
    Result<APIRequest> request() const;
    static Result<ResultType> decode(const QJsonValue &json) { return KVTVolume::decodeList(json); }
};

// One page of a folder's children: GET /folders/{id}/children?offset&limit.
struct LSParameter
{
    using ResultType = LSPage;
    LSParameter(QString id, qint64 offset, qint64 limit);
    Result<APIRequest> request() const;
    static Result<ResultType> decode(const QJsonValue &json) { return LSPage::decode(json); }
    // A listing reads thousands of children: their page is read from the answer's text.
    static std::optional<ResultType> read(QByteArrayView text) { return LSPage::read(text); }

    QString id;
    qint64 offset = 0;
    qint64 limit = 0;
};

// The activity feed: GET /events?since=<ISO 8601 with milliseconds>, the events from that time
// on, newest first. Without a date the feed is asked from its start for one event only: the
// latest.
struct KVTEventsParameter
{
    using ResultType = KVTEventPage;
    // The most events the service answers in one page.
    static constexpr int PageLimit = 100;

    // The events after `date`, newest first, from the `offset`th on, a page of them; without a
    // date, the latest event alone.
    explicit KVTEventsParameter(std::optional<QDateTime> date, qint64 offset = 0);
    Result<APIRequest> request() const;
    static Result<ResultType> decode(const QJsonValue &json) { return KVTEventPage::decode(json); }
    // The feed since a time holds every change made since, thousands after a large copy: read
    // from the answer's text, a page at a time.
    static std::optional<ResultType> read(QByteArrayView text) { return KVTEventPage::read(text); }

    std::optional<QDateTime> date;
    qint64 offset = 0;
};

// The trash entry of a trashed path: GET /trash/items?path=...
struct KVTSearchTrashItemsParameter
{
    using ResultType = KVTTrashItem;
    explicit KVTSearchTrashItemsParameter(QString path);
    Result<APIRequest> request() const;
    static Result<ResultType> decode(const QJsonValue &json) { return KVTTrashItem::decode(json); }

    QString path;
};

// The signed-in user: GET /users/me.
struct KVTUserParameter
{
    using ResultType = KVTUser;
    Result<APIRequest> request() const;
    static Result<ResultType> decode(const QJsonValue &json) { return KVTUser::decode(json.toObject()); }
};

// The changes the extension makes. Each request answers an item or nothing; the bodies are
// built apart from the parameter, as the service wants them.

// A new folder: POST /folders {"api_version": 6, "name", "parent": {"id"}}, answers the folder.
struct CreateFolderParameter
{
    using ResultType = KVTItem;
    explicit CreateFolderParameter(QueryItems queryItems = {});
    static Result<QByteArray> bodyData(const QString &name, const QString &parentIdentifier);
    Result<APIRequest> request() const;
    static Result<ResultType> decode(const QJsonValue &json) { return KVTItem::decode(json); }

    QueryItems queryItems;
};

// Announces a file before its upload: GET /items/knock?knock_id&name&size; the answer tells
// nothing beyond its success.
struct KVTKnockParameter
{
    using ResultType = bool;
    KVTKnockParameter(QString name, quint64 size, QString parentIdentifier);
    Result<APIRequest> request() const;
    static Result<ResultType> decode(const QJsonValue &) { return true; }

    QString name;
    quint64 size = 0;
    QString parentIdentifier;
};

// Moves an item: PUT /{folders|files}/{id}/parent {"parent_id"}. The service needs the item's
// kind in the path, so the parameter carries it.
struct MoveParameter
{
    using ResultType = bool;
    MoveParameter(QString identifier, bool folder);
    static Result<QByteArray> bodyData(const QString &parentIdentifier);
    Result<APIRequest> request() const;
    static Result<ResultType> decode(const QJsonValue &) { return true; }

    QString identifier;
    bool folder = false;
};

// Renames an item: PATCH /{folders|files}/{id} {"name"}, answers the renamed item.
struct RenameParameter
{
    using ResultType = KVTItem;
    RenameParameter(QString identifier, bool folder, QueryItems queryItems = {});
    static Result<QByteArray> bodyData(const QString &name);
    Result<APIRequest> request() const;
    static Result<ResultType> decode(const QJsonValue &json) { return KVTItem::decode(json); }

    QString identifier;
    bool folder = false;
    QueryItems queryItems;
};

// Moves an item into the service's trash: DELETE /{folders|files}/{id}. Nothing is erased.
struct TrashParameter
{
    using ResultType = bool;
    TrashParameter(QString identifier, bool folder, QueryItems queryItems = {});
    Result<APIRequest> request() const;
    static Result<ResultType> decode(const QJsonValue &) { return true; }

    QString identifier;
    bool folder = false;
    QueryItems queryItems;
};

} // namespace ferrow::common
