/*
 * Reads volumes from the service's JSON, answers questions about their names and members, and
 * saves and restores lists of them. The constructor understands the service's keys, while
 * toArchive and fromArchive share a separate set, so neither reader can stand in for the other.
 * archiveVolumes wraps the stored objects in a document with a format name and version, which
 * unarchiveVolumes checks before it rebuilds anything. Equality and qHash both rest on the name
 * and have to be changed together.
 */
#include "model/MCSVolume.h"

#include "model/JSONDictionary.h"
#include "model/MCSLocalizedString.h"
#include "model/MCSObject.h"
#include "model/StringNormalization.h"

#include "core/Log.h"

#include <QHashFunctions>
#include <QJsonDocument>

#include <algorithm>

FERROW_LOG_TAG("MCSVolume");

namespace {

// Written by archiveVolumes and required by unarchiveVolumes; with a different text, archives
// already stored would be refused.
const QString ArchiveFormat = QStringLiteral("FerrowVolumeArchive");

} // namespace

MCSVolume::MCSVolume(const QJsonValue &dictionary)
{
    // Without a dictionary the volume keeps its defaults: absent values, false flags and no
    // members.
    const JSONDictionary reader(dictionary);
    if (!reader.isPresent())
        return;
    m_identifier = reader.number("id");
    m_itemID = reader.string("item_id");
    m_name = reader.string("name");
    m_nameWithoutPrefix = reader.string("name_without_prefix");
    m_spaceAmount = reader.number("space_amount");
    m_spaceUsed = reader.number("space_used");
    m_relationship = reader.number("relationship");
    m_volumeType = reader.number("volume_type");
    m_myRole = reader.number("my_role");
    m_quickAccess = reader.boolean("my_quick_access");
    m_hideUserName = reader.boolean("hide_user_name");
    if (const auto permissions = reader.dictionary("my_permissions"))
        m_myPermissions = MCSVolumePermissions(*permissions);

    // The member list comes either wrapped as {"entries": [...]} or as the array itself.
    QJsonValue users = reader.value("volume_users");
    // An object without "entries" yields an undefined value, which arrayFromObject turns into no
    // list without a warning. The quota read above then stays.
    if (users.isObject())
        users = users.toObject().value(QStringLiteral("entries"));
    // Any array, even an empty one, switches the quota source. With space_amount 100 and
    // vol_size_limit 250 the volume keeps 250; if vol_size_limit is missing, the amount becomes
    // absent and does not fall back to 100.
    if (const auto array = MCSValueTransformer::arrayFromObject(users)) {
        m_volumeUsers = MCSVolumeUser::volumeUsersFromArray(array);
        // With a member list the service reports the quota under these keys instead.
        m_spaceAmount = reader.number("vol_size_limit");
        m_spaceUsed = reader.number("vol_size");
    }
}

MCSVolume MCSVolume::homeVolume(const std::optional<QString> &cloudHome, const std::optional<QString> &login)
{
    MCSVolume volume;
    // This flag, not the names, marks the home folder; displayName depends on it and the archive
    // carries it.
    volume.m_homeVolume = true;
    volume.m_name = cloudHome;
    volume.m_nameWithoutPrefix = login;
    return volume;
}

std::vector<MCSVolume> MCSVolume::volumesWithEntries(const std::optional<QJsonArray> &entries)
{
    return MCSObject::listFromArray<MCSVolume>(entries);
}

std::optional<QString> MCSVolume::nameByNFD() const
{
    // Wrapping in std::optional gives both branches a common type, which a plain string and
    // std::nullopt do not have.
    return m_name ? std::optional(convertToNFD(*m_name)) : std::nullopt;
}

std::optional<QString> MCSVolume::nameWithoutPrefixByNFD() const
{
    return m_nameWithoutPrefix ? std::optional(convertToNFD(*m_nameWithoutPrefix)) : std::nullopt;
}

std::optional<QString> MCSVolume::displayName() const
{
    // The flag is tested first because homeVolume stores the login as the name without prefix,
    // which would otherwise be shown as the folder's name.
    if (m_homeVolume)
        return MCSLocalizedString::localizedStringWithKey(QStringLiteral("project.label.home_folder"));
    return m_nameWithoutPrefix;
}

bool MCSVolume::isOwnVolumeWithUserID(const std::optional<MCSNumber> &userID) const
{
    // An absent identifier matches nobody, not even members whose own identifier is absent.
    if (!userID)
        return false;
    return std::any_of(m_volumeUsers.begin(), m_volumeUsers.end(), [&userID](const MCSVolumeUser &user) {
        // Role 0 is the owner, and longLongValue reads an absent role as 0. Asked for user 7, a
        // member 7 without a role gives true and a member 7 with role 2 gives false.
        return user.userID() && *user.userID() == *userID && longLongValue(user.role()) == 0;
    });
}

std::vector<MCSVolumeUser> MCSVolume::volumeUsersWithRole(
    int role, const std::function<bool(const MCSVolumeUser &, const MCSVolumeUser &)> &lessThan) const
{
    std::vector<MCSVolumeUser> result;
    // Absent roles read as 0 here too, so asking for role 0 also returns members without a role.
    std::copy_if(m_volumeUsers.begin(), m_volumeUsers.end(), std::back_inserter(result),
                 [role](const MCSVolumeUser &user) { return longLongValue(user.role()) == role; });
    // The sort is stable, so members that lessThan ranks equal keep their member order. lessThan
    // must be a strict weak ordering, as the standard sort requires; an empty function skips the
    // sort.
    if (lessThan)
        std::stable_sort(result.begin(), result.end(), lessThan);
    return result;
}

bool operator==(const MCSVolume &a, const MCSVolume &b)
{
    // Identifiers count only when both are present, so the relation is not transitive: "x" without
    // an identifier equals both "x" with 1 and "x" with 2, yet those two differ. A volume without
    // a name equals nothing, itself included.
    if (a.m_identifier && b.m_identifier && !(*a.m_identifier == *b.m_identifier))
        return false;
    return a.m_name && b.m_name && *a.m_name == *b.m_name;
}

size_t qHash(const MCSVolume &volume, size_t seed)
{
    // The identifier must stay out of the hash: two volumes can be equal when only one has an
    // identifier, and equal volumes need equal hashes. Volumes without a name all hash to the
    // seed.
    return volume.name() ? qHash(*volume.name(), seed) : seed;
}

QJsonObject MCSVolume::toArchive() const
{
    // The class name is what unarchiveVolumes looks for in each element. Absent values are left
    // out instead of being written as null, and fromArchive reads a missing key back as absent.
    QJsonObject archive{{QStringLiteral("$class"), QStringLiteral("MCSVolume")}};
    const auto putNumber = [&archive](const char *key, const std::optional<MCSNumber> &value) {
        if (value)
            archive.insert(QLatin1StringView(key), value->toJson());
    };
    const auto putString = [&archive](const char *key, const std::optional<QString> &value) {
        if (value)
            archive.insert(QLatin1StringView(key), *value);
    };
    // Each key here has to match the one fromArchive reads; a key renamed on one side only loses
    // that field on restoring.
    putNumber("identifier", m_identifier);
    putNumber("volumeType", m_volumeType);
    putString("name", m_name);
    putString("nameWithoutPrefix", m_nameWithoutPrefix);
    putString("itemID", m_itemID);
    putNumber("relationship", m_relationship);
    putNumber("spaceAmount", m_spaceAmount);
    putNumber("spaceUsed", m_spaceUsed);
    putNumber("myRole", m_myRole);
    if (m_myPermissions)
        archive.insert(QStringLiteral("myPermissions"), m_myPermissions->toArchive());
    if (!m_volumeUsers.empty()) {
        QJsonArray users;
        for (const MCSVolumeUser &user : m_volumeUsers)
            users.append(user.toArchive());
        archive.insert(QStringLiteral("volumeUsers"), users);
    }
    archive.insert(QStringLiteral("homeVolume"), m_homeVolume);
    archive.insert(QStringLiteral("quickAccess"), m_quickAccess);
    archive.insert(QStringLiteral("hideUserName"), m_hideUserName);
    return archive;
}

// Does not look at "$class" itself; unarchiveVolumes has tested it before calling.
MCSVolume MCSVolume::fromArchive(const QJsonValue &archive)
{
    MCSVolume volume;
    const JSONDictionary reader(archive);
    volume.m_identifier = reader.number("identifier");
    volume.m_volumeType = reader.number("volumeType");
    volume.m_name = reader.string("name");
    volume.m_nameWithoutPrefix = reader.string("nameWithoutPrefix");
    volume.m_itemID = reader.string("itemID");
    volume.m_relationship = reader.number("relationship");
    volume.m_spaceAmount = reader.number("spaceAmount");
    volume.m_spaceUsed = reader.number("spaceUsed");
    volume.m_myRole = reader.number("myRole");
    if (const auto permissions = reader.dictionary("myPermissions"))
        volume.m_myPermissions = MCSVolumePermissions::fromArchive(*permissions);
    if (const auto users = reader.array("volumeUsers")) {
        for (const QJsonValue &user : *users) {
            // Elements that are not objects are skipped, so they do not turn into blank members.
            if (user.isObject())
                volume.m_volumeUsers.push_back(MCSVolumeUser::fromArchive(user));
        }
    }
    volume.m_homeVolume = reader.boolean("homeVolume");
    volume.m_quickAccess = reader.boolean("quickAccess");
    volume.m_hideUserName = reader.boolean("hideUserName");
    return volume;
}

QByteArray MCSVolume::archiveVolumes(const std::vector<MCSVolume> &volumes)
{
    QJsonArray list;
    for (const MCSVolume &volume : volumes)
        list.append(volume.toArchive());
    const QJsonObject document{
        {QStringLiteral("format"), ArchiveFormat},
        {QStringLiteral("version"), ArchiveVersion},
        {QStringLiteral("volumes"), list},
    };
    return QJsonDocument(document).toJson(QJsonDocument::Compact);
}

std::optional<std::vector<MCSVolume>> MCSVolume::unarchiveVolumes(const QByteArray &data)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    // After a failed parse object() returns an empty object, so taking the root before the error
    // test does no harm.
    const QJsonObject root = document.object();
    if (error.error != QJsonParseError::NoError || !document.isObject()
        || root.value(QStringLiteral("format")).toString() != ArchiveFormat) {
        TLOG_WARN(QStringLiteral("unreadable volume archive"));
        return std::nullopt;
    }
    // A version that is missing, a string or a fraction such as 1.5 reads as 0 and is refused
    // below.
    const int version = root.value(QStringLiteral("version")).toInt(0);
    // Versions 1 up to ArchiveVersion are accepted, so after ArchiveVersion is raised fromArchive
    // must still read the older layouts.
    if (version < 1 || version > ArchiveVersion) {
        TLOG_WARN(QStringLiteral("volume archive of unknown version %1").arg(version));
        return std::nullopt;
    }
    std::vector<MCSVolume> volumes;
    // A missing "volumes" key gives an empty list, not a failure. An element of another class is
    // dropped and the rest are kept.
    for (const QJsonValue &element : root.value(QStringLiteral("volumes")).toArray()) {
        if (element.toObject().value(QStringLiteral("$class")).toString() == QLatin1String("MCSVolume"))
            volumes.push_back(fromArchive(element));
    }
    return volumes;
}

QString MCSVolume::description() const
{
    using namespace MCSObject;
    QString result = descriptionHead("MCSVolume", this);
    const auto entry = [&result](const char *label, const QString &value) {
        result += QLatin1StringView(label) + QLatin1Char('=') + value + QStringLiteral("; ");
    };
    entry("identifier", text(m_identifier));
    entry("itemID", text(m_itemID));
    entry("name", text(m_name));
    entry("nameWithoutPrefix", text(m_nameWithoutPrefix));
    entry("spaceAmount", text(m_spaceAmount));
    entry("spaceUsed", text(m_spaceUsed));
    entry("relationship", text(m_relationship));
    entry("volumeType", text(m_volumeType));
    entry("homeVolume", text(m_homeVolume));
    entry("quickAccess", text(m_quickAccess));
    entry("hideUserName", text(m_hideUserName));
    // Unlike the entries above, the role is left out completely when it is absent.
    if (m_myRole)
        result += QStringLiteral("myRole=%1; ").arg(m_myRole->toString());
    result += descriptionWithExtraObject(m_myPermissions, QStringLiteral("myPermissions"));
    result += descriptionWithArray(m_volumeUsers, QStringLiteral("volumeUsers"));
    return result + QStringLiteral("}>");
}
