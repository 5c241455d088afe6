#include "browsing/project/VolumeUserRole.h"

#include "support/localization/L10n.h"

namespace ferrow {

std::optional<VolumeUserRole> volumeUserRoleFromRawValue(qint64 rawValue)
{
    if ((rawValue >= 0 && rawValue <= 5) || rawValue == -1)
        return VolumeUserRole(rawValue);
    return std::nullopt;
}

QString sectionTitle(VolumeUserRole role)
{
    switch (role) {
    case VolumeUserRole::owner:
        return L10n::volumeUserRoleOwner();
    case VolumeUserRole::manager:
        return L10n::volumeUserRoleManager();
    case VolumeUserRole::editor:
        return L10n::volumeUserRoleEditor();
    case VolumeUserRole::viewer:
        return L10n::volumeUserRoleViewer();
    case VolumeUserRole::previewer:
        return L10n::volumeUserRolePreviewer();
    case VolumeUserRole::uploader:
        return L10n::volumeUserRoleUploader();
    case VolumeUserRole::unknown:
        break;
    }
    return L10n::volumeUserRoleUnknown();
}

const std::array<VolumeUserRole, 6> &volumeUserRoleSectionOrder()
{
    static const std::array<VolumeUserRole, 6> order{VolumeUserRole::owner,  VolumeUserRole::manager,
                                                     VolumeUserRole::editor, VolumeUserRole::viewer,
                                                     VolumeUserRole::uploader, VolumeUserRole::previewer};
    return order;
}

} // namespace ferrow
