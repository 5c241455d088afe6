#include "ServiceLooks.h"

#include "common/APIParameters.h"
#include "common/CommonError.h"

namespace ferrow::provider {

using common::WebConnection;
using fileprovider::Result;

namespace {

using Found = std::optional<Result<QJsonValue>>;

// The item as the service answers it.
Result<QJsonValue> serviceItem(const WebConnection &connection, const QString &id)
{
    const Result<common::APIRequest> request = common::KVTItemParameter(id).request();
    if (!request)
        return request.error();
    return connection.send(*request, std::nullopt, true);
}

} // namespace

Result<bool> visitChildren(const WebConnection &connection, const QString &folderID,
                           const std::function<bool(const common::LSItem &)> &visit)
{
    constexpr qint64 PageSize = 1000;
    for (qint64 offset = 0;; offset += PageSize) {
        const Result<common::LSPage> page = connection.makeAPICall(common::LSParameter(folderID, offset, PageSize), std::nullopt, true);
        if (!page)
            return page.error();
        for (const common::LSItem &child : page->entries) {
            if (!visit(child))
                return true;
        }
        if (page->entries.empty() || offset + qint64(page->entries.size()) >= page->totalCount)
            return true;
    }
}

Result<std::optional<common::LSItem>> findChild(const WebConnection &connection, const QString &folderID, const QString &name,
                                                common::EntryKind kind)
{
    const QString wanted = name.normalized(QString::NormalizationForm_C);
    std::optional<common::LSItem> found;
    const Result<bool> read = visitChildren(connection, folderID, [&](const common::LSItem &child) {
        if (child.kind == kind && child.name.normalized(QString::NormalizationForm_C) == wanted)
            found = child;
        return !found;
    });
    if (!read)
        return read.error();
    return found;
}

WebConnection::Look folderCreated(const WebConnection &connection, const QString &parentID, const QString &name)
{
    return [connection, parentID, name]() -> Found {
        const Result<std::optional<common::LSItem>> child = findChild(connection, parentID, name, common::EntryKind::folder);
        if (!child)
            return Result<QJsonValue>(child.error());
        if (!*child)
            return std::nullopt;
        return serviceItem(connection, (*child)->identifier);
    };
}

WebConnection::Look itemRenamed(const WebConnection &connection, const QString &id, const QString &name)
{
    return [connection, id, name]() -> Found {
        const Result<QJsonValue> json = serviceItem(connection, id);
        if (!json)
            return Result<QJsonValue>(json.error());
        const Result<common::KVTItem> item = common::KVTItem::decode(*json);
        if (item && item->name.normalized(QString::NormalizationForm_C) == name.normalized(QString::NormalizationForm_C))
            return json;
        return std::nullopt;
    };
}

WebConnection::Look itemMoved(const WebConnection &connection, const QString &id, const QString &targetID,
                              const fileprovider::ItemIdentifier &target)
{
    return [connection, id, targetID, target]() -> Found {
        const Result<QJsonValue> json = serviceItem(connection, id);
        if (!json)
            return Result<QJsonValue>(json.error());
        const Result<common::KVTItem> item = common::KVTItem::decode(*json);
        if (item && (item->parentIdentifier == targetID || item->entry().parentIdentifier == target))
            return json;
        return std::nullopt;
    };
}

WebConnection::Look itemTrashed(const WebConnection &connection, const QString &id)
{
    return [connection, id]() -> Found {
        const Result<QJsonValue> json = serviceItem(connection, id);
        if (json)
            return std::nullopt; // still there: the trash request goes again
        if (common::RailsError::status(json.error()) == 404)
            return Result<QJsonValue>(QJsonValue(true));
        return Result<QJsonValue>(json.error());
    };
}

} // namespace ferrow::provider
