#pragma once

#include "DeviceSecret.h"

#include "core/Clock.h"
#include "core/Error.h"
#include "core/Keychain.h"
#include "core/PrivateStateFile.h"

#include <QByteArray>
#include <QJsonValue>
#include <QMetaObject>
#include <QString>

#include <chrono>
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
// Both programs may run at once, each with the list it read at launch. So that neither wipes
// out what the other wrote meanwhile, the store remembers the changes it made (records added,
// records replaced or removed by login and host, everything removed) and save() applies them
// to the item as it is at that moment, not to the list read at launch. An item that cannot be
// read is left alone unless there is a change to write.
//
// A record the keychain refused (no collection, a locked keyring) is not lost: it stays in
// memory as unstored(), and the store writes it by itself, every retryInterval, until the
// keychain takes it (those tries never ask a locked keyring to unlock); then it posts
// didStoreNotification. Whoever shows a sign-in screen asks unstored() first, and
// saveWaiting() at its own moments (a window activated, the program quitting), so that no road moves on with a secret the next start will not find.
//
// Such a record is the user's only copy of the device secret the service issued, so it also
// waits on disk, in the waiting file (waitingFilePath(): "$XDG_STATE_HOME/ferrow/
// device-secrets-waiting.json", folder 0700, file 0600, the same stored form as the item), from
// the moment the keychain refuses it until the keychain holds it; then it is removed from that
// file, and the file with its last record. Both programs keep theirs in the same file, and
// restore() takes what waits there as this run's own unsaved changes: a program quit, ended or
// cut off while a secret waited finds it at its next start, without registering again.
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
    // Posted on the default notification centre, with the store as object, when a save has
    // written what was waiting for the keychain.
    static const QString didStoreNotification;
    // How often a write the keychain refused is tried again.
    static constexpr std::chrono::milliseconds retryInterval{std::chrono::seconds(10)};

    // The process's store, empty until restore().
    static DeviceSecretRepogitory &shared();

    // A store without a waiting file keeps refused records in memory only.
    explicit DeviceSecretRepogitory(std::shared_ptr<PrivateStateFile> waitingFile = nullptr);
    ~DeviceSecretRepogitory();
    DeviceSecretRepogitory(const DeviceSecretRepogitory &) = delete;
    DeviceSecretRepogitory &operator=(const DeviceSecretRepogitory &) = delete;

    // Where the process's store keeps the records the keychain refused.
    static QString waitingFilePath();
    static std::shared_ptr<PrivateStateFile> defaultWaitingFile();

    // The records in insertion order.
    const std::vector<Record> &array() const { return m_array; }

    // The first record of the host whose login, or whose e-mail address, is the key's login.
    // Exact, case-sensitive comparison; memory only.
    Record find(const DeviceSecretKey &by) const;
    // Appends the record unless that very record is already held. Memory only until save().
    void add(const Record &secret);
    // Replaces the first record find() gives for the record's login and host, appends the
    // record and saves. A failed save leaves the new list in memory (a later save() tries
    // again) and answers the keychain's error.
    std::optional<Error> update(const Record &secret);
    // Applies this run's unsaved changes to the keychain item as it is now and writes the
    // result, which also becomes the list in memory. Without changes an unreadable item stays
    // as it is; a missing one is written as an empty list. The keychain's error when the item
    // cannot be read or written (nothing is written then).
    std::optional<Error> save();
    // Replaces the list with the keychain item's (and this run's unsaved changes) when that holds
    // a valid list; otherwise logs and keeps the list as it is. What waits in the waiting file
    // joins the list as this run's unsaved changes (each replacing the record of its login and
    // host), whatever the keychain answered, and is saved at once where the keychain is open,
    // else by the retries.
    void restore();
    // Removes the record find() gives for the three values. Memory only until save().
    void remove(const QString &byLogin, const std::optional<QString> &enterprise, const QString &host);
    // Stores the registration the service answered (a KVTUserDevice record) as the device secret
    // of the login on the host, replacing the one it had, and saves. The decoding or keychain
    // error when either fails.
    std::optional<Error> storeRegistration(const QJsonValue &answer, const QString &host, const QString &login,
                                           const std::optional<QString> &email);
    // The record find() gives for the key when this run added it and it has not reached the
    // keychain yet (a device secret the service issued, waiting for the keychain); none otherwise.
    Record unstored(const DeviceSecretKey &by) const;
    // Whether a save was refused and changes still wait for the keychain (the retries run).
    bool isWaitingForKeychain() const { return m_retry != nullptr; }
    // Whether the records waiting for the keychain could be kept in the waiting file at the last
    // refusal; when not (no waiting file, a folder that is not the user's, a full disk), they wait
    // in memory only and a quit loses them.
    bool isWaitingOnDisk() const { return m_waitingOnDisk; }
    // Saves when changes wait for the keychain; nothing otherwise. The keychain's error when it
    // refuses again.
    std::optional<Error> saveWaiting();
    // Forgets every record, in memory and in the keychain (the item is deleted), and the waiting
    // file once the keychain's are gone. When the keychain refuses, the next save() deletes them
    // again. Failures are logged only.
    void removeAll();

    // The stored form of a list, and back. unarchive() refuses the whole list (none) when the
    // data is no JSON array or any element is no complete record.
    static QByteArray archive(const std::vector<Record> &secrets);
    static std::optional<std::vector<Record>> unarchive(const QByteArray &data);

    // The records' descriptions, one per line, for logs.
    static QString describe(const std::vector<Record> &secrets);

private:
    // One change of this run, to be applied again to the item as save() finds it.
    struct Change
    {
        enum class Kind { add, remove, removeAll };
        Kind kind;
        Record secret;      // add
        QString login;      // remove
        QString host;       // remove
    };

    static void apply(const Change &change, std::vector<Record> &list);
    static Record findIn(const std::vector<Record> &list, const DeviceSecretKey &by);

    // save() without its bookkeeping: the write itself.
    std::optional<Error> write();
    // A save was refused: try again every retryInterval; a save that goes through stops it.
    void retryLater();
    std::optional<Error> saved(std::optional<Error> error);
    // The records this run added that the keychain does not hold yet.
    std::vector<Record> waitingRecords() const;
    // Writes them to the waiting file, beside what another program keeps there.
    void keepWaiting();
    // Removes from the waiting file what the keychain now holds (`stored`) and what the changes
    // `written` to it replaced or removed.
    void forgetWaiting(const std::vector<Record> &stored, const std::vector<Change> &written);
    // Takes what waits in the waiting file as this run's changes; true when any was new.
    bool takeWaiting();
    // restore() with the keychain's answer.
    void restoreFrom(KeychainStatus status, const std::optional<KeychainItem> &item);

    std::shared_ptr<PrivateStateFile> m_waitingFile;
    bool m_waitingOnDisk = false;
    std::vector<Record> m_array;
    std::vector<Change> m_changes;
    std::unique_ptr<Timer> m_retry;
    // The retries end with the application object, whose thread their timer needs.
    QMetaObject::Connection m_applicationEnd;
};

} // namespace ferrow
