#pragma once

#include <QString>

#include <array>
#include <optional>

namespace ferrow {

// A member's role in a project, by the service's role number.
enum class VolumeUserRole {
    owner = 0,
    manager = 1,
    editor = 2,
    viewer = 3,
    previewer = 4,
    uploader = 5,
    unknown = -1,
};

// The role of a role number; none for numbers the service does not use.
std::optional<VolumeUserRole> volumeUserRoleFromRawValue(qint64 rawValue);
// The localized title of the role's section in the member list.
QString sectionTitle(VolumeUserRole role);
// The member list's sections, in order: owner, manager, editor, viewer, uploader, previewer.
// Members of an unknown role are listed in no section.
const std::array<VolumeUserRole, 6> &volumeUserRoleSectionOrder();

} // namespace ferrow
