#include "vorta/model/VORTAURL.h"

#include "core/Log.h"
#include "core/UrlArguments.h"

#include <QStringList>

#include <algorithm>

namespace ferrow {

namespace {

// The path as the platform splits it: "/" first, then each non-empty component, decoded.
QStringList pathComponents(const QUrl &url)
{
    const QString path = url.path(QUrl::FullyDecoded);
    if (path.isEmpty())
        return {};
    QStringList components;
    if (path.startsWith(QLatin1Char('/')))
        components << QStringLiteral("/");
    for (const QString &component : path.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        components << component;
    return components;
}

struct QueryItem
{
    QString name;
    std::optional<QString> value; // none for an item without "="
};

// The query's items in order. QUrlQuery cannot tell "action" from "action=", which mean
// different things here.
std::optional<QList<QueryItem>> queryItems(const QUrl &url)
{
    if (!url.hasQuery())
        return std::nullopt;
    QList<QueryItem> items;
    const QString query = url.query(QUrl::FullyEncoded);
    for (const QString &item : query.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        const auto decode = [](const QString &text) {
            QString spaced = text;
            return QUrl::fromPercentEncoding(spaced.replace(QLatin1Char('+'), QLatin1Char(' ')).toUtf8());
        };
        const qsizetype equals = item.indexOf(QLatin1Char('='));
        if (equals < 0)
            items.append({decode(item), std::nullopt});
        else
            items.append({decode(item.left(equals)), decode(item.mid(equals + 1))});
    }
    return items;
}

} // namespace

const QString VORTAURL::scheme = QStringLiteral("ferrow+vorta");

std::optional<VORTAURL> VORTAURL::parse(const QUrl &url)
{
    VORTAURL link;
    link.url = url;
    const auto itemID = getItemID(url);
    if (!itemID)
        return std::nullopt;
    const auto type = getItemType(url);
    if (!type)
        return std::nullopt;
    const auto action = getActionType(url);
    if (!action)
        return std::nullopt;
    link.itemID = *itemID;
    link.itemType = *type;
    link.actionType = *action;
    return link;
}

std::optional<QString> VORTAURL::getItemID(const QUrl &url)
{
    const QStringList components = pathComponents(url);
    if (components.size() > 2)
        return components.at(2);
    LOG_ERROR(QStringLiteral("[VORTAURL.getItemID()] invalid pathComponents count."));
    return std::nullopt;
}

std::optional<VORTAURL::ItemType> VORTAURL::getItemType(const QUrl &url)
{
    const QStringList components = pathComponents(url);
    if (components.size() > 1)
        return itemTypeFrom(components.at(1));
    LOG_ERROR(QStringLiteral("[VORTAURL.getItemType()] invalid pathComponents count."));
    return std::nullopt;
}

std::optional<VORTAURL::ActionType> VORTAURL::getActionType(const QUrl &url)
{
    const auto items = queryItems(url);
    if (!url.isValid() || !items) {
        LOG_ERROR(QStringLiteral("[VORTAURL.getActionType()] components or queryItems not found."));
        return std::nullopt;
    }
    const auto first = std::find_if(items->begin(), items->end(),
                                    [](const QueryItem &item) { return item.name == QLatin1String("action"); });
    if (first == items->end() || !first->value) {
        LOG_ERROR(QStringLiteral("[VORTAURL.getActionType()] action not found."));
        return std::nullopt;
    }
    const auto type = actionTypeFrom(*first->value);
    if (!type)
        LOG_ERROR(QStringLiteral("[VORTAURL.getActionType()] invalid action: ") + *first->value);
    return type;
}

std::optional<VORTAURL::ItemType> VORTAURL::itemTypeFrom(const QString &rawValue)
{
    if (rawValue == QLatin1String("files"))
        return ItemType::file;
    if (rawValue == QLatin1String("folders"))
        return ItemType::folder;
    return std::nullopt;
}

QString VORTAURL::rawValue(ItemType type)
{
    return type == ItemType::file ? QStringLiteral("files") : QStringLiteral("folders");
}

std::optional<VORTAURL::ActionType> VORTAURL::actionTypeFrom(const QString &rawValue)
{
    if (rawValue == QLatin1String("download"))
        return ActionType::download;
    if (rawValue == QLatin1String("upload"))
        return ActionType::upload;
    return std::nullopt;
}

QString VORTAURL::rawValue(ActionType type)
{
    return type == ActionType::download ? QStringLiteral("download") : QStringLiteral("upload");
}

QString VORTAURL::description() const
{
    // The link names a login and an item; whatever else its query carries stays out of the log.
    return QStringLiteral("VORTAURL(url: %1, itemType: %2, itemID: %3, actionType: %4)")
        .arg(loggableUrl(url), rawValue(itemType), itemID, rawValue(actionType));
}

} // namespace ferrow
