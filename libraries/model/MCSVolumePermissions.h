#pragma once

#include "model/VolumePermissions.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

class MCSEnterprise;
class MCSUser;

// The signed-in user's fifteen permission flags on one volume ("my_permissions"), and the
// decisions that also consult the enterprise's settings.
class MCSVolumePermissions
{
public:
    enum Flag {
        CanComment,
        CanCopy,
        CanDelete,
        CanDeleteVolume,
        CanDownload,
        CanEditContents,
        CanEditMetadata,
        CanInvite,
        CanMove,
        CanPreview,
        CanRename,
        CanRenameVolume,
        CanSendItemBox,
        CanShare,
        CanUpload,
        FlagCount
    };

    // Every flag false.
    MCSVolumePermissions() = default;
    explicit MCSVolumePermissions(const QJsonValue &dictionary);

    // The fixed permissions of the user's home folder.
    static MCSVolumePermissions myFolder();

    bool flag(Flag flag) const { return m_flags[flag]; }
    bool canComment() const { return m_flags[CanComment]; }
    bool canCopy() const { return m_flags[CanCopy]; }
    bool canDelete() const { return m_flags[CanDelete]; }
    bool canDeleteVolume() const { return m_flags[CanDeleteVolume]; }
    bool canDownload() const { return m_flags[CanDownload]; }
    bool canEditContents() const { return m_flags[CanEditContents]; }
    bool canEditMetadata() const { return m_flags[CanEditMetadata]; }
    bool canInvite() const { return m_flags[CanInvite]; }
    bool canMove() const { return m_flags[CanMove]; }
    bool canPreview() const { return m_flags[CanPreview]; }
    bool canRename() const { return m_flags[CanRename]; }
    bool canRenameVolume() const { return m_flags[CanRenameVolume]; }
    bool canSendItemBox() const { return m_flags[CanSendItemBox]; }
    bool canShare() const { return m_flags[CanShare]; }
    bool canUpload() const { return m_flags[CanUpload]; }

    // May the signed-in user send item mail from this volume: needs the share permission, and a
    // visitor or partner is refused when the enterprise's visitor settings ban item mail. The
    // overload without arguments reads the shared users manager.
    bool canSendItemMail() const;
    bool canSendItemMail(const std::optional<MCSUser> &me, const std::optional<MCSEnterprise> &enterprise) const;
    // canSendItemMail, and the enterprise's share-link settings allow creating links.
    bool canCreateSharableLink() const;
    bool canCreateSharableLink(const std::optional<MCSUser> &me,
                               const std::optional<MCSEnterprise> &enterprise) const;

    VolumePermissions volumePermissions() const;

    QJsonObject toArchive() const;
    static MCSVolumePermissions fromArchive(const QJsonValue &archive);

    QString description() const;

    friend bool operator==(const MCSVolumePermissions &, const MCSVolumePermissions &) = default;

private:
    bool m_flags[FlagCount] = {};
};
