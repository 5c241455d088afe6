#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace kvt {
class KVTOAuthCredential;
}

namespace ferrow {

// Hands the signed-in user over to the separate sync application without asking for the
// password again: one file "maigration.bin" in the application group's container, a JSON
// object with exactly the keys "credential", "domain", "account", "password" and
// "deviceSecrets" (null when absent). The sync application reads it; this program only writes
// and deletes it. The file holds the password and tokens: it is written atomically with mode
// 0600 in the owner-only container, and deleted at logout.
class AppDataMigrator
{
public:
    static const QString GroupIdentifier; // "group.com.brindlecove.ferrow.macos"
    static const QString FileName;        // "maigration.bin"

    // Writes the current sign-in (SDK credential, "LastHostname", the stored user, the device
    // secrets), replacing an earlier file. Failures are logged only; no container, silence.
    static void save();
    // Deletes the file; a missing file is logged as a failure.
    static void remove();

    // The file's path, or empty when the container cannot be had.
    static QString filePath();

    // The document save() writes, from explicit values. `deviceSecrets` holds each record's
    // stored form ("digest", "host", "login", "email" when present).
    static QJsonObject document(const std::optional<kvt::KVTOAuthCredential> &credential,
                                const std::optional<QString> &domain, const std::optional<QString> &account,
                                const std::optional<QString> &password, const std::optional<QJsonArray> &deviceSecrets);
};

} // namespace ferrow
