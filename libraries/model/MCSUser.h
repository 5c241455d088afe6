#pragma once

#include "model/MCSNumber.h"
#include "model/VORTAServer.h"
#include "model/VORTAUser.h"
#include "model/MCSVolume.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QString>

#include <optional>
#include <vector>

// One user account of the enterprise: the signed-in user, or one of the enterprise's users.
class MCSUser
{
public:
    MCSUser() = default;
    explicit MCSUser(const QJsonValue &dictionary);

    static std::vector<MCSUser> usersWithEntries(const std::optional<QJsonArray> &entries);

    const std::optional<MCSNumber> &identifier() const { return m_identifier; }
    const std::optional<MCSNumber> &accountID() const { return m_accountID; }
    const std::optional<QString> &login() const { return m_login; }
    const std::optional<QString> &name() const { return m_name; }
    const std::optional<QString> &role() const { return m_role; }
    const std::optional<QString> &avatarURL() const { return m_avatarURL; }
    const std::optional<QString> &cloudHome() const { return m_cloudHome; }
    const std::optional<MCSNumber> &groupID() const { return m_groupID; }
    const std::optional<MCSNumber> &spaceAmount() const { return m_spaceAmount; }
    const std::optional<MCSNumber> &spaceUsed() const { return m_spaceUsed; }
    const std::optional<QString> &email() const { return m_email; }
    const std::optional<QString> &familyName() const { return m_familyName; }
    const std::optional<QString> &firstName() const { return m_firstName; }
    // Empty when the service sent no volumes.
    const std::vector<MCSVolume> &volumes() const { return m_volumes; }
    // Present exactly when the user has a large-file transfer account.
    const std::optional<MCSVORTAUser> &vortaUser() const { return m_vortaUser; }
    const std::optional<MCSVORTAServer> &vortaServer() const { return m_vortaServer; }

    // Role tests compare the exact text.
    bool isPartner() const;
    bool isVisitor() const;
    // Partners and visitors have no home folder; a user without a role has one.
    bool hasMyFolder() const;
    // The common name of the user's group in the shared group list, or "".
    QString commonPostName() const;
    // The volumes the user owns, and the others; each in list order.
    std::vector<MCSVolume> ownVolumes() const;
    std::vector<MCSVolume> notOwnVolumes() const;

    QString description() const;

private:
    std::optional<MCSNumber> m_identifier;
    std::optional<MCSNumber> m_accountID;
    std::optional<QString> m_login;
    std::optional<QString> m_name;
    std::optional<QString> m_role;
    std::optional<QString> m_avatarURL;
    std::optional<QString> m_cloudHome;
    std::optional<MCSNumber> m_groupID;
    std::optional<MCSNumber> m_spaceAmount;
    std::optional<MCSNumber> m_spaceUsed;
    std::optional<QString> m_email;
    std::optional<QString> m_familyName;
    std::optional<QString> m_firstName;
    std::vector<MCSVolume> m_volumes;
    std::optional<MCSVORTAUser> m_vortaUser;
    std::optional<MCSVORTAServer> m_vortaServer;
};
