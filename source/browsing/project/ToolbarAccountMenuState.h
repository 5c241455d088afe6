#pragma once

#include "model/MCSEnterprise.h"
#include "model/MCSUser.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace ferrow {

// What the account menu of the projects window shows when it opens: the team's account and
// name, who is signed in and on which host, and whether the unmount and sign-out items show.
// Worked out afresh at every opening from the signed-in user, the enterprise and the mounted
// service volumes.
struct ToolbarAccountMenuState
{
    QString teamAccount;
    QString teamName;
    QString loginName;
    QString host;
    // Set only when signed in: the login and host items, their separator and sign-out show.
    // Without a user or an enterprise the items keep the visibility they had.
    std::optional<bool> signedInItemsVisible;
    // Set only when signed in: the unmount item and its separator, shown with mounted volumes.
    std::optional<bool> unmountVisible;

    static ToolbarAccountMenuState make(const std::optional<MCSUser> &me, const std::optional<MCSEnterprise> &enterprise,
                                        const QStringList &connectedVolumePaths);
};

} // namespace ferrow
