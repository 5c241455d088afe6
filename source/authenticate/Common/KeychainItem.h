#pragma once

#include <QString>

#include <optional>

namespace ferrow::authenticate {

// The keychain clean-up of a logout. In its own namespace: ferrow::KeychainItem is the
// platform keychain's item record.
//
// Removes every remembered password (service "Ferrow") and, when the application-identifier
// prefix is known, every item of service "com.brindlecove.FerrowOSX" in the access group shared
// with the sync application. The device secrets and the SDK's credential items stay: they have
// owners of their own.
class KeychainItem
{
public:
    KeychainItem() = delete;

    static const QString sharedService; // "com.brindlecove.FerrowOSX"

    // The prefix of the shared access group (the team identifier and a dot): the platform
    // keychain's one setting, shared with the SDK's credential copy. None when it is empty.
    static std::optional<QString> appIdentifierPrefix();

    // Failures are logged only; a failure of the first removal does not stop the second.
    static void deleteAll();
};

} // namespace ferrow::authenticate
