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

    static const QString sharedService;           // "com.brindlecove.FerrowOSX"
    static const QString sharedAccessGroupSuffix; // "com.brindlecove.ferrow.macos.keychain.shared"

    // The prefix of the shared access group (the team identifier and a dot), as the build
    // configures it (FERROW_APP_IDENTIFIER_PREFIX); the shell may set it at start.
    static std::optional<QString> appIdentifierPrefix();
    static void setAppIdentifierPrefix(const std::optional<QString> &prefix);

    // Failures are logged only; a failure of the first removal does not stop the second.
    static void deleteAll();
};

} // namespace ferrow::authenticate
