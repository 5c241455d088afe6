#include "browsing/project/VolumeUsersModel.h"

#include "browsing/project/VolumeUserRole.h"

#include "support/localization/L10n.h"

#include "model/GroupsManager.h"
#include "model/MCSUsersManager.h"

#include <QSet>
#include <QSize>

namespace ferrow {

QString VolumeUserCell::pictureKey() const
{
    if (isGroupCell())
        return QStringLiteral("group_%1").arg(*groupID);
    return QStringLiteral("user_%1").arg(userID);
}

QString VolumeUserCell::displayName() const
{
    if (showHonorific)
        return userName + QLatin1Char(' ') + L10n::projectLabelHonorific();
    return userName;
}

QString VolumeUserCell::groupLabel() const
{
    if (!isGroupCell())
        return {};
    const auto group = GroupsManager::shared().groupByID(int(*groupID));
    return group ? group->commonName().value_or(QString()) : QString();
}

VolumeUserCell VolumeUserCell::make(const MCSVolumeUser &member, const MCSUsersManager &users, bool showGroupIcon,
                                    bool showHonorific)
{
    VolumeUserCell cell;
    cell.userID = longLongValue(member.userID());
    cell.userName = member.name().value_or(QString());
    cell.login = member.login().value_or(QString());
    if (const auto account = users.userWithID(member.userID()); account && account->groupID())
        cell.groupID = account->groupID()->toLongLong();
    cell.showGroupIcon = showGroupIcon;
    cell.showHonorific = showHonorific;
    return cell;
}

VolumeUsersModel::VolumeUsersModel(QObject *parent)
    : VolumeUsersModel(MCSUsersManager::sharedManager(), parent)
{
}

VolumeUsersModel::VolumeUsersModel(MCSUsersManager *users, QObject *parent)
    : QAbstractListModel(parent)
    , m_users(users)
{
}

std::vector<VolumeUsersModel::Row> VolumeUsersModel::rowsForVolume(const MCSVolume &volume)
{
    std::vector<Row> rows;
    const auto byIdentifier = [](const MCSVolumeUser &a, const MCSVolumeUser &b) {
        return longLongValue(a.identifier()) < longLongValue(b.identifier());
    };
    for (const VolumeUserRole role : volumeUserRoleSectionOrder()) {
        const std::vector<MCSVolumeUser> members = volume.volumeUsersWithRole(int(role), byIdentifier);
        if (members.empty())
            continue;
        rows.push_back(Row{sectionTitle(role), {}});
        for (const MCSVolumeUser &member : members)
            rows.push_back(Row{std::nullopt, member});
    }
    return rows;
}

void VolumeUsersModel::setVolume(const std::optional<MCSVolume> &volume)
{
    if (!volume)
        return;
    beginResetModel();
    m_volume = volume;
    m_home = volume->homeVolume();
    m_items = rowsForVolume(*volume);
    endResetModel();
}

std::optional<VolumeUserCell> VolumeUsersModel::cellAt(int row) const
{
    if (row < 0 || size_t(row) >= m_items.size() || m_items[size_t(row)].sectionTitle)
        return std::nullopt;
    return VolumeUserCell::make(m_items[size_t(row)].member, *m_users, m_needsToShowGroupIcon, m_needsToShowHonorific);
}

QStringList VolumeUsersModel::pictureKeys() const
{
    QStringList keys;
    QSet<QString> seen;
    for (int row = 0; row < rowCount(); ++row) {
        if (const auto cell = cellAt(row); cell && !seen.contains(cell->pictureKey())) {
            seen.insert(cell->pictureKey());
            keys.append(cell->pictureKey());
        }
    }
    return keys;
}

void VolumeUsersModel::pictureDidChange(const QString &key)
{
    for (int row = 0; row < rowCount(); ++row) {
        if (const auto cell = cellAt(row); cell && cell->pictureKey() == key)
            Q_EMIT dataChanged(index(row), index(row), {Qt::DecorationRole});
    }
}

int VolumeUsersModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid() || m_home)
        return 0;
    return int(m_items.size());
}

QVariant VolumeUsersModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const Row &row = m_items[size_t(index.row())];
    if (row.sectionTitle) {
        switch (role) {
        case Qt::DisplayRole:
            return *row.sectionTitle;
        case IsSectionRole:
            return true;
        case CellIdentifierRole:
            return QStringLiteral("sectionHeader");
        case Qt::SizeHintRole:
            return QSize(0, SectionRowHeight);
        default:
            return {};
        }
    }
    const VolumeUserCell cell = *cellAt(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return cell.displayName();
    case IsSectionRole:
        return false;
    case PictureKeyRole:
        return cell.pictureKey();
    case GroupLabelRole:
        return cell.groupLabel();
    case CellIdentifierRole:
        return m_needsToShowGroupIcon && cell.groupID ? QStringLiteral("userProfileWithGroupLabel")
                                                      : QStringLiteral("userProfile");
    case Qt::SizeHintRole:
        return QSize(0, MemberRowHeight);
    default:
        return {};
    }
}

Qt::ItemFlags VolumeUsersModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled;
}

} // namespace ferrow
