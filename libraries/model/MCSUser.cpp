/*
 * Builds user accounts from JSON and answers questions about their role, group and volumes. The
 * constructor reads the plain values first and then passes the nested dictionaries on to the
 * volume and transfer account classes. The role tests and volume lists are worked out from the
 * stored members on each call. commonPostName also depends on the shared GroupsManager, so its
 * answer can change while the user object stays the same.
 */
#include "model/MCSUser.h"

#include "model/GroupsManager.h"
#include "model/JSONDictionary.h"
#include "model/MCSObject.h"

MCSUser::MCSUser(const QJsonValue &dictionary)
{
    const JSONDictionary reader(dictionary);
    // Leaves every member at its default: no texts or numbers and an empty volume list. Having no
    // role, such a user still answers true to hasMyFolder().
    if (!reader.isPresent())
        return;
    m_identifier = reader.number("id");
    m_accountID = reader.number("account_id");
    m_login = reader.string("login");
    m_name = reader.string("name");
    m_role = reader.string("role");
    m_avatarURL = reader.string("avatar_url");
    m_cloudHome = reader.string("cloud_home");
    m_groupID = reader.number("group_id");
    m_spaceAmount = reader.number("space_amount");
    m_spaceUsed = reader.number("space_used");
    m_email = reader.string("email");
    m_familyName = reader.string("family_name");
    m_firstName = reader.string("first_name");
    // The list sits one level down, under "entries" inside "volumes".
    if (const auto volumes = reader.dictionary("volumes")) {
        const JSONDictionary volumesReader(*volumes);
        m_volumes = MCSVolume::volumesWithEntries(volumesReader.array("entries"));
    }
    // create() decides whether an account results, so a dictionary that is present need not give
    // one.
    if (const auto vortaUser = reader.dictionary("vorta_user"))
        m_vortaUser = MCSVORTAUser::create(*vortaUser);
    if (const auto vortaServer = reader.dictionary("vorta_server"))
        m_vortaServer = MCSVORTAServer::create(*vortaServer);
}

std::vector<MCSUser> MCSUser::usersWithEntries(const std::optional<QJsonArray> &entries)
{
    return MCSObject::listFromArray<MCSUser>(entries);
}

bool MCSUser::isPartner() const
{
    // An absent role equals no text, so it counts neither as partner nor as visitor.
    return m_role == QStringLiteral("partner");
}

bool MCSUser::isVisitor() const
{
    return m_role == QStringLiteral("visitor");
}

bool MCSUser::hasMyFolder() const
{
    return !isPartner() && !isVisitor();
}

QString MCSUser::commonPostName() const
{
    // A user without a group is looked up as group 0, and identifiers beyond the int range are
    // clamped by toInt().
    const auto group = GroupsManager::shared().groupByID(m_groupID ? m_groupID->toInt() : 0);
    if (!group)
        return QString();
    // A group without a common name gives the same empty text as an unknown group, so callers
    // cannot tell the two apart.
    return group->commonName().value_or(QString());
}

std::vector<MCSVolume> MCSUser::ownVolumes() const
{
    std::vector<MCSVolume> result;
    for (const MCSVolume &volume : m_volumes) {
        // The user's identifier is passed on even when absent; the volume decides what that means.
        if (volume.isOwnVolumeWithUserID(m_identifier))
            result.push_back(volume);
    }
    return result;
}

std::vector<MCSVolume> MCSUser::notOwnVolumes() const
{
    std::vector<MCSVolume> result;
    for (const MCSVolume &volume : m_volumes) {
        // Negates the very test ownVolumes() uses, so each volume falls into exactly one of the
        // two lists; keep both conditions in step.
        if (!volume.isOwnVolumeWithUserID(m_identifier))
            result.push_back(volume);
    }
    return result;
}

QString MCSUser::description() const
{
    using namespace MCSObject;
    QString result = descriptionHead("MCSUser", this);
    // One arg() call fills all nine places in a single pass, so a "%1" inside a name is not
    // replaced.
    result += QStringLiteral("userID=%1 accountID=%2 login=%3 name=%4 role=%5 avatarURL=%6 groupID=%7 email=%8 "
                             "familyName=%9 ")
                  .arg(text(m_identifier), text(m_accountID), text(m_login), text(m_name), text(m_role),
                       text(m_avatarURL), text(m_groupID), text(m_email), text(m_familyName));
    result += QStringLiteral("firstName=") + text(m_firstName) + QStringLiteral(" ");
    // Unlike the other texts, an absent or empty cloud home is left out entirely rather than
    // printed as "(null)".
    if (m_cloudHome && !m_cloudHome->isEmpty())
        result += QStringLiteral("cloudHome=") + *m_cloudHome + QStringLiteral(" ");
    result += descriptionWithArray(m_volumes, QStringLiteral("volumes"));
    result += descriptionWithExtraObject(m_vortaUser, QStringLiteral("vortaUser"));
    result += descriptionWithExtraObject(m_vortaServer, QStringLiteral("vortaServer"));
    return result + QStringLiteral(" }>");
}
