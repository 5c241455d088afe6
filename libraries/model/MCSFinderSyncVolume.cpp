/*
 * Reduces a user's home folder and volumes to small summaries of names and permission flags, and
 * carries them to and from JSON together with a few account-wide settings.
 * MCSFinderSyncSettings::forUser is the way in: it has summariesForUser build the list, then adds
 * the role, share-link switch and storage type. The toJson and fromJson functions mirror each
 * other key by key, so a key changed in one must change in the other. A summary read back can then
 * be compared with a mounted folder's name through matchesMountedName.
 */
#include "model/MCSFinderSyncVolume.h"

#include "model/JSONDictionary.h"
#include "model/MCSEnterprise.h"
#include "model/MCSObject.h"
#include "model/MCSUser.h"
#include "model/MCSValueTransformer.h"

// Written by toJson under "$class". fromJson does not look at that key, so a dictionary without it
// is read just the same.
const QString MCSFinderSyncVolume::ClassName = QStringLiteral("MCSFinderSyncVolume");

namespace {

// The enterprise, its settings and the share-link section may each be missing, and any gap counts
// as not allowed. The home folder's flag and the account-wide enableShareLink both come from here,
// so the two agree.
bool createShareLinkSetting(const std::optional<MCSEnterprise> &enterprise)
{
    if (!enterprise || !enterprise->settings())
        return false;
    const auto &shareLink = enterprise->settings()->shareLink();
    return shareLink && shareLink->createShareLink;
}

// Expects user.cloudHome() to hold a name, which summariesForUser checks before calling. The home
// folder has no permission record to consult, so its flags are granted outright, except link
// creation, which follows the enterprise setting.
MCSFinderSyncVolume homeFolderSummary(const MCSUser &user, const std::optional<MCSEnterprise> &enterprise)
{
    MCSFinderSyncVolume summary;
    // The home folder is given the identifier 0. It is a present value and not a missing one, so
    // toJson still writes it.
    summary.setIdentifier(MCSNumber(qint64(0)));
    // Home folder names go unconverted: the mount carries them as the service sends them.
    summary.setName(user.cloudHome());
    summary.setNameByNFD(user.cloudHome());
    // The fallback keeps both prefix-less names present for a user without a login, so their keys
    // still appear in the JSON.
    const QString login = user.login().value_or(QString(QLatin1String("")));
    summary.setNameWithoutPrefix(login);
    summary.setNameWithoutPrefixByNFD(login);
    summary.setCanComment(true);
    summary.setCanEditMetadata(true);
    summary.setCanSendItemMail(true);
    summary.setCanSendDirectFileDelivery(true);
    summary.setCanViewOnWeb(true);
    summary.setCanCreateSharableLink(createShareLinkSetting(enterprise));
    return summary;
}

MCSFinderSyncVolume volumeSummary(const MCSVolume &volume, const MCSUser &user,
                                  const std::optional<MCSEnterprise> &enterprise)
{
    MCSFinderSyncVolume summary;
    summary.setIdentifier(volume.identifier());
    summary.setName(volume.name());
    summary.setNameByNFD(volume.nameByNFD());
    summary.setNameWithoutPrefix(volume.nameWithoutPrefix());
    summary.setNameWithoutPrefixByNFD(volume.nameWithoutPrefixByNFD());
    // Without a permission record these four flags keep the values of a freshly built summary.
    // Link creation and item mail are also given the user and the enterprise, because the volume's
    // own permission does not settle them alone.
    if (const auto &permissions = volume.myPermissions()) {
        summary.setCanComment(permissions->canComment());
        summary.setCanEditMetadata(permissions->canEditMetadata());
        summary.setCanCreateSharableLink(permissions->canCreateSharableLink(user, enterprise));
        summary.setCanSendItemMail(permissions->canSendItemMail(user, enterprise));
    }
    // These two flags do not depend on the permission record, so they are set outside the block
    // and hold for volumes without one too.
    summary.setCanSendDirectFileDelivery(true);
    summary.setCanViewOnWeb(true);
    return summary;
}

// Leaves the key out when there is no value instead of writing a null, so an absent name stays
// apart from an empty one in the JSON.
void insertIfPresent(QJsonObject &json, const QString &key, const std::optional<QString> &value)
{
    if (value)
        json.insert(key, *value);
}

} // namespace

std::vector<MCSFinderSyncVolume> MCSFinderSyncVolume::summariesForUser(const MCSUser &user,
                                                                       const std::optional<MCSEnterprise> &enterprise)
{
    std::vector<MCSFinderSyncVolume> summaries;
    // One extra place is reserved for the home folder: three volumes and a home folder make four
    // summaries. The home folder comes first, and the volumes follow in the user's order.
    summaries.reserve(user.volumes().size() + 1);
    if (user.cloudHome())
        summaries.push_back(homeFolderSummary(user, enterprise));
    for (const MCSVolume &volume : user.volumes())
        summaries.push_back(volumeSummary(volume, user, enterprise));
    return summaries;
}

bool MCSFinderSyncVolume::matchesMountedName(const QString &mountedName) const
{
    // The stored names are decomposed in the kana sound marks only (as the mount is asked for,
    // and as settings stored by earlier versions hold them); the mounted name is wholly
    // decomposed. Both compare in the full decomposition, so "Café", "Müller" or a Hangul name
    // match too.
    const auto matches = [&mountedName](const std::optional<QString> &name) {
        // Only the stored name is normalized here, so the caller must pass a mounted name that is
        // already fully decomposed. A stored "é" as one character becomes "e" plus a combining
        // accent and matches that form; a mounted name still holding the single character would
        // not match. An absent name matches nothing.
        return name && name->normalized(QString::NormalizationForm_D) == mountedName;
    };
    // Either the full name or the one without its prefix is enough for a match.
    return matches(m_nameByNFD) || matches(m_nameWithoutPrefixByNFD);
}

QJsonObject MCSFinderSyncVolume::toJson() const
{
    QJsonObject json;
    json.insert(QStringLiteral("$class"), ClassName);
    if (m_identifier)
        json.insert(QStringLiteral("identifier"), m_identifier->toJson());
    insertIfPresent(json, QStringLiteral("name"), m_name);
    insertIfPresent(json, QStringLiteral("nameByNFD"), m_nameByNFD);
    insertIfPresent(json, QStringLiteral("nameWithoutPrefix"), m_nameWithoutPrefix);
    insertIfPresent(json, QStringLiteral("nameWithoutPrefixByNFD"), m_nameWithoutPrefixByNFD);
    json.insert(QStringLiteral("canComment"), m_canComment);
    json.insert(QStringLiteral("canCreateSharableLink"), m_canCreateSharableLink);
    json.insert(QStringLiteral("canEditMetadata"), m_canEditMetadata);
    json.insert(QStringLiteral("canSendDirectFileDelivery"), m_canSendDirectFileDelivery);
    json.insert(QStringLiteral("canSendItemMail"), m_canSendItemMail);
    json.insert(QStringLiteral("canViewOnWeb"), m_canViewOnWeb);
    return json;
}

MCSFinderSyncVolume MCSFinderSyncVolume::fromJson(const QJsonValue &json)
{
    // Input that is not a dictionary gives this default summary and no error, so a caller that
    // needs to tell the two apart must test the value first, as fromJsonArray does.
    MCSFinderSyncVolume summary;
    const JSONDictionary reader(json);
    if (!reader.isPresent())
        return summary;
    summary.m_identifier = reader.number("identifier");
    summary.m_name = reader.string("name");
    summary.m_nameByNFD = reader.string("nameByNFD");
    summary.m_nameWithoutPrefix = reader.string("nameWithoutPrefix");
    summary.m_nameWithoutPrefixByNFD = reader.string("nameWithoutPrefixByNFD");
    summary.m_canComment = reader.boolean("canComment");
    summary.m_canCreateSharableLink = reader.boolean("canCreateSharableLink");
    summary.m_canEditMetadata = reader.boolean("canEditMetadata");
    summary.m_canSendDirectFileDelivery = reader.boolean("canSendDirectFileDelivery");
    summary.m_canSendItemMail = reader.boolean("canSendItemMail");
    summary.m_canViewOnWeb = reader.boolean("canViewOnWeb");
    return summary;
}

QJsonArray MCSFinderSyncVolume::toJsonArray(const std::vector<MCSFinderSyncVolume> &summaries)
{
    QJsonArray array;
    for (const MCSFinderSyncVolume &summary : summaries)
        array.append(summary.toJson());
    return array;
}

std::vector<MCSFinderSyncVolume> MCSFinderSyncVolume::fromJsonArray(const QJsonValue &json)
{
    std::vector<MCSFinderSyncVolume> summaries;
    const auto array = MCSValueTransformer::arrayFromObject(json);
    if (!array)
        return summaries;
    for (const QJsonValue &element : *array) {
        // Elements that are not objects are skipped, since fromJson would turn them into blank
        // summaries. An array of an object, a number and an object gives two summaries, so
        // positions in the result may differ from those in the JSON.
        if (element.isObject())
            summaries.push_back(fromJson(element));
    }
    return summaries;
}

QString MCSFinderSyncVolume::description() const
{
    using namespace MCSObject;
    // The decomposed and prefix-less names are not printed, so this text alone does not show why
    // matchesMountedName failed.
    return descriptionHead("MCSFinderSyncVolume", this)
        + QStringLiteral("identifier=%1; ").arg(text(m_identifier))
        + QStringLiteral("name=%1; ").arg(text(m_name))
        + QStringLiteral("canComment=%1; ").arg(text(m_canComment))
        + QStringLiteral("canCreateSharableLink=%1; ").arg(text(m_canCreateSharableLink))
        + QStringLiteral("canEditMetadata=%1; ").arg(text(m_canEditMetadata))
        + QStringLiteral("canSendDirectFileDelivery=%1; ").arg(text(m_canSendDirectFileDelivery))
        + QStringLiteral("canSendItemMail=%1; ").arg(text(m_canSendItemMail))
        + QStringLiteral("canViewOnWeb=%1; ").arg(text(m_canViewOnWeb)) + QStringLiteral("}>");
}

MCSFinderSyncSettings MCSFinderSyncSettings::forUser(const MCSUser &user, const std::optional<MCSEnterprise> &enterprise)
{
    MCSFinderSyncSettings settings;
    // The role is a plain text here, so a user without one is stored as "unknown".
    settings.loginUserRole = user.role().value_or(QStringLiteral("unknown"));
    settings.loginUserVolumes = MCSFinderSyncVolume::summariesForUser(user, enterprise);
    // Only the presence of the value is kept, not its content.
    settings.vortaUser = user.vortaUser().has_value();
    settings.enableShareLink = createShareLinkSetting(enterprise);
    // Without an enterprise the block storage type is assumed, so the field is filled in either
    // case.
    settings.storageType = enterprise ? enterprise->storageType() : MCSStorageTypeBlock;
    return settings;
}

QJsonObject MCSFinderSyncSettings::toJson() const
{
    return QJsonObject{
        {QStringLiteral("loginUserRole"), loginUserRole},
        {QStringLiteral("loginUserVolumes"), MCSFinderSyncVolume::toJsonArray(loginUserVolumes)},
        {QStringLiteral("vortaUser"), vortaUser},
        {QStringLiteral("enableShareLink"), enableShareLink},
        {QStringLiteral("storageType"), storageType},
    };
}

MCSFinderSyncSettings MCSFinderSyncSettings::fromJson(const QJsonValue &json)
{
    MCSFinderSyncSettings settings;
    const JSONDictionary reader(json);
    if (!reader.isPresent())
        return settings;
    // The role and the storage type are replaced only when the JSON holds a text for them;
    // otherwise the defaults of a new settings object stay in place.
    if (const auto role = reader.string("loginUserRole"))
        settings.loginUserRole = *role;
    // The raw value is passed on unchecked because fromJsonArray answers an empty list when it
    // gets no array.
    settings.loginUserVolumes = MCSFinderSyncVolume::fromJsonArray(reader.value("loginUserVolumes"));
    settings.vortaUser = reader.boolean("vortaUser");
    settings.enableShareLink = reader.boolean("enableShareLink");
    if (const auto storageType = reader.string("storageType"))
        settings.storageType = *storageType;
    return settings;
}
