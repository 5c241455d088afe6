#include "item-actions/viewmodel/ItemMailDestinationsModel.h"

#include "support/localization/L10n.h"
#include "model/MCSUsersManager.h"
#include "model/StringAdditions.h"

#include <QJsonObject>

namespace ferrow {

const QString ItemMailDestinationsModel::Japanese = QStringLiteral("ja");
const QString ItemMailDestinationsModel::English = QStringLiteral("en");

ItemMailDestinationsModel::ItemMailDestinationsModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}

void ItemMailDestinationsModel::setTypedAddress(const QString &text)
{
    if (text == m_typedAddress)
        return;
    m_typedAddress = text;
    Q_EMIT typedAddressChanged();
}

bool ItemMailDestinationsModel::canAddTypedAddress() const
{
    return !m_typedAddress.isEmpty() && isValidEmailAddress(m_typedAddress);
}

void ItemMailDestinationsModel::addTypedAddress()
{
    if (!canAddTypedAddress())
        return;
    MCSItemMailDestinationAddress row(MCSAddress(QJsonObject{{QStringLiteral("email"), m_typedAddress}}));
    row.setDownloadLimit(defaultDownloadLimitValue());
    setTypedAddress(QString());
    append({row});
}

int ItemMailDestinationsModel::addAddresses(const std::vector<MCSAddress> &addresses)
{
    std::vector<MCSItemMailDestinationAddress> rows;
    for (const MCSAddress &address : addresses) {
        if (address.email().value_or(QString()).isEmpty())
            continue;
        MCSItemMailDestinationAddress row(address);
        row.setDownloadLimit(defaultDownloadLimitValue());
        rows.push_back(row);
    }
    const int added = int(rows.size());
    append(std::move(rows));
    return added;
}

void ItemMailDestinationsModel::append(std::vector<MCSItemMailDestinationAddress> rows)
{
    if (rows.empty())
        return;
    const int first = int(m_rows.size());
    beginInsertRows(QModelIndex(), first, first + int(rows.size()) - 1);
    for (MCSItemMailDestinationAddress &row : rows)
        m_rows.push_back(std::move(row));
    endInsertRows();
}

void ItemMailDestinationsModel::setLang(int row, const QString &lang)
{
    if (!isRow(row))
        return;
    m_rows[size_t(row)].setLang(lang == English ? English : Japanese);
    Q_EMIT dataChanged(index(row, LangColumn), index(row, LangColumn));
}

void ItemMailDestinationsModel::setDownloadLimit(int row, const std::optional<qint64> &limit)
{
    if (!isRow(row))
        return;
    m_rows[size_t(row)].setDownloadLimit(limit ? std::optional<MCSNumber>(MCSNumber(*limit)) : std::nullopt);
    Q_EMIT dataChanged(index(row, DownloadLimitColumn), index(row, DownloadLimitColumn));
}

void ItemMailDestinationsModel::removeRowAt(int row)
{
    if (!isRow(row))
        return;
    beginRemoveRows(QModelIndex(), row, row);
    m_rows.erase(m_rows.begin() + row);
    endRemoveRows();
}

QJsonArray ItemMailDestinationsModel::destinations() const
{
    QJsonArray destinations;
    for (const MCSItemMailDestinationAddress &row : m_rows) {
        const QString email = row.email().value_or(QString());
        if (email.isEmpty())
            continue;
        QJsonObject destination{{QStringLiteral("email"), email}, {QStringLiteral("lang"), row.lang().value_or(Japanese)}};
        if (row.downloadLimit())
            destination.insert(QStringLiteral("download_limit"), row.downloadLimit()->toJson());
        destinations.append(destination);
    }
    return destinations;
}

std::optional<MCSNumber> ItemMailDestinationsModel::defaultDownloadLimitValue()
{
    const std::optional<MCSEnterprise> enterprise = MCSUsersManager::sharedManager()->currentEnterprise();
    const bool restricted = enterprise && enterprise->settings() && enterprise->settings()->itemMail()
                            && enterprise->settings()->itemMail()->downloadRestricted;
    return restricted ? std::optional<MCSNumber>(MCSNumber(qint64(0))) : std::nullopt;
}

QString ItemMailDestinationsModel::languageLabel(const QString &lang)
{
    return lang == English ? L10n::itemMailLanguageEn() : L10n::itemMailLanguageJa();
}

QString ItemMailDestinationsModel::downloadLimitLabel(const std::optional<qint64> &limit)
{
    if (!limit)
        return L10n::itemMailDownloadLimitUnlmited();
    if (*limit == 1)
        return L10n::itemMailDownloadLimitOnlyOnce();
    if (*limit == 0)
        return L10n::itemMailDownloadLimitLmited();
    return QString();
}

int ItemMailDestinationsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int ItemMailDestinationsModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant ItemMailDestinationsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || !isRow(index.row()))
        return {};
    const MCSItemMailDestinationAddress &row = m_rows[size_t(index.row())];
    const QString lang = row.lang().value_or(Japanese);
    const std::optional<qint64> limit = row.downloadLimit() ? std::optional<qint64>(row.downloadLimit()->toLongLong()) : std::nullopt;
    switch (index.column()) {
    case MailAddressColumn:
        switch (role) {
        case Qt::DisplayRole:
            return row.email().value_or(QString());
        case Qt::ToolTipRole:
            return row.toolTipString();
        case CompanyRole:
            return row.commonPostName();
        case NameRole:
            return row.fullName();
        default:
            return {};
        }
    case LangColumn:
        if (role == Qt::DisplayRole)
            return languageLabel(lang);
        if (role == ValueRole)
            return lang;
        return {};
    case DownloadLimitColumn:
        if (role == Qt::DisplayRole)
            return downloadLimitLabel(limit);
        if (role == ValueRole)
            return limit ? QVariant(*limit) : QVariant();
        return {};
    default:
        return {};
    }
}

QVariant ItemMailDestinationsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case MailAddressColumn:
        return L10n::itemMailTableviewColumnMailAddress();
    case LangColumn:
        return L10n::itemMailTableviewColumnLang();
    case DownloadLimitColumn:
        return L10n::itemMailTableviewColumnDownloadLimit();
    default:
        return {};
    }
}

} // namespace ferrow
