#pragma once

#include "model/MCSVolume.h"
#include "model/MCSVolumeUser.h"

#include <QAbstractListModel>
#include <QStringList>
#include <QString>

#include <optional>
#include <vector>

class MCSUsersManager;

namespace ferrow {

// What one member row shows, from the member and the pane's switches.
struct VolumeUserCell
{
    qint64 userID = 0;
    QString userName;
    QString login;
    // The group of the member's user account; none when the account is unknown or has none.
    std::optional<qint64> groupID;
    bool showGroupIcon = false;
    bool showHonorific = false;

    // A group cell shows the group's icon and name instead of the user's avatar.
    bool isGroupCell() const { return groupID && showGroupIcon; }
    // "group_<id>" for a group cell, "user_<id>" otherwise.
    QString pictureKey() const;
    // The name, followed by one blank and the honorific when that is on.
    QString displayName() const;
    // The group's common name for a group cell whose group is known; empty otherwise.
    QString groupLabel() const;

    static VolumeUserCell make(const MCSVolumeUser &member, const MCSUsersManager &users, bool showGroupIcon,
                               bool showHonorific);
};

// The members of the selected project, in sections by role (owner, manager, editor, viewer,
// uploader, previewer; a role without members has no section), each section sorted by member
// identifier. The home folder has no members: the list is then empty and `home()` is true, so
// the pane can show its placeholder. Main thread only.
class VolumeUsersModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role {
        IsSectionRole = Qt::UserRole + 1,
        // The picture key of a member row ("user_<id>" or "group_<id>").
        PictureKeyRole,
        GroupLabelRole,
        // "sectionHeader", "userProfile" or "userProfileWithGroupLabel".
        CellIdentifierRole,
    };

    // A row: a section header (its title) or a member.
    struct Row
    {
        std::optional<QString> sectionTitle;
        MCSVolumeUser member;
    };

    explicit VolumeUsersModel(QObject *parent = nullptr);
    VolumeUsersModel(MCSUsersManager *users, QObject *parent = nullptr);

    bool needsToShowHonorific() const { return m_needsToShowHonorific; }
    void setNeedsToShowHonorific(bool on) { m_needsToShowHonorific = on; }
    bool needsToShowGroupIcon() const { return m_needsToShowGroupIcon; }
    void setNeedsToShowGroupIcon(bool on) { m_needsToShowGroupIcon = on; }

    // Rebuilds the rows for the volume (set the switches first); none changes nothing.
    void setVolume(const std::optional<MCSVolume> &volume);
    const std::optional<MCSVolume> &volume() const { return m_volume; }
    bool home() const { return m_home; }
    const std::vector<Row> &items() const { return m_items; }

    static std::vector<Row> rowsForVolume(const MCSVolume &volume);
    // The cell of a member row; none for a section header or a row outside the list.
    std::optional<VolumeUserCell> cellAt(int row) const;
    // The picture keys of the member rows, each once, in row order.
    QStringList pictureKeys() const;

    // The picture under `key` became available: the rows showing that key now redraw. Rows
    // that show another project's members are not touched.
    void pictureDidChange(const QString &key);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    static constexpr int SectionRowHeight = 20;
    static constexpr int MemberRowHeight = 36;

private:
    MCSUsersManager *m_users;
    bool m_needsToShowHonorific = false;
    bool m_needsToShowGroupIcon = false;
    bool m_home = false;
    std::optional<MCSVolume> m_volume;
    std::vector<Row> m_items;
};

} // namespace ferrow
