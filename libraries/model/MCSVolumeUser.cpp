/*
 * Reads volume members from the service's JSON, orders them by role and stores them in an archive
 * of its own shape. The service nests name and avatar address under "user", while the archive
 * keeps them flat beside the numbers and uses other key names, so the constructor and fromArchive
 * cannot stand in for each other. Fields are optional, and toArchive leaves out those without a
 * value.
 */
#include "model/MCSVolumeUser.h"

#include "model/JSONDictionary.h"
#include "model/MCSObject.h"

#include <algorithm>

MCSVolumeUser::MCSVolumeUser(const QJsonValue &dictionary)
{
    const JSONDictionary reader(dictionary);
    // Without a dictionary to read, the member keeps its default state, with no field set.
    if (!reader.isPresent())
        return;
    m_identifier = reader.number("id");
    m_userID = reader.number("user_id");
    m_volumeID = reader.number("volume_id");
    m_role = reader.number("role");
    if (const auto user = reader.dictionary("user")) {
        const JSONDictionary userReader(*user);
        m_name = userReader.string("name");
        m_avatarURL = userReader.string("avatar_url");
    }
}

std::vector<MCSVolumeUser> MCSVolumeUser::volumeUsersFromArray(const std::optional<QJsonArray> &array)
{
    auto users = MCSObject::listFromArray<MCSVolumeUser>(array);
    // The sort has to be stable to keep the service's order within a role: roles 3, 0, 3, 1 become
    // 0, 1, 3, 3 with the first 3 still ahead of the second.
    std::stable_sort(users.begin(), users.end(), [](const MCSVolumeUser &a, const MCSVolumeUser &b) {
        return longLongValue(a.m_role) < longLongValue(b.m_role);
    });
    return users;
}

std::optional<QString> MCSVolumeUser::login() const
{
    if (!m_avatarURL)
        return std::nullopt;
    QString path = *m_avatarURL;
    // Trailing slashes would make the last component empty: "icons/u7/" becomes "icons/u7" and
    // gives "u7". The size check leaves a lone "/" in place, which gives an empty text.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    // Without a slash lastIndexOf gives -1, so mid(0) returns the whole text.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QJsonObject MCSVolumeUser::toArchive() const
{
    QJsonObject archive{{QStringLiteral("$class"), QStringLiteral("MCSVolumeUser")}};
    const auto putNumber = [&archive](const char *key, const std::optional<MCSNumber> &value) {
        if (value)
            archive.insert(QLatin1StringView(key), value->toJson());
    };
    putNumber("identifier", m_identifier);
    putNumber("userID", m_userID);
    putNumber("volumeID", m_volumeID);
    putNumber("role", m_role);
    if (m_name)
        archive.insert(QStringLiteral("name"), *m_name);
    if (m_avatarURL)
        archive.insert(QStringLiteral("avatarURL"), *m_avatarURL);
    return archive;
}

MCSVolumeUser MCSVolumeUser::fromArchive(const QJsonValue &archive)
{
    MCSVolumeUser user;
    const JSONDictionary reader(archive);
    user.m_identifier = reader.number("identifier");
    user.m_userID = reader.number("userID");
    user.m_volumeID = reader.number("volumeID");
    user.m_role = reader.number("role");
    user.m_name = reader.string("name");
    user.m_avatarURL = reader.string("avatarURL");
    return user;
}

QString MCSVolumeUser::description() const
{
    using namespace MCSObject;
    // The values go into one arg() call, which fills the places in a single pass; chained calls
    // would also replace a "%2" occurring inside a name.
    return descriptionHead("MCSVolumeUser", this)
        + QStringLiteral("identifier=%1; userID=%2; volumeID=%3; role=%4; name=%5; avatarURL=%6; }>")
              .arg(text(m_identifier), text(m_userID), text(m_volumeID), text(m_role), text(m_name),
                   text(m_avatarURL));
}
