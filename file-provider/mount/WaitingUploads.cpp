/*
 * Keeps files that wait for their upload in a folder on disk, so that they outlast the process,
 * and runs delayed work on a thread. Each contents file is paired with a small JSON entry that
 * says which item or new file it is for. open() takes a lock on the folder, clears out incomplete
 * pairs and rebuilds the table from the rest; put(), remove() and setFailed() then change table
 * and disk together under one mutex. keepRefused() moves contents out to a folder of the user's.
 * RetryTimer is independent of the store: it runs queued functions in order of their due time, one
 * at a time.
 */
#include "WaitingUploads.h"

#include "core/Log.h"
#include "core/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSet>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

FERROW_LOG_TAG("WaitingUploads");

namespace ferrow::provider::mount {

const QString WaitingUploads::FolderName = QStringLiteral("Waiting uploads");
// Added to the name of the contents file to name its entry: contents "a1" have the entry
// "a1.wait".
const QString WaitingUploads::EntrySuffix = QStringLiteral(".wait");
const QString WaitingUploads::RefusedFolderName = QStringLiteral("Not uploaded");

namespace {

// Time and size are stored as JSON numbers, that is doubles, which hold whole numbers exactly up
// to 2^53. The mode and the yielded name are written only when set, and decode() accepts their
// absence.
QByteArray encode(const WaitingUploads::Entry &entry)
{
    QJsonObject object{{QStringLiteral("item"), entry.item},
                       {QStringLiteral("baseVersion"), entry.baseVersion},
                       {QStringLiteral("parent"), entry.parent},
                       {QStringLiteral("name"), entry.name},
                       {QStringLiteral("modified"), double(entry.modified.toMSecsSinceEpoch())},
                       {QStringLiteral("failed"), entry.failed},
                       {QStringLiteral("size"), double(entry.size)}};
    if (entry.mode)
        object.insert(QStringLiteral("mode"), int(*entry.mode));
    if (!entry.yielded.isEmpty())
        object.insert(QStringLiteral("yielded"), entry.yielded);
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

// Bytes that are not a JSON object give an empty object, so the name is empty and the check at the
// end rejects them. Other missing values become empty, 0 or false.
std::optional<WaitingUploads::Entry> decode(const QString &file, const QByteArray &bytes)
{
    const QJsonObject object = QJsonDocument::fromJson(bytes).object();
    WaitingUploads::Entry entry;
    entry.file = file;
    entry.item = object.value(QStringLiteral("item")).toString();
    entry.baseVersion = object.value(QStringLiteral("baseVersion")).toString();
    entry.parent = object.value(QStringLiteral("parent")).toString();
    entry.name = object.value(QStringLiteral("name")).toString();
    entry.yielded = object.value(QStringLiteral("yielded")).toString();
    entry.modified = QDateTime::fromMSecsSinceEpoch(qint64(object.value(QStringLiteral("modified")).toDouble()), Qt::UTC);
    entry.failed = object.value(QStringLiteral("failed")).toBool();
    entry.size = quint64(std::max(0.0, object.value(QStringLiteral("size")).toDouble()));
    // Only the permission bits are kept: octal 100644 becomes 0644.
    if (object.contains(QStringLiteral("mode")))
        entry.mode = unsigned(object.value(QStringLiteral("mode")).toInt()) & 0777u;
    // New contents of an item, or a new file with its folder and name: anything else is no entry.
    if (entry.name.isEmpty() || (entry.item.isEmpty() && entry.parent.isEmpty()))
        return std::nullopt;
    return entry;
}

// Flushes a file's data or, for a folder, the names in it. A rename survives a power loss only
// once its folder has been flushed too.
bool syncPath(const QString &path, bool folder)
{
    const int fd = ::open(QFile::encodeName(path).constData(), (folder ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = (folder ? ::fsync(fd) : ::fdatasync(fd)) == 0;
    ::close(fd);
    return synced;
}

} // namespace

const QString WaitingUploads::AccountFileName = QStringLiteral("Account");
// The leading dot keeps the lock file out of the sweep in open(), which removes contents that have
// no entry.
const QString WaitingUploads::LockFileName = QStringLiteral(".lock");

// Builds the new table in local variables and takes m_mutex only to publish it, so other threads
// see either a closed store or a complete one. False means the folder or its lock could not be
// had, and the store stays closed.
bool WaitingUploads::open(const QString &domainFolder, const QString &account)
{
    // Lets go of a lock this object already holds. flock ties a lock to the open descriptor, so a
    // second descriptor on the same file would be refused even within this process.
    close();
    const QString folder = domainFolder + QLatin1Char('/') + FolderName;
    if (!Paths::ensureDirectory(folder))
        return false;
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    const int held = ::open(QFile::encodeName(folder + QLatin1Char('/') + LockFileName).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (held < 0)
        return false;
    // Does not wait for the lock. errno is read before the descriptor is closed, as close() may
    // change it; only EWOULDBLOCK means that another holder has the folder.
    if (::flock(held, LOCK_EX | LOCK_NB) != 0) {
        const bool elsewhere = errno == EWOULDBLOCK;
        ::close(held);
        std::lock_guard lock(m_mutex);
        m_heldElsewhere = elsewhere;
        return false;
    }
    std::map<QString, Entry> entries;
    std::vector<Entry> recovered;
    const QDir dir(folder);
    // Hidden files are listed as well, so that leftover ".entry-" files are found.
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden);
    // Looked up once per entry: thousands wait after a tar.
    const QSet<QString> present(names.cbegin(), names.cend());
    for (const QString &name : names) {
        if (name.endsWith(EntrySuffix)) {
            const QString file = name.chopped(EntrySuffix.size());
            QFile entryFile(dir.filePath(name));
            std::optional<Entry> entry;
            if (present.contains(file) && entryFile.open(QIODevice::ReadOnly))
                entry = decode(file, entryFile.readAll());
            if (!entry) {
                TLOG_WARN(QStringLiteral("%1 is no entry of waiting contents: removed").arg(name));
                QFile::remove(dir.filePath(name));
                continue;
            }
            entries.emplace(file, *entry);
            recovered.push_back(*entry);
        } else if (name.startsWith(QLatin1String(".entry-"))) {
            QFile::remove(dir.filePath(name)); // an entry whose writing was cut short
        }
    }
    // Needs the finished table, hence a second pass: a contents file can be listed before its
    // entry. Dot files and the account file are not contents and stay.
    for (const QString &name : names) {
        if (!name.endsWith(EntrySuffix) && !name.startsWith(QLatin1Char('.')) && name != AccountFileName && !entries.contains(name))
            QFile::remove(dir.filePath(name)); // written, never closed
    }
    // Whose the waiting contents are. A store of another account's keeps them for the user,
    // never uploads them with this account's credential.
    std::vector<Entry> foreign;
    QFile accountFile(dir.filePath(AccountFileName));
    const QString recordedAccount = accountFile.open(QIODevice::ReadOnly) ? QString::fromUtf8(accountFile.readAll()).trimmed() : QString();
    accountFile.close();
    if (!account.isEmpty()) {
        if (!recordedAccount.isEmpty() && recordedAccount != account && !recovered.empty()) {
            TLOG_WARN(QStringLiteral("%1 files waiting for their upload were left by another account: kept, not uploaded")
                          .arg(recovered.size()));
            foreign = std::move(recovered);
            recovered.clear();
        }
        if (recordedAccount != account) {
            QSaveFile writing(dir.filePath(AccountFileName));
            if (!writing.open(QIODevice::WriteOnly) || writing.write(account.toUtf8()) < 0 || !writing.commit())
                TLOG_WARN(QStringLiteral("the store's account could not be written: ") + writing.errorString());
        }
    }
    std::lock_guard lock(m_mutex);
    // The descriptor stays open as long as the store does, because closing it releases the lock.
    m_lock = held;
    m_heldElsewhere = false;
    m_folder = folder;
    m_entries = std::move(entries);
    m_bytes = 0;
    for (const auto &[file, entry] : m_entries)
        m_bytes += entry.size;
    m_recovered = std::move(recovered);
    m_foreign = std::move(foreign);
    return true;
}

std::vector<WaitingUploads::Entry> WaitingUploads::foreign() const
{
    std::lock_guard lock(m_mutex);
    return m_foreign;
}

WaitingUploads::~WaitingUploads()
{
    close();
}

// Closing the descriptor releases the folder to the next opener. The files stay on disk for a
// later open() to recover, and the lists behind recovered() and foreign() stay readable. Calling
// it twice is harmless, since the descriptor is swapped for -1.
void WaitingUploads::close()
{
    std::lock_guard lock(m_mutex);
    if (m_lock >= 0)
        ::close(std::exchange(m_lock, -1));
    m_heldElsewhere = false;
    m_folder.clear();
    m_entries.clear();
    m_bytes = 0;
}

bool WaitingUploads::heldElsewhere() const
{
    std::lock_guard lock(m_mutex);
    return m_heldElsewhere;
}

bool WaitingUploads::isOpen() const
{
    std::lock_guard lock(m_mutex);
    return !m_folder.isEmpty();
}

QString WaitingUploads::folder() const
{
    std::lock_guard lock(m_mutex);
    return m_folder;
}

std::vector<WaitingUploads::Entry> WaitingUploads::recovered() const
{
    std::lock_guard lock(m_mutex);
    return m_recovered;
}

// Reads m_folder without locking, so the caller holds m_mutex.
QString WaitingUploads::entryPath(const QString &file) const
{
    return m_folder + QLatin1Char('/') + file + EntrySuffix;
}

// Called with m_mutex held. The entry is written to a temporary file and renamed into place, so a
// running reader finds the old entry or the new one, never half of one. A short write counts as a
// failure. With sync the order is data, rename, folder.
bool WaitingUploads::write(const Entry &entry, bool sync) const
{
    const QString path = entryPath(entry.file);
    // The prefix is the one open() looks for when it removes entries whose writing was cut short.
    QByteArray temporary = QFile::encodeName(m_folder + QStringLiteral("/.entry-XXXXXX"));
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return false;
    const QByteArray bytes = encode(entry);
    bool written = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    if (written && sync)
        written = ::fdatasync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0) {
        ::unlink(temporary.constData());
        return false;
    }
    return !sync || syncPath(m_folder, true);
}

// With sync the contents are flushed before the entry that names them is written; the other way
// round, a power loss could leave an entry for contents that never reached the disk.
bool WaitingUploads::put(const Entry &entry, bool sync)
{
    std::lock_guard lock(m_mutex);
    if (m_folder.isEmpty())
        return false;
    if (sync && !syncPath(m_folder + QLatin1Char('/') + entry.file, false))
        return false;
    if (!write(entry, sync))
        return false;
    // emplace() does not replace an existing key, and the old size has to leave the total:
    // replacing 100 bytes with 40 takes m_bytes down by 100, then up by 40.
    erase(entry.file);
    m_entries.emplace(entry.file, entry);
    m_bytes += entry.size;
    return true;
}

// Removes the entry only; the contents file is not touched here.
void WaitingUploads::remove(const QString &file)
{
    std::lock_guard lock(m_mutex);
    if (erase(file))
        QFile::remove(entryPath(file));
}

// Called with m_mutex held. Takes the entry out of the table and its size out of m_bytes, so the
// two stay in step; the result tells the caller whether there is an entry file to remove.
bool WaitingUploads::erase(const QString &file)
{
    const auto found = m_entries.find(file);
    if (found == m_entries.end())
        return false;
    m_bytes -= found->second.size;
    m_entries.erase(found);
    return true;
}

bool WaitingUploads::holds(const QString &file) const
{
    std::lock_guard lock(m_mutex);
    return m_entries.contains(file);
}

// An unknown file or an unchanged flag returns before the disk is touched. The rewrite is not
// flushed.
void WaitingUploads::setFailed(const QString &file, bool failed)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_entries.find(file);
    if (found == m_entries.end() || found->second.failed == failed)
        return;
    found->second.failed = failed;
    write(found->second, false);
}

WaitingUploads::Totals WaitingUploads::totals() const
{
    Totals totals;
    std::lock_guard lock(m_mutex);
    for (const auto &[file, entry] : m_entries) {
        ++totals.files;
        totals.bytes += entry.size;
        if (entry.failed)
            totals.failed.append(entry.name);
    }
    return totals;
}

quint64 WaitingUploads::bytes() const
{
    std::lock_guard lock(m_mutex);
    return m_bytes;
}

// Moves contents into the user's data folder under their own name and returns the new path.
// Without a value the contents are still in the store under their old name.
std::optional<QString> WaitingUploads::keepRefused(const QString &file, const QString &domain, const QString &name)
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString kept = base + QStringLiteral("/FerrowFileProvider/") + RefusedFolderName + QLatin1Char('/') + domain;
    if (base.isEmpty() || !Paths::ensureDirectory(kept))
        return std::nullopt;
    // The name becomes one part of a path, so an empty one, "." or "..", or one with a slash is
    // replaced.
    const QString safe = name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".") || name == QLatin1String("..")
                             ? QStringLiteral("file")
                             : name;
    const qsizetype dot = safe.lastIndexOf(QLatin1Char('.'));
    // The number goes before the last extension: "report.pdf" becomes "report (2).pdf". A dot in
    // first place starts no extension, so ".profile" becomes ".profile (2)".
    const QString stem = dot > 0 ? safe.left(dot) : safe;
    const QString extension = dot > 0 ? safe.mid(dot) : QString();
    std::lock_guard lock(m_mutex);
    const QByteArray from = QFile::encodeName(m_folder + QLatin1Char('/') + file);
    for (int n = 1; n < 10000; ++n) {
        const QString target = kept + QLatin1Char('/') + (n == 1 ? safe : QStringLiteral("%1 (%2)%3").arg(stem, QString::number(n), extension));
        // A link, then the store's name gone: never over a file the user has there.
        if (::link(from.constData(), QFile::encodeName(target).constData()) == 0) {
            ::unlink(from.constData());
            if (erase(file))
                QFile::remove(entryPath(file));
            return target;
        }
        // Only a taken name is worth another number. Other errors, such as a target on another
        // file system, where hard links cannot reach, would come back for each one.
        if (errno != EEXIST)
            return std::nullopt;
    }
    return std::nullopt;
}

RetryTimer::~RetryTimer()
{
    stop();
}

// The thread starts with the first work queued. It is woken each time because the new work may be
// due before what it waits for. After stop() new work is dropped.
void RetryTimer::after(std::chrono::milliseconds delay, std::function<void()> work)
{
    std::lock_guard lock(m_mutex);
    if (m_stopped)
        return;
    m_due.emplace(std::chrono::steady_clock::now() + delay, std::move(work));
    if (!m_thread.joinable())
        m_thread = std::thread([this] { run(); });
    m_condition.notify_all();
}

// Makes all queued work due now. The keys of a map cannot be changed, so the queue is rebuilt;
// equal keys keep their order of insertion, so work due in 5 s still runs before work due in 60 s.
void RetryTimer::hurry()
{
    std::lock_guard lock(m_mutex);
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> now;
    const auto at = std::chrono::steady_clock::now();
    for (auto &[when, work] : m_due)
        now.emplace(at, std::move(work));
    m_due.swap(now);
    m_condition.notify_all();
}

// Queued work is dropped, while work already running is waited for. Work that calls stop() itself
// runs on the timer's thread, which cannot join itself, so the join is skipped there.
void RetryTimer::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
        m_due.clear();
    }
    m_condition.notify_all();
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

// Goes back to the top after each wait, since it may have been woken by earlier work, by hurry(),
// by stop() or for no reason.
void RetryTimer::run()
{
    std::unique_lock lock(m_mutex);
    while (!m_stopped) {
        if (m_due.empty()) {
            m_condition.wait(lock);
            continue;
        }
        const auto next = m_due.begin()->first;
        if (std::chrono::steady_clock::now() < next) {
            m_condition.wait_until(lock, next);
            continue;
        }
        auto work = std::move(m_due.begin()->second);
        m_due.erase(m_due.begin());
        // Work runs without the lock so that it can call after(), hurry() or stop(). It has left
        // the queue by then, so hurry() cannot run it again. Long work delays whatever is due
        // after it.
        lock.unlock();
        work();
        lock.lock();
    }
}

} // namespace ferrow::provider::mount
