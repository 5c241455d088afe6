/*
 * Keeps a list of device registrations in memory and in step with a single keychain item. Edits
 * change the list at once and are also noted as changes; a save reads the item afresh, replays the
 * changes on it and writes the result, so that records written there meanwhile survive. When the
 * keychain refuses, a repeating timer tries again and added records are kept in a waiting file. At
 * start, restore() loads the item first and then takes up what the file holds, noting it as
 * changes for the next save.
 */
#include "DeviceSecretRepogitory.h"

#include "KVTUserDevice.h"

#include "core/Keychain.h"
#include "core/Log.h"
#include "core/NotificationCenter.h"
#include "core/Paths.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

FERROW_LOG_TAG("DeviceSecretRepogitory");

namespace ferrow {

// Service name and key together address the keychain item; with either changed, a list stored
// earlier is no longer found.
const QString DeviceSecretRepogitory::serviceName = QStringLiteral("Ferrow Device Restriction");
const QString DeviceSecretRepogitory::key = QStringLiteral("DeviceSecret");
const QString DeviceSecretRepogitory::didStoreNotification =
    QStringLiteral("com.brindlecove.Ferrow.DeviceSecretRepogitory.didStore");

namespace {

// Records read from the keychain or the waiting file are new objects, so comparing pointers would
// never find them equal to those already held.
bool sameFields(const DeviceSecret &one, const DeviceSecret &other)
{
    return one.digest() == other.digest() && one.email() == other.email() && one.host() == other.host()
        && one.login() == other.login();
}

bool holds(const std::vector<DeviceSecretRepogitory::Record> &list, const DeviceSecret &secret)
{
    return std::any_of(list.begin(), list.end(),
                       [&secret](const DeviceSecretRepogitory::Record &held) { return sameFields(*held, secret); });
}

const QString WaitingFolderName = QStringLiteral("ferrow");
const QString WaitingFileName = QStringLiteral("device-secrets-waiting.json");

} // namespace

DeviceSecretRepogitory::DeviceSecretRepogitory(std::shared_ptr<PrivateStateFile> waitingFile)
    : m_waitingFile(std::move(waitingFile))
{
}

// The connected lambda captures this, so it must not run once the repository is gone.
DeviceSecretRepogitory::~DeviceSecretRepogitory()
{
    QObject::disconnect(m_applicationEnd);
}

DeviceSecretRepogitory &DeviceSecretRepogitory::shared()
{
    static DeviceSecretRepogitory repository(defaultWaitingFile());
    return repository;
}

QString DeviceSecretRepogitory::waitingFilePath()
{
    return Paths::stateHome() + QLatin1Char('/') + WaitingFolderName + QLatin1Char('/') + WaitingFileName;
}

std::shared_ptr<PrivateStateFile> DeviceSecretRepogitory::defaultWaitingFile()
{
    // Folder and name are passed separately here but must give the same path as waitingFilePath().
    return std::make_shared<PrivateStateFile>(Paths::stateHome() + QLatin1Char('/') + WaitingFolderName, WaitingFileName);
}

// The host must match exactly, while the login may match either the record's login or its email: a
// record with login "ann" and email "ann@host" is found by both. The first match in list order
// wins, and null means none.
DeviceSecretRepogitory::Record DeviceSecretRepogitory::findIn(const std::vector<Record> &list, const DeviceSecretKey &by)
{
    const auto match = std::find_if(list.begin(), list.end(), [&by](const Record &secret) {
        return secret->host() == by.host && (secret->login() == by.login || secret->email() == by.login);
    });
    return match == list.end() ? nullptr : *match;
}

DeviceSecretRepogitory::Record DeviceSecretRepogitory::find(const DeviceSecretKey &by) const
{
    TLOG_INFO(QStringLiteral("find"));
    return findIn(m_array, by);
}

// Performs one change on whichever list is given: m_array when the edit is made, and the freshly
// read list when write() replays it. An add compares pointers, not fields, and a remove takes out
// at most one record, the first that findIn() returns.
void DeviceSecretRepogitory::apply(const Change &change, std::vector<Record> &list)
{
    switch (change.kind) {
    case Change::Kind::add:
        if (std::find(list.begin(), list.end(), change.secret) == list.end())
            list.push_back(change.secret);
        break;
    case Change::Kind::remove:
        if (const Record found = findIn(list, DeviceSecretKey{change.login, std::nullopt, change.host}))
            list.erase(std::find(list.begin(), list.end(), found));
        break;
    case Change::Kind::removeAll:
        list.clear();
        break;
    }
}

// Changes memory only; a save() has to follow for the record to reach the keychain. A null record,
// or one already held, leaves no change behind.
void DeviceSecretRepogitory::add(const Record &secret)
{
    if (!secret || std::find(m_array.begin(), m_array.end(), secret) != m_array.end())
        return;
    const Change change{Change::Kind::add, secret, {}, {}};
    apply(change, m_array);
    m_changes.push_back(change);
}

std::optional<Error> DeviceSecretRepogitory::update(const Record &secret)
{
    TLOG_INFO(QStringLiteral("update"));
    if (!secret)
        return std::nullopt;
    // The removal must come first: replayed in this order, the changes drop the older record for
    // this login and host from the stored item and then append the new one. The other way round,
    // the removal could take out the record just added.
    remove(secret->login(), std::nullopt, secret->host());
    add(secret);
    return save();
}

std::optional<Error> DeviceSecretRepogitory::save()
{
    TLOG_INFO(QStringLiteral("save"));
    return saved(write());
}

std::optional<Error> DeviceSecretRepogitory::saveWaiting()
{
    if (!isWaitingForKeychain())
        return std::nullopt;
    return save();
}

// Follows up the outcome of a write and passes its error through. With changes still pending, a
// failure starts the retry timer and writes the waiting file; with none, it is only returned.
std::optional<Error> DeviceSecretRepogitory::saved(std::optional<Error> error)
{
    if (error) {
        // What this run changed must reach the keychain, or the next start does not know it.
        if (!m_changes.empty()) {
            retryLater();
            keepWaiting();
        }
        return error;
    }
    // A retry handle exists only after an earlier failure, so an ordinary successful save posts no
    // notification.
    if (!m_retry)
        return std::nullopt;
    // The callback of the retry may be the caller: the handle allows that.
    m_retry.reset();
    TLOG_INFO(QStringLiteral("the device secrets waiting for the keychain are stored"));
    // Posted after the handle is reset, so an observer that saves again takes the early return
    // above and does not set off another notification.
    NotificationCenter::defaultCenter().post(didStoreNotification, this);
    return std::nullopt;
}

void DeviceSecretRepogitory::retryLater()
{
    // A running timer is kept, so a failed retry neither restarts the interval nor repeats the log
    // line below.
    if (m_retry && m_retry->isActive())
        return;
    TLOG_ERROR(QStringLiteral("the keychain refused the device secrets: trying again every %1 s")
                   .arg(std::chrono::duration_cast<std::chrono::seconds>(retryInterval).count()));
    // The retries are the program's own doing: a locked keyring is not asked to unlock for them,
    // which would put its dialog up every interval and hold this thread until it is answered.
    m_retry = Clock::shared()->repeating(retryInterval, [this] {
        Keychain::WithoutPrompt quiet;
        save();
    });
    // The shared() repository is a static and can outlive the application object, so the timer is
    // dropped when that is destroyed. Without an application yet, the connection is tried again
    // the next time a timer is started.
    if (!m_applicationEnd) {
        if (QCoreApplication *application = QCoreApplication::instance())
            m_applicationEnd = QObject::connect(application, &QObject::destroyed, [this] { m_retry.reset(); });
    }
}

// Merges this run's changes into the stored item. Say m_array is [A, B] with B added in this run,
// and another program has since stored [A, C]: replaying the changes gives [A, C, B], which is
// written and becomes m_array. Writing m_array itself would have lost C.
std::optional<Error> DeviceSecretRepogitory::write()
{
    KeychainStatus status = KeychainStatus::Success;
    const auto item = Keychain::shared().find(serviceName, key, {}, &status);
    std::vector<Record> list;
    if (status == KeychainStatus::Success && item) {
        if (auto stored = unarchive(item->data)) {
            list = std::move(*stored);
            for (const Change &change : m_changes)
                apply(change, list);
        } else if (m_changes.empty()) {
            // Whatever it holds, nobody can use it; but it is not ours to throw away.
            TLOG_ERROR(QStringLiteral("failed to unarchive a object. The item is left as it is."));
            return std::nullopt;
        } else {
            // Nothing can be merged into an unreadable item, so once this run has changes of its
            // own the item is replaced by the whole list in memory.
            list = m_array;
        }
    } else if (status == KeychainStatus::ItemNotFound || status == KeychainStatus::Success) {
        // With no item, the changes are replayed on an empty list, not on m_array. If m_array is
        // [A, B] and only B was added in this run, [B] is written, and A, whose item has vanished,
        // is not brought back.
        for (const Change &change : m_changes)
            apply(change, list);
    } else {
        // Any other status says nothing about what the item holds, so writing now could overwrite
        // records unseen. The changes stay noted for the next attempt.
        return Keychain::errorForStatus(status);
    }

    KeychainItem written;
    written.service = serviceName;
    written.account = key;
    written.data = archive(list);
    status = Keychain::shared().save(written);
    if (status != KeychainStatus::Success)
        return Keychain::errorForStatus(status);
    // Reached only after a successful write. Each earlier error return leaves m_array and
    // m_changes untouched, so a retry replays the same changes.
    m_array = std::move(list);
    // The log is emptied but its content kept, because forgetWaiting() needs to know which waiting
    // records these changes replaced or removed.
    const std::vector<Change> changes = std::exchange(m_changes, {});
    forgetWaiting(m_array, changes);
    return std::nullopt;
}

std::vector<DeviceSecretRepogitory::Record> DeviceSecretRepogitory::waitingRecords() const
{
    std::vector<Record> records;
    // An added record counts only while m_array still holds it. If A1 is added and then updated to
    // A2 for the same login and host, the log names both but only A2 is returned, so the file does
    // not revive the older one.
    for (const Change &change : m_changes) {
        if (change.kind == Change::Kind::add
            && std::find(m_array.begin(), m_array.end(), change.secret) != m_array.end())
            records.push_back(change.secret);
    }
    return records;
}

void DeviceSecretRepogitory::keepWaiting()
{
    const std::vector<Record> records = waitingRecords();
    // Removals alone put nothing in the file; they are carried by m_changes and end with this run
    // if no save succeeds.
    if (records.empty())
        return;
    // Cleared first, so that each failure below leaves it false.
    m_waitingOnDisk = false;
    if (!m_waitingFile)
        return;
    // The callback can only return bytes, so this flag carries out the fact that the file was left
    // alone and our records are not in it.
    bool unreadable = false;
    const auto error = m_waitingFile->change([&](const std::optional<QByteArray> &bytes) -> std::optional<QByteArray> {
        std::vector<Record> kept;
        if (bytes) {
            auto stored = unarchive(*bytes);
            if (!stored) {
                // Not ours to throw away: it may be the only copy of another registration.
                unreadable = true;
                return bytes;
            }
            kept = std::move(*stored);
        }
        // Ours replace what waits there for the same login and host.
        for (const Record &record : records) {
            // Compares the login strictly, without the match on email that findIn() allows.
            std::erase_if(kept, [&record](const Record &waiting) {
                return waiting->host() == record->host() && waiting->login() == record->login();
            });
            kept.push_back(record);
        }
        return archive(kept);
    });
    if (error || unreadable) {
        TLOG_ERROR(QStringLiteral("the device secrets waiting for the keychain could not be kept in %1: %2")
                       .arg(m_waitingFile->path(), error ? error->localizedDescription() : QStringLiteral("the file is unreadable")));
        return;
    }
    m_waitingOnDisk = true;
    TLOG_INFO(QStringLiteral("%1 device secret(s) wait for the keychain in %2").arg(records.size()).arg(m_waitingFile->path()));
}

// Drops waiting records that no longer need storing. For example, A1 waits for a login and host,
// and the changes just written removed that pair and added A2: A1 is not among the stored records,
// but the removal matches it, so it goes. An add needs no test here, as its record is found
// through the stored list.
void DeviceSecretRepogitory::forgetWaiting(const std::vector<Record> &stored, const std::vector<Change> &written)
{
    if (!m_waitingFile)
        return;
    std::optional<Error> readError;
    if (!m_waitingFile->read(&readError) && !readError)
        return; // nothing waits: nothing to make or lock
    const auto error = m_waitingFile->change([&](const std::optional<QByteArray> &bytes) -> std::optional<QByteArray> {
        if (!bytes)
            return std::nullopt;
        auto waiting = unarchive(*bytes);
        if (!waiting)
            return bytes; // unreadable: left as it is
        // What the keychain holds now goes, and what the changes just written replaced or removed
        // (a record waiting for a login and host the item now holds another one for would
        // otherwise come back at the next start over the newer one); another program's record
        // waits on.
        const auto replaced = [&written](const Record &record) {
            return std::any_of(written.begin(), written.end(), [&record](const Change &change) {
                switch (change.kind) {
                case Change::Kind::removeAll:
                    return true;
                case Change::Kind::remove:
                    return findIn({record}, DeviceSecretKey{change.login, std::nullopt, change.host}) != nullptr;
                case Change::Kind::add:
                    return false;
                }
                return false;
            });
        };
        std::erase_if(*waiting, [&](const Record &record) { return holds(stored, *record) || replaced(record); });
        if (waiting->empty())
            return std::nullopt;
        return archive(*waiting);
    });
    if (error)
        TLOG_ERROR(QStringLiteral("the waiting device secrets could not be removed from %1: %2")
                       .arg(m_waitingFile->path(), error->localizedDescription()));
}

// Moves the file's records into memory as noted changes, so that the next write() carries them to
// the keychain. The file itself is not touched here; forgetWaiting() clears it after a successful
// write. Returns whether anything was new and therefore needs saving.
bool DeviceSecretRepogitory::takeWaiting()
{
    if (!m_waitingFile)
        return false;
    std::optional<Error> error;
    const auto bytes = m_waitingFile->read(&error);
    if (error) {
        TLOG_ERROR(QStringLiteral("the waiting device secrets could not be read: ") + error->localizedDescription());
        return false;
    }
    // No file is the usual case and is not logged.
    if (!bytes)
        return false;
    const auto waiting = unarchive(*bytes);
    if (!waiting) {
        TLOG_ERROR(QStringLiteral("%1 holds no list of device secrets; it is left as it is.").arg(m_waitingFile->path()));
        return false;
    }
    bool taken = false;
    for (const Record &record : *waiting) {
        if (holds(m_array, *record))
            continue;
        // A waiting record takes the place of one loaded from the keychain for the same login and
        // host, and both steps are noted so the stored item gets the same replacement.
        remove(record->login(), std::nullopt, record->host());
        add(record);
        taken = true;
    }
    if (taken)
        TLOG_INFO(QStringLiteral("device secrets waiting for the keychain were found in %1").arg(m_waitingFile->path()));
    return taken;
}

// Finds a record that the keychain has not yet accepted. A successful write() empties m_changes,
// after which this returns null even for a record that is held.
DeviceSecretRepogitory::Record DeviceSecretRepogitory::unstored(const DeviceSecretKey &by) const
{
    const Record found = findIn(m_array, by);
    if (!found)
        return nullptr;
    const bool added = std::any_of(m_changes.begin(), m_changes.end(), [&found](const Change &change) {
        return change.kind == Change::Kind::add && change.secret == found;
    });
    return added ? found : nullptr;
}

void DeviceSecretRepogitory::restore()
{
    TLOG_INFO(QStringLiteral("restore"));
    KeychainStatus status = KeychainStatus::Success;
    const auto item = Keychain::shared().find(serviceName, key, {}, &status);
    // Must run before the waiting file is taken up: takeWaiting() compares with m_array to skip
    // records already stored, and loading afterwards would replace the list it had edited.
    restoreFrom(status, item);
    // Whatever the keychain answered: a secret waiting on disk is this run's to store.
    if (!takeWaiting()) {
        // One the keychain took before a run ended without removing it from there.
        if (status == KeychainStatus::Success)
            forgetWaiting(m_array, {});
        return;
    }
    // After a refusal the keychain is not asked again at once. Its error goes straight to saved(),
    // which starts the retries, since takeWaiting() has just noted changes.
    if (status == KeychainStatus::Success || status == KeychainStatus::ItemNotFound)
        save();
    else
        saved(Keychain::errorForStatus(status));
}

// Loads the list from the keychain's answer. On every failure m_array keeps what it had, so
// records added before the restore are not lost.
void DeviceSecretRepogitory::restoreFrom(KeychainStatus status, const std::optional<KeychainItem> &item)
{
    if (status == KeychainStatus::ItemNotFound) {
        LOG_ERROR(QStringLiteral("[DeviceSecretManager] object not found of %1 in the keychain.").arg(key));
        return;
    }
    if (status != KeychainStatus::Success || !item) {
        TLOG_ERROR(QStringLiteral("failed to restore a credential from keychain. %1")
                      .arg(Keychain::errorForStatus(status).debugDescription()));
        return;
    }
    auto secrets = unarchive(item->data);
    if (!secrets) {
        TLOG_ERROR(QStringLiteral("failed to unarchive a object."));
        return;
    }
    // Edits made before the restore are replayed on the loaded list; otherwise they would vanish
    // from memory while still being noted for the next write.
    for (const Change &change : m_changes)
        apply(change, *secrets);
    m_array = std::move(*secrets);
    TLOG_DEBUG(QStringLiteral("dump: \n%1").arg(describe(m_array)));
}

// Like add(), this changes memory and the log only, and needs a save() to reach the keychain.
void DeviceSecretRepogitory::remove(const QString &byLogin, const std::optional<QString> &enterprise,
                                    const QString &host)
{
    TLOG_INFO(QStringLiteral("remove"));
    Q_UNUSED(enterprise); // never part of the match
    // Noted even when this run holds no such record: the item may hold one written meanwhile.
    const Change change{Change::Kind::remove, nullptr, byLogin, host};
    apply(change, m_array);
    m_changes.push_back(change);
}

std::optional<Error> DeviceSecretRepogitory::storeRegistration(const QJsonValue &answer, const QString &host,
                                                              const QString &login, const std::optional<QString> &email)
{
    const auto decoded = KVTUserDevice::decode(answer);
    if (!decoded)
        return decoded.error();
    const KVTUserDevice &device = *decoded;
    // An error here does not undo the registration: the record stays in m_array and is retried, so
    // find() already returns it.
    if (auto error = update(std::make_shared<const DeviceSecret>(device.digest(), email, host, login)))
        return error;
    LOG_DEBUG(QStringLiteral("[postUserDevice] success. item: ") + device.description());
    return std::nullopt;
}

void DeviceSecretRepogitory::removeAll()
{
    TLOG_INFO(QStringLiteral("removeAll"));
    m_array.clear();
    // One removeAll replaces the whole log, as nothing noted earlier matters after it. If the
    // keychain refuses below, a later write() replays it and clears the stored list before
    // applying any newer additions.
    m_changes.assign(1, Change{Change::Kind::removeAll, nullptr, {}, {}});
    const KeychainStatus status = Keychain::shared().remove(serviceName, key);
    // Nothing there to remove is as good as removed.
    if (status == KeychainStatus::Success || status == KeychainStatus::ItemNotFound) {
        TLOG_INFO(QStringLiteral("remove all items succeeded"));
        m_changes.clear();
        m_retry.reset(); // nothing waits any more
        // Left in place, the file would bring the removed records back through takeWaiting() at
        // the next restore().
        if (m_waitingFile) {
            if (auto error = m_waitingFile->remove())
                TLOG_ERROR(QStringLiteral("the waiting device secrets could not be removed: ") + error->localizedDescription());
        }
        return;
    }
    // The change stays noted: the next save() removes them again.
    TLOG_ERROR(QStringLiteral("failed to remove all items. %1")
                  .arg(Keychain::errorForStatus(status).debugDescription()));
}

// The format shared by the keychain item and the waiting file. An empty list becomes "[]", which
// unarchive() reads back as an empty list and not as a failure. Records must not be null, which
// add() sees to.
QByteArray DeviceSecretRepogitory::archive(const std::vector<Record> &secrets)
{
    QJsonArray list;
    for (const Record &secret : secrets)
        list.append(secret->toJson());
    return QJsonDocument(list).toJson(QJsonDocument::Compact);
}

// Reads all or nothing: one malformed element makes the whole list unreadable. If such elements
// were skipped instead, write() would store the shortened list and lose them. Empty data is not
// valid JSON and fails too.
std::optional<std::vector<DeviceSecretRepogitory::Record>> DeviceSecretRepogitory::unarchive(const QByteArray &data)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    std::vector<Record> secrets;
    for (const QJsonValue &element : document.array()) {
        if (!element.isObject())
            return std::nullopt;
        auto secret = DeviceSecret::fromJson(element.toObject());
        if (!secret)
            return std::nullopt;
        secrets.push_back(std::make_shared<const DeviceSecret>(std::move(*secret)));
    }
    return secrets;
}

// Goes through DeviceSecret::description(), so the digests stay out of the log.
QString DeviceSecretRepogitory::describe(const std::vector<Record> &secrets)
{
    QStringList lines;
    for (const Record &secret : secrets)
        lines.append(secret->description());
    return lines.join(QLatin1Char('\n'));
}

} // namespace ferrow
