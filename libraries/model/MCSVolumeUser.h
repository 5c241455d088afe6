#pragma once

#include "model/MCSNumber.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>
#include <vector>

// One member of a volume with its role: 0 owner, 1 manager, 2 editor, 3 viewer, 4 previewer,
// 5 uploader.
class MCSVolumeUser
{
public:
    MCSVolumeUser() = default;
    explicit MCSVolumeUser(const QJsonValue &dictionary);

    // One member per dictionary, in order, then sorted by role ascending (owners first; equal
    // roles keep their order).
    static std::vector<MCSVolumeUser> volumeUsersFromArray(const std::optional<QJsonArray> &array);

    const std::optional<MCSNumber> &identifier() const { return m_identifier; }
    const std::optional<MCSNumber> &userID() const { return m_userID; }
    const std::optional<MCSNumber> &volumeID() const { return m_volumeID; }
    const std::optional<MCSNumber> &role() const { return m_role; }
    const std::optional<QString> &name() const { return m_name; }
    const std::optional<QString> &avatarURL() const { return m_avatarURL; }
    // The last path component of the avatar address; absent without one.
    std::optional<QString> login() const;

    QJsonObject toArchive() const;
    static MCSVolumeUser fromArchive(const QJsonValue &archive);

    QString description() const;

    friend bool operator==(const MCSVolumeUser &, const MCSVolumeUser &) = default;

private:
    std::optional<MCSNumber> m_identifier;
    std::optional<MCSNumber> m_userID;
    std::optional<MCSNumber> m_volumeID;
    std::optional<MCSNumber> m_role;
    std::optional<QString> m_name;
    std::optional<QString> m_avatarURL;
};
