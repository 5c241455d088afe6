#pragma once

#include "DeviceSecret.h"

#include "core/Error.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace ferrow {

// What a device-secret lookup is made of. The enterprise takes no part in the match; callers
// still pass what they know of it.
struct DeviceSecretKey
{
    QString login;
    std::optional<QString> enterprise;
    QString host;
};

// The device registrations of this user account on this machine, for every host and user,
// held in memory and written all together to one keychain item (service "Ferrow Device
// Restriction", account "DeviceSecret", no access group). FerrowOSX and FerrowAuthenticator
// read and write that same item, so archive() and unarchive() are the one serialiser of its
// contents: a strict JSON array of DeviceSecret objects.
//
// Used from the main thread only. Records are compared by identity.
//
// Shared with FerrowAuthenticator: keep this file free of anything but QtCore and platform/core.
class DeviceSecretRepogitory
{
public:
    using Record = std::shared_ptr<const DeviceSecret>;

    static const QString serviceName; // "Ferrow Device Restriction"
    static const QString key;         // "DeviceSecret"

    // The process's store, empty until restore().
    static DeviceSecretRepogitory &shared();

    DeviceSecretRepogitory() = default;
    DeviceSecretRepogitory(const DeviceSecretRepogitory &) = delete;
    DeviceSecretRepogitory &operator=(const DeviceSecretRepogitory &) = delete;

    // The records in insertion order.
    const std::vector<Record> &array() const { return m_array; }

    // The first record of the host whose login, or whose e-mail address, is the key's login.
    // Exact, case-sensitive comparison; memory only.
    Record find(const DeviceSecretKey &by) const;
    // Appends the record unless that very record is already held. Memory only.
    void add(const Record &secret);
    // Replaces the first record find() gives for the record's login and host, appends the
    // record and saves. A failed save leaves the new list in memory and answers the keychain's
    // error.
    std::optional<Error> update(const Record &secret);
    // Writes the whole list to the keychain item; the keychain's error when it cannot.
    std::optional<Error> save();
    // Replaces the list with the keychain item's when that holds a valid list; otherwise logs
    // and keeps the list as it is.
    void restore();
    // Removes the record find() gives for the three values. Memory only.
    void remove(const QString &byLogin, const std::optional<QString> &enterprise, const QString &host);

    // The stored form of a list, and back. unarchive() refuses the whole list (none) when the
    // data is no JSON array or any element is no complete record.
    static QByteArray archive(const std::vector<Record> &secrets);
    static std::optional<std::vector<Record>> unarchive(const QByteArray &data);

    // The records' descriptions, one per line, for logs.
    static QString describe(const std::vector<Record> &secrets);

private:
    std::vector<Record> m_array;
};

} // namespace ferrow
