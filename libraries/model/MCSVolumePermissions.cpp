/*
 * Holds permission flags in one bool array and moves them between the service's snake_case JSON, a
 * camelCase archive and a readable description. The JSON constructor, toArchive, fromArchive and
 * description walk the array and the Keys table by the same index, so the table and the Flag enum
 * have to share one order. The decisions build on one another: canCreateSharableLink starts from
 * canSendItemMail, which starts from the share flag. Their overloads without arguments take the
 * user and enterprise from the shared users manager and pass them on.
 */
#include "model/MCSVolumePermissions.h"

#include "model/JSONDictionary.h"
#include "model/MCSEnterprise.h"
#include "model/MCSObject.h"
#include "model/MCSUser.h"
#include "model/MCSUsersManager.h"

namespace {

// The two spellings of one flag. They are not interchangeable: the JSON constructor looks for
// "can_copy", while an archive holds "canCopy".
struct FlagKeys
{
    const char *jsonKey;
    const char *archiveKey;
};

// Indexed by Flag, so a row's position ties its names to a flag: row 1 belongs to CanCopy because
// CanCopy is 1. A new flag needs its row at the same position as in the enum. The fixed array size
// does not catch a forgotten row; it would leave null key pointers at the end.
constexpr FlagKeys Keys[MCSVolumePermissions::FlagCount] = {
    {"can_comment", "canComment"},
    {"can_copy", "canCopy"},
    {"can_delete", "canDelete"},
    {"can_delete_volume", "canDeleteVolume"},
    {"can_download", "canDownload"},
    {"can_edit_contents", "canEditContents"},
    {"can_edit_metadata", "canEditMetadata"},
    {"can_invite", "canInvite"},
    {"can_move", "canMove"},
    {"can_preview", "canPreview"},
    {"can_rename", "canRename"},
    {"can_rename_volume", "canRenameVolume"},
    {"can_send_item_box", "canSendItemBox"},
    {"can_share", "canShare"},
    {"can_upload", "canUpload"},
};

} // namespace

MCSVolumePermissions::MCSVolumePermissions(const QJsonValue &dictionary)
{
    const JSONDictionary reader(dictionary);
    for (int i = 0; i < FlagCount; ++i)
        m_flags[i] = reader.boolean(Keys[i].jsonKey);
}

MCSVolumePermissions MCSVolumePermissions::myFolder()
{
    // Built as a service dictionary and read by the JSON constructor, so these names must match
    // the jsonKey spellings in Keys.
    QJsonObject dictionary;
    for (const char *key : {"can_comment", "can_copy", "can_delete", "can_download", "can_edit_metadata", "can_move",
                            "can_preview", "can_rename", "can_upload", "can_share"})
        dictionary.insert(QLatin1StringView(key), true);
    return MCSVolumePermissions(dictionary);
}

bool MCSVolumePermissions::canSendItemMail() const
{
    // One snapshot supplies both values, so user and enterprise are not read from the manager at
    // two different times.
    const auto state = MCSUsersManager::sharedManager()->snapshot();
    return canSendItemMail(state.me, state.currentEnterprise);
}

bool MCSVolumePermissions::canSendItemMail(const std::optional<MCSUser> &me,
                                           const std::optional<MCSEnterprise> &enterprise) const
{
    if (!canShare())
        return false;
    // canShare() is true from here on, so a missing user, enterprise or settings allows the mail:
    // a ban can be found only when all three are there.
    if (!me || !enterprise || !enterprise->settings())
        return canShare();
    const auto &visitor = enterprise->settings()->visitor();
    if ((me->isVisitor() || me->isPartner()) && visitor && visitor->banItemMail)
        return false;
    return canShare();
}

bool MCSVolumePermissions::canCreateSharableLink() const
{
    const auto state = MCSUsersManager::sharedManager()->snapshot();
    return canCreateSharableLink(state.me, state.currentEnterprise);
}

bool MCSVolumePermissions::canCreateSharableLink(const std::optional<MCSUser> &me,
                                                 const std::optional<MCSEnterprise> &enterprise) const
{
    // Missing enterprise data refuses here, the reverse of canSendItemMail: with the share flag
    // set and no enterprise, mail is allowed but a link is not.
    if (!canSendItemMail(me, enterprise) || !enterprise || !enterprise->settings())
        return false;
    const auto &shareLink = enterprise->settings()->shareLink();
    return shareLink && shareLink->createShareLink;
}

VolumePermissions MCSVolumePermissions::volumePermissions() const
{
    // Copied by member name and not through Keys, so a flag added to the enum has to be added here
    // by hand as well.
    VolumePermissions value;
    value.canComment = canComment();
    value.canCopy = canCopy();
    value.canDelete = canDelete();
    value.canDeleteVolume = canDeleteVolume();
    value.canDownload = canDownload();
    value.canEditContents = canEditContents();
    value.canEditMetadata = canEditMetadata();
    value.canInvite = canInvite();
    value.canMove = canMove();
    value.canPreview = canPreview();
    value.canRename = canRename();
    value.canRenameVolume = canRenameVolume();
    value.canSendItemBox = canSendItemBox();
    value.canShare = canShare();
    value.canUpload = canUpload();
    return value;
}

QJsonObject MCSVolumePermissions::toArchive() const
{
    QJsonObject archive{{QStringLiteral("$class"), QStringLiteral("MCSVolumePermissions")}};
    // False flags are written too, so the archive has an entry for each flag beside "$class",
    // which fromArchive does not read.
    for (int i = 0; i < FlagCount; ++i)
        archive.insert(QLatin1StringView(Keys[i].archiveKey), m_flags[i]);
    return archive;
}

MCSVolumePermissions MCSVolumePermissions::fromArchive(const QJsonValue &archive)
{
    MCSVolumePermissions permissions;
    const JSONDictionary reader(archive);
    for (int i = 0; i < FlagCount; ++i)
        permissions.m_flags[i] = reader.boolean(Keys[i].archiveKey);
    return permissions;
}

QString MCSVolumePermissions::description() const
{
    QString result = MCSObject::descriptionHead("MCSVolumePermissions", this);
    for (int i = 0; i < FlagCount; ++i)
        result += QStringLiteral("%1=%2; ").arg(QLatin1StringView(Keys[i].archiveKey), MCSObject::text(m_flags[i]));
    return result + QStringLiteral("}>");
}
