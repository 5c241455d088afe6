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

    QString id;
    qint64 offset = 0;
    qint64 limit = 0;
};

// The activity feed: GET /events?since=<ISO 8601 with milliseconds>, the events from that time
// on, newest first. Without a date the feed is asked from its start for one event only: the
// latest.
struct KVTEventsParameter
{
    using ResultType = std::vector<KVTEvent>;
    explicit KVTEventsParameter(std::optional<QDateTime> date);
    Result<APIRequest> request() const;
    static Result<ResultType> decode(const QJsonValue &json) { return KVTEvent::decodeList(json); }

    std::optional<QDateTime> date;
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

} // namespace ferrow::common
