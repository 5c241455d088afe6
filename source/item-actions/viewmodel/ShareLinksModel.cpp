/*
 * Keeps the links as rows of a flat two-column table and turns them into the destinations of a
 * request. Edits come in through the setters, which signal the one cell that changed;
 * updateWithItemMail() replaces all rows with those of the service. The edit mode decides whether
 * rows may come and go, and it is set apart from the rows, so a caller that loads existing links
 * also has to switch the mode.
 */
#include "item-actions/viewmodel/ShareLinksModel.h"

#include "item-actions/viewmodel/ItemMailDestinationsModel.h"
#include "support/localization/L10n.h"

#include <QJsonObject>

namespace ferrow {

ShareLinksModel::ShareLinksModel(QObject *parent)
    : QAbstractTableModel(parent)
{
    m_links.push_back(Link{std::nullopt, QString(), defaultDownloadLimitValue()});
}

void ShareLinksModel::setEditMode(EditMode mode)
{
    if (m_editMode == mode)
        return;
    m_editMode = mode;
    Q_EMIT editModeChanged();
}

void ShareLinksModel::addLink()
{
    if (!canAddLinks())
        return;
    const int row = int(m_links.size());
    // The vector may change only between the begin and end calls, or attached views would hold
    // wrong row numbers. A new row goes last, so first and last are both the old size.
    beginInsertRows(QModelIndex(), row, row);
    m_links.push_back(Link{std::nullopt, QString(), defaultDownloadLimitValue()});
    endInsertRows();
}

bool ShareLinksModel::deleteLink(int row)
{
    if (!canDeleteLinks() || !isRow(row))
        return false;
    beginRemoveRows(QModelIndex(), row, row);
    m_links.erase(m_links.begin() + row);
    endRemoveRows();
    return true;
}

void ShareLinksModel::setLinkName(int row, const QString &name)
{
    // An equal name returns without a signal, so an editor that writes back an unchanged text
    // causes no refresh.
    if (!isRow(row) || m_links[size_t(row)].name == name)
        return;
    m_links[size_t(row)].name = name;
    const QModelIndex changed = index(row, LinkNameColumn);
    Q_EMIT dataChanged(changed, changed);
}

void ShareLinksModel::setDownloadLimit(int row, const std::optional<qint64> &limit)
{
    if (!isRow(row) || m_links[size_t(row)].downloadLimit == limit)
        return;
    m_links[size_t(row)].downloadLimit = limit;
    const QModelIndex changed = index(row, DownloadLimitColumn);
    Q_EMIT dataChanged(changed, changed);
}

void ShareLinksModel::updateWithItemMail(const MCSItemMail &itemMail)
{
    // Filled completely before the reset starts, so views never see a half-built list. A
    // destination without a limit leaves downloadLimit empty, which means unlimited.
    std::vector<Link> links;
    for (const MCSItemMailDestination &destination : itemMail.destinations()) {
        Link link;
        if (destination.identifier())
            link.id = destination.identifier()->toLongLong();
        link.name = destination.linkName().value_or(QString());
        if (destination.downloadLimit())
            link.downloadLimit = destination.downloadLimit()->toLongLong();
        links.push_back(link);
    }
    beginResetModel();
    m_links = std::move(links);
    endResetModel();
}

QJsonArray ShareLinksModel::destinations() const
{
    QJsonArray destinations;
    int unnamed = 0;
    // The counter moves only for unnamed rows: the names "A", "", "B", "" are sent as "A", "URL
    // 1", "B", "URL 2".
    for (const Link &link : m_links) {
        QJsonObject destination{
            {QStringLiteral("download_limit"), link.downloadLimit ? QJsonValue(*link.downloadLimit) : QJsonValue(QJsonValue::Null)},
            {QStringLiteral("identifier"), link.name.isEmpty() ? QStringLiteral("URL %1").arg(++unnamed) : link.name},
        };
        if (link.id)
            destination.insert(QStringLiteral("id"), *link.id);
        destinations.append(destination);
    }
    return destinations;
}

std::optional<qint64> ShareLinksModel::defaultDownloadLimitValue()
{
    const std::optional<MCSNumber> limit = ItemMailDestinationsModel::defaultDownloadLimitValue();
    return limit ? std::optional<qint64>(limit->toLongLong()) : std::nullopt;
}

int ShareLinksModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a cell, and cells have no children in a flat table.
    return parent.isValid() ? 0 : int(m_links.size());
}

int ShareLinksModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant ShareLinksModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || !isRow(index.row()))
        return {};
    const Link &link = m_links[size_t(index.row())];
    // Answered before the column is looked at, so either cell of a row gives the id.
    if (role == IdRole)
        return link.id ? QVariant(*link.id) : QVariant();
    switch (index.column()) {
    case DownloadLimitColumn:
        // ValueRole gives the bare number for editing, DisplayRole the label made from it.
        if (role == ValueRole)
            return link.downloadLimit ? QVariant(*link.downloadLimit) : QVariant();
        if (role == Qt::DisplayRole)
            return ItemMailDestinationsModel::downloadLimitLabel(link.downloadLimit);
        return {};
    case LinkNameColumn:
        if (role == Qt::DisplayRole || role == Qt::EditRole)
            return link.name;
        return {};
    default:
        return {};
    }
}

QVariant ShareLinksModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case DownloadLimitColumn:
        return L10n::shareLinksTableviewColumnDownloadLimit();
    case LinkNameColumn:
        return L10n::shareLinksTableviewColumnLinkName();
    default:
        return {};
    }
}

} // namespace ferrow
