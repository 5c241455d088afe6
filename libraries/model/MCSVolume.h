#pragma once

#include "model/MCSNumber.h"
#include "model/MCSVolumePermissions.h"
#include "model/MCSVolumeUser.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

// One volume (project) as the service describes it to the signed-in user: its names, quota,
// members and the user's permissions on it. Also the record that stands for the user's home
// folder (homeVolume) and the element of the stored recent-volume history.
class MCSVolume
{
public:
    MCSVolume() = default;
    explicit MCSVolume(const QJsonValue &dictionary);

    // The made-up volume of the user's home folder: name = cloud home, name without prefix =
    // login, no identifier, volume type absent (reads as 0).
    static MCSVolume homeVolume(const std::optional<QString> &cloudHome, const std::optional<QString> &login);

    static std::vector<MCSVolume> volumesWithEntries(const std::optional<QJsonArray> &entries);

    const std::optional<MCSNumber> &identifier() const { return m_identifier; }
    const std::optional<QString> &itemID() const { return m_itemID; }
    const std::optional<QString> &name() const { return m_name; }
    const std::optional<QString> &nameWithoutPrefix() const { return m_nameWithoutPrefix; }
    const std::optional<MCSNumber> &spaceAmount() const { return m_spaceAmount; }
    const std::optional<MCSNumber> &spaceUsed() const { return m_spaceUsed; }
    const std::optional<MCSNumber> &relationship() const { return m_relationship; }
    const std::optional<MCSNumber> &volumeType() const { return m_volumeType; }
    const std::optional<MCSNumber> &myRole() const { return m_myRole; }
    bool quickAccess() const { return m_quickAccess; }
    bool hideUserName() const { return m_hideUserName; }
    const std::optional<MCSVolumePermissions> &myPermissions() const { return m_myPermissions; }
    // Empty when the service sent none (an empty member list is not kept).
    const std::vector<MCSVolumeUser> &volumeUsers() const { return m_volumeUsers; }
    bool homeVolume() const { return m_homeVolume; }

    // The names in the form mounted volumes carry (kana with separate sound marks).
    std::optional<QString> nameByNFD() const;
    std::optional<QString> nameWithoutPrefixByNFD() const;
    // The localized home-folder label for the home volume, otherwise the name without prefix.
    std::optional<QString> displayName() const;

    // Whether the user with this identifier is a member in the owner role (an absent role
    // counts as owner).
    bool isOwnVolumeWithUserID(const std::optional<MCSNumber> &userID) const;
    // The members with this role, in member order, then sorted by lessThan when one is given.
    std::vector<MCSVolumeUser> volumeUsersWithRole(
        int role, const std::function<bool(const MCSVolumeUser &, const MCSVolumeUser &)> &lessThan = {}) const;

    // Equal when no identifiers contradict (both present and different) and both names are
    // present and equal. The recent-volume history de-duplicates with it.
    friend bool operator==(const MCSVolume &a, const MCSVolume &b);

    // The stored form: a JSON object with the class name and every field under its own key.
    QJsonObject toArchive() const;
    static MCSVolume fromArchive(const QJsonValue &archive);
    // A versioned document holding a list of volumes (the recent-volume history).
    static QByteArray archiveVolumes(const std::vector<MCSVolume> &volumes);
    // None when the data is not such a document or comes from a newer version.
    static std::optional<std::vector<MCSVolume>> unarchiveVolumes(const QByteArray &data);
    static constexpr int ArchiveVersion = 1;

    QString description() const;

private:
    std::optional<MCSNumber> m_identifier;
    std::optional<QString> m_itemID;
    std::optional<QString> m_name;
    std::optional<QString> m_nameWithoutPrefix;
    std::optional<MCSNumber> m_spaceAmount;
    std::optional<MCSNumber> m_spaceUsed;
    std::optional<MCSNumber> m_relationship;
    std::optional<MCSNumber> m_volumeType;
    std::optional<MCSNumber> m_myRole;
    bool m_quickAccess = false;
    bool m_hideUserName = false;
    std::optional<MCSVolumePermissions> m_myPermissions;
    std::vector<MCSVolumeUser> m_volumeUsers;
    bool m_homeVolume = false;
};

// Consistent with operator==: equal volumes have equal names.
size_t qHash(const MCSVolume &volume, size_t seed = 0);
