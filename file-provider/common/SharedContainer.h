#pragma once

#include "common/Records.h"

#include <QString>

#include <optional>

namespace ferrow {
class UserDefaults;
}

namespace ferrow::common {

// What the sync application and the provider share: the application group, its defaults suite
// and the signed-in user kept there, the names of the notifications between the suite's
// programs, and the log export's file name.
class SharedContainer
{
public:
    SharedContainer() = delete;

    static const QString appGroupIdentifier; // "group.com.brindlecove.ferrow.macos"
    static const QString currentUserKey;     // "currentUser": the user's record as JSON bytes
    static const QString exportLogFilename;  // "FerrowFileProvider.log"

    // The defaults suite of the group; nullptr only when it cannot be opened.
    static UserDefaults *sharedContainer();

    // The signed-in user the sync application recorded; none when there is none (or it is not
    // a user record).
    static std::optional<KVTUser> currentUser();
    static void setCurrentUser(const std::optional<KVTUser> &user);
};

// Distributed notifications the provider observes. The first two are posted by the main
// program and its SDK; the last by whatever watches the provider's errors.
struct CommonNotifications
{
    static const QString FerrowClassicDidUpdateCredential; // "com.brindlecove.ferrow.macos.classic.did.update.credential"
    static const QString FerrowClassicWillUpdateSoftware;  // "com.brindlecove.ferrow.macos.classic.will.update.software"
    static const QString FerrowExceededErrorLimit;         // "com.brindlecove.ferrow.macos.fileprovider.exceeded.error.limit"
};

} // namespace ferrow::common
