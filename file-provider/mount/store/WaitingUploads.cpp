#include "WaitingUploads.h"

#include "core/Log.h"
#include "core/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QScopeGuard>
#include <QSet>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

FERROW_LOG_TAG("WaitingUploads");

namespace ferrow::provider::mount {

const QString WaitingUploads::FolderName = QStringLiteral("Waiting uploads");
const QString WaitingUploads::EntrySuffix = QStringLiteral(".wait");
const QString WaitingUploads::RefusedFolderName = QStringLiteral("Not uploaded");
const QString WaitingUploads::AccountFileName = QStringLiteral("Account");
const QString WaitingUploads::LockFileName = QStringLiteral(".lock");
const QString WaitingUploads::StoppedFileName = QStringLiteral(".stopped");

namespace {

const QString ProgramFolder = QStringLiteral("FerrowFileProvider");
// An entry being written, before its rename over the last one.
const QString WritingPrefix = QStringLiteral(".entry-");
// Contents being copied into "Not uploaded" from another file system.
const QString KeepingPrefix = QStringLiteral(".keeping-");
// The entries of folders to be made, and the identifiers the mount knows them by until then.
const QString FolderEntryPrefix = QStringLiteral("folder-");
const QString FolderIdentifierPrefix = QStringLiteral("ferrow.mount.folder.");

QByteArray encode(const WaitingUploads::Entry &entry)
{
    QJsonObject object{{QStringLiteral("item"), entry.item},
                       {QStringLiteral("baseVersion"), entry.baseVersion},
                       {QStringLiteral("parent"), entry.parent},
                       {QStringLiteral("name"), entry.name},
                       {QStringLiteral("account"), entry.account},
                       {QStringLiteral("modified"), double(entry.modified.toMSecsSinceEpoch())},
                       {QStringLiteral("failed"), entry.failed},
                       {QStringLiteral("size"), double(entry.size)}};
    if (entry.mode)
        object.insert(QStringLiteral("mode"), int(*entry.mode));
    if (!entry.yielded.isEmpty())
        object.insert(QStringLiteral("yielded"), entry.yielded);
    if (!entry.supersedes.isEmpty())
        object.insert(QStringLiteral("supersedes"), entry.supersedes);
    if (entry.synced)
        object.insert(QStringLiteral("synced"), true);
    if (!entry.sha1.isEmpty())
        object.insert(QStringLiteral("sha1"), entry.sha1);
    if (!entry.boot.isEmpty())
        object.insert(QStringLiteral("boot"), entry.boot);
    if (!entry.sentName.isEmpty()) {
        object.insert(QStringLiteral("sentParent"), entry.sentParent);
        object.insert(QStringLiteral("sentName"), entry.sentName);
        object.insert(QStringLiteral("sentSha1"), entry.sentSha1);
        object.insert(QStringLiteral("sentSize"), double(entry.sentSize));
    }
    if (entry.removal) {
        object.insert(QStringLiteral("removal"), entry.folder ? QStringLiteral("folder") : QStringLiteral("file"));
        object.insert(QStringLiteral("order"), double(entry.order));
    } else if (entry.move) {
        // Never with "removal": a build that knows removals only must not take it for one.
        object.insert(QStringLiteral("move"), entry.folder ? QStringLiteral("folder") : QStringLiteral("file"));
        object.insert(QStringLiteral("order"), double(entry.order));
        object.insert(QStringLiteral("toParent"), entry.toParent);
        object.insert(QStringLiteral("toName"), entry.toName);
    }
    if (entry.newFolder) {
        object.insert(QStringLiteral("newFolder"), true);
        object.insert(QStringLiteral("order"), double(entry.order));
        if (!entry.sentName.isEmpty()) {
            object.insert(QStringLiteral("sentParent"), entry.sentParent);
            object.insert(QStringLiteral("sentName"), entry.sentName);
        }
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

// Whether `name` is one the store gives contents: never a dot file of its own, never a path.
bool isContentsName(const QString &name)
{
    return !name.isEmpty() && !name.startsWith(QLatin1Char('.')) && !name.contains(QLatin1Char('/')) && !name.endsWith(WaitingUploads::EntrySuffix)
        && name != WaitingUploads::AccountFileName;
}

// Runs `work` for 0 … count - 1 on up to four threads (this one among them), once each, and
// returns when all have run: the store's opening reads a file or two for each of thousands of
// entries, and the disk answers several at once. `work` reads only.
template <class Work>
void sideBySide(size_t count, const Work &work)
{
    constexpr size_t AloneBelow = 256;
    const size_t threads = count < AloneBelow ? 1 : std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4);
    std::atomic<size_t> next{0};
    const auto share = [&] {
        for (size_t n = next++; n < count; n = next++)
            work(n);
    };
    std::vector<std::thread> others;
    for (size_t t = 1; t < threads; ++t)
        others.emplace_back(share);
    share();
    for (std::thread &other : others)
        other.join();
}

std::optional<WaitingUploads::Entry> decode(const QString &file, const QByteArray &bytes)
{
    QJsonParseError parsed;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parsed);
    if (parsed.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    WaitingUploads::Entry entry;
    entry.file = file;
    entry.item = object.value(QStringLiteral("item")).toString();
    entry.baseVersion = object.value(QStringLiteral("baseVersion")).toString();
    entry.parent = object.value(QStringLiteral("parent")).toString();
    entry.name = object.value(QStringLiteral("name")).toString();
    entry.yielded = object.value(QStringLiteral("yielded")).toString();
    entry.account = object.value(QStringLiteral("account")).toString();
    entry.supersedes = object.value(QStringLiteral("supersedes")).toString();
    entry.modified = QDateTime::fromMSecsSinceEpoch(qint64(object.value(QStringLiteral("modified")).toDouble()), Qt::UTC);
    entry.failed = object.value(QStringLiteral("failed")).toBool();
    entry.synced = object.value(QStringLiteral("synced")).toBool();
    entry.sha1 = object.value(QStringLiteral("sha1")).toString();
    entry.boot = object.value(QStringLiteral("boot")).toString();
    entry.sentParent = object.value(QStringLiteral("sentParent")).toString();
    entry.sentName = object.value(QStringLiteral("sentName")).toString();
    entry.sentSha1 = object.value(QStringLiteral("sentSha1")).toString();
    entry.sentSize = quint64(std::max(0.0, object.value(QStringLiteral("sentSize")).toDouble()));
    const QJsonValue size = object.value(QStringLiteral("size"));
    if (!size.isDouble() || size.toDouble() < 0)
        return std::nullopt;
    entry.size = quint64(size.toDouble());
    if (object.contains(QStringLiteral("mode")))
        entry.mode = unsigned(object.value(QStringLiteral("mode")).toInt()) & 0777u;
    if (object.contains(QStringLiteral("newFolder"))) {
        // A folder to be made names where it goes, when it was made, and what became of it.
        const double order = object.value(QStringLiteral("order")).toDouble();
        if (object.value(QStringLiteral("newFolder")) != QJsonValue(true) || object.contains(QStringLiteral("removal")) || object.contains(QStringLiteral("move")) || entry.parent.isEmpty()
            || entry.name.isEmpty() || !(order >= 1) || entry.size != 0 || !entry.supersedes.isEmpty()
            || entry.parent == WaitingUploads::folderIdentifier(file) || (!entry.sentName.isEmpty() && entry.sentParent.isEmpty()))
            return std::nullopt;
        entry.newFolder = true;
        entry.order = quint64(order);
        return entry;
    }
    if (object.contains(QStringLiteral("removal"))) {
        // A removal names the stored item, where it was and when it was made, and nothing else.
        const QString kind = object.value(QStringLiteral("removal")).toString();
        const double order = object.value(QStringLiteral("order")).toDouble();
        if ((kind != QLatin1String("file") && kind != QLatin1String("folder")) || entry.item.isEmpty() || entry.parent.isEmpty()
            || entry.name.isEmpty() || !(order >= 1) || entry.size != 0 || !entry.supersedes.isEmpty() || !entry.sentName.isEmpty())
            return std::nullopt;
        entry.removal = true;
        entry.folder = kind == QLatin1String("folder");
        entry.order = quint64(order);
        return entry;
    }
    if (object.contains(QStringLiteral("move"))) {
        // A move names the stored item, where it was, where it went and when it was made.
        const QString kind = object.value(QStringLiteral("move")).toString();
        const double order = object.value(QStringLiteral("order")).toDouble();
        entry.toParent = object.value(QStringLiteral("toParent")).toString();
        entry.toName = object.value(QStringLiteral("toName")).toString();
        if ((kind != QLatin1String("file") && kind != QLatin1String("folder")) || entry.item.isEmpty() || entry.parent.isEmpty()
            || entry.name.isEmpty() || entry.toParent.isEmpty() || entry.toName.isEmpty() || !(order >= 1) || entry.size != 0
            || !entry.supersedes.isEmpty() || !entry.sentName.isEmpty())
            return std::nullopt;
        entry.move = true;
        entry.folder = kind == QLatin1String("folder");
        entry.order = quint64(order);
        return entry;
    }
    // New contents of an item, or a new file with its folder and name: anything else is no entry.
    if (entry.name.isEmpty() || (entry.item.isEmpty() && entry.parent.isEmpty()))
        return std::nullopt;
    if (!entry.supersedes.isEmpty() && (!isContentsName(entry.supersedes) || entry.supersedes == file))
        return std::nullopt;
    // A creation sent names where it went and what it sent, or nothing.
    if (!entry.sentName.isEmpty() && (entry.sentParent.isEmpty() || entry.sentSha1.isEmpty()))
        return std::nullopt;
    return entry;
}

// The account the "Account" file of an older store names ("<id> <login>"): its id.
QString legacyAccount(const std::optional<QByteArray> &bytes)
{
    if (!bytes)
        return {};
    return QString::fromUtf8(*bytes).trimmed().section(QLatin1Char(' '), 0, 0);
}

QString safeName(const QString &name)
{
    return name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QChar(0)) || name == QLatin1String(".")
            || name == QLatin1String("..")
        ? QStringLiteral("file")
        : name;
}

} // namespace

WaitingUploads::WaitingUploads(StoreFiles &files)
    : m_files(files)
{
}

WaitingUploads::~WaitingUploads()
{
    close();
}

QString WaitingUploads::folderFor(const QString &dataHome, const QString &domain)
{
    return dataHome + QLatin1Char('/') + ProgramFolder + QLatin1Char('/') + FolderName + QLatin1Char('/') + domain;
}

QString WaitingUploads::refusedFolderFor(const QString &dataHome, const QString &domain)
{
    return dataHome + QLatin1Char('/') + ProgramFolder + QLatin1Char('/') + RefusedFolderName + QLatin1Char('/') + domain;
}

bool WaitingUploads::trustFolder(const QString &path, bool privateToo)
{
    auto info = m_files.inspect(path);
    if (!info && m_files.makeFolder(path))
        info = m_files.inspect(path);
    if (!info) {
        m_error = QStringLiteral("the folder %1 cannot be made: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    if (info->kind != StoreFiles::Info::Kind::folder)
        m_error = QStringLiteral("%1 is not a folder (a link, or a file): refused").arg(path);
    else if (info->owner != m_files.user())
        m_error = QStringLiteral("the folder %1 belongs to another user (%2): refused").arg(path).arg(info->owner);
    else if ((info->mode & (privateToo ? 0077u : 0022u)) != 0)
        m_error = QStringLiteral("the folder %1 is open to other users (mode %2): refused").arg(path, QString::number(info->mode, 8));
    else
        return true;
    return false;
}

// Every folder from `base` down to base/relative: the user's own and closed to others' writes,
// the last one to their reads too.
bool WaitingUploads::trustPath(const QString &base, const QString &relative)
{
    QString path = base;
    const QStringList parts = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (!Paths::isPlainFileName(parts[i])) {
            m_error = QStringLiteral("%1 is no name for a folder: refused").arg(parts[i]);
            return false;
        }
        path += QLatin1Char('/') + parts[i];
        if (!trustFolder(path, i + 1 == parts.size()))
            return false;
    }
    return true;
}

bool WaitingUploads::open(const QString &dataHome, const QString &domain, const QString &account, const QString &former)
{
    std::unique_lock inUse(m_using);
    closeHeld();
    std::lock_guard lock(m_mutex);
    m_error.clear();
    if (dataHome.isEmpty() || !Paths::isPlainFileName(domain)) {
        m_error = QStringLiteral("no folder for the store of %1").arg(domain);
        return false;
    }
    if (!Paths::ensureDirectory(dataHome)
        || !trustPath(dataHome, ProgramFolder + QLatin1Char('/') + FolderName + QLatin1Char('/') + domain))
        return false;
    const QString folder = folderFor(dataHome, domain);
    bool elsewhere = false;
    const int held = m_files.lock(folder + QLatin1Char('/') + LockFileName, &elsewhere);
    if (held < 0) {
        m_heldElsewhere = elsewhere;
        m_error = elsewhere ? QStringLiteral("another mount of the domain holds its store") : QStringLiteral("the store's lock cannot be taken");
        return false;
    }
    // Whether the last mount put the store on the disk as it stopped. The mark goes, on the disk,
    // before anything else changes: a crash from here on leaves no mark for what follows.
    const QString stoppedMark = folder + QLatin1Char('/') + StoppedFileName;
    const bool stoppedCleanly = m_files.inspect(stoppedMark).has_value();
    if (stoppedCleanly && (!m_files.remove(stoppedMark) || !m_files.syncFolder(folder))) {
        m_files.unlock(held);
        m_error = QStringLiteral("%1 cannot be removed").arg(stoppedMark);
        return false;
    }
    m_lock = held;
    m_folder = folder;
    m_refusedFolder = refusedFolderFor(dataHome, domain);
    m_account = account;
    m_entries.clear();
    m_removals.clear();
    m_folders.clear();
    m_naming.clear();
    m_filesIn.clear();
    m_nextOrder = 1;
    m_recovered.clear();
    m_kept.clear();

    // An older store's account, for its entries that name none.
    const QString legacy = legacyAccount(m_files.read(folder + QLatin1Char('/') + AccountFileName, EntryLimit));
    if (!former.isEmpty() && former != folder)
        takeOver(former, legacy);

    const QStringList names = m_files.list(folder).value_or(QStringList());
    // Looked up once per entry: thousands wait after a tar.
    const QSet<QString> present(names.cbegin(), names.cend());
    std::map<QString, Entry> entries;
    std::vector<std::pair<QString, QString>> unreadable; // entry names, with the contents' name
    std::vector<QString> entryNames;
    for (const QString &name : names) {
        if (name.startsWith(WritingPrefix)) {
            // An entry whose writing was cut short: the one before it (if any) still stands.
            m_files.remove(folder + QLatin1Char('/') + name);
            continue;
        }
        if (name.endsWith(EntrySuffix) && isContentsName(name.chopped(EntrySuffix.size())))
            entryNames.push_back(name);
    }
    // The entries and their contents are read and looked at in the folder held open.
    const int heldFolder = m_files.holdFolder(folder);
    const auto release = qScopeGuard([this, heldFolder] { m_files.releaseFolder(heldFolder); });
    std::vector<std::optional<Entry>> read(entryNames.size());
    QSet<QString> shared;
    sideBySide(entryNames.size(), [&](size_t n) {
        const std::optional<QByteArray> bytes = m_files.readIn(heldFolder, folder, entryNames[n], EntryLimit);
        if (bytes)
            read[n] = decode(entryNames[n].chopped(EntrySuffix.size()), *bytes);
    });
    for (size_t n = 0; n < entryNames.size(); ++n) {
        const QString file = entryNames[n].chopped(EntrySuffix.size());
        std::optional<Entry> &entry = read[n];
        if (!entry) {
            unreadable.emplace_back(entryNames[n], file);
            continue;
        }
        if (entry->account.isEmpty())
            entry->account = legacy.isEmpty() ? account : legacy;
        if (entry->isChange() || entry->newFolder) {
            // No contents to look at: it waits as it was written.
            m_nextOrder = std::max(m_nextOrder, entry->order + 1);
            (entry->newFolder ? m_folders : m_removals).emplace(file, std::move(*entry));
            continue;
        }
        // Thousands of entries name the same few folders, one account and one boot: held once.
        for (QString *text : {&entry->parent, &entry->account, &entry->boot, &entry->sentParent})
            *text = *shared.insert(*text);
        entries.emplace(file, std::move(*entry));
    }
    read.clear();
    // What a later entry of the same file supersedes goes, along a chain of them too: that
    // entry was written whole.
    QSet<QString> superseded;
    for (const auto &[file, entry] : entries)
        if (!entry.supersedes.isEmpty())
            superseded.insert(entry.supersedes);
    bool removedSynced = false;
    for (const QString &old : superseded) {
        const auto found = entries.find(old);
        if (found == entries.end())
            continue;
        m_files.remove(entryPath(old));
        m_files.remove(contentsPath(old));
        removedSynced = removedSynced || found->second.synced;
        entries.erase(found);
    }
    if (removedSynced)
        m_files.syncFolder(folder);
    // Superseded contents whose entry went already.
    for (const auto &[file, entry] : entries) {
        if (!entry.supersedes.isEmpty() && !entries.contains(entry.supersedes) && present.contains(entry.supersedes))
            m_files.remove(contentsPath(entry.supersedes));
    }
    // An entry that cannot be read, and contents that are not what their entry says, are kept for
    // the user: never uploaded, never removed.
    for (const auto &[entryName, file] : unreadable) {
        Kept kept{file, {}, QStringLiteral("its record in the store could not be read")};
        const auto contents = m_files.inspect(contentsPath(file));
        if (contents && contents->kind == StoreFiles::Info::Kind::file) {
            if (const auto to = keepAside(contentsPath(file), file)) {
                kept.path = *to;
                m_files.remove(folder + QLatin1Char('/') + entryName);
                m_files.remove(contentsPath(file));
            }
        } else if (!contents) {
            m_files.remove(folder + QLatin1Char('/') + entryName); // names nothing
            continue;
        }
        TLOG_WARN(QStringLiteral("%1 cannot be read: its contents are kept at %2").arg(entryName, kept.path.isEmpty() ? contentsPath(file) : kept.path));
        m_kept.push_back(kept);
    }
    // Contents written in this boot are what the process wrote, in the page cache or on the
    // disk; synced ones reached the disk, and so did all of them when the last mount stopped so:
    // only the others can hold other bytes than their size says, and only those are read. Those
    // whose entry has no SHA-1 cannot be checked: they are kept for the user, as any that differ.
    const QString boot = m_files.boot();
    m_boot = boot;
    const auto mayDiffer = [&boot, stoppedCleanly](const Entry &entry) {
        return !stoppedCleanly && !entry.synced && (boot.isEmpty() || entry.boot != boot);
    };
    // Looked at side by side, as the entries were read; what becomes of them goes in order.
    struct Look
    {
        std::map<QString, Entry>::iterator entry;
        std::optional<StoreFiles::Info> contents;
        bool sound = false;
        bool unsettled = false;
    };
    std::vector<Look> looks;
    looks.reserve(entries.size());
    for (auto it = entries.begin(); it != entries.end(); ++it)
        looks.push_back({it, std::nullopt, false});
    sideBySide(looks.size(), [&](size_t n) {
        Look &look = looks[n];
        const Entry &entry = look.entry->second;
        look.contents = m_files.inspectIn(heldFolder, folder, entry.file);
        const bool sized = look.contents && look.contents->kind == StoreFiles::Info::Kind::file && look.contents->size == entry.size;
        look.unsettled = mayDiffer(entry);
        look.sound = sized && (!look.unsettled || (!entry.sha1.isEmpty() && m_files.digest(contentsPath(entry.file)) == entry.sha1));
    });
    for (Look &look : looks) {
        if (look.sound) {
            look.entry->second.unsettled = look.unsettled;
            continue;
        }
        const auto it = look.entry;
        const Entry &entry = it->second;
        const std::optional<StoreFiles::Info> &contents = look.contents;
        const bool sized = contents && contents->kind == StoreFiles::Info::Kind::file && contents->size == entry.size;
        Kept kept{entry.name, {}, {}};
        if (sized) {
            kept.reason = entry.sha1.isEmpty()
                ? QStringLiteral("the computer stopped before its contents reached the disk, and nothing tells whether they are the bytes that were closed")
                : QStringLiteral("its contents are not the bytes that were closed (their SHA-1 differs)");
            if (const auto to = keepAside(contentsPath(entry.file), entry.name)) {
                kept.path = *to;
                m_files.remove(entryPath(entry.file));
                m_files.remove(contentsPath(entry.file));
            }
        } else if (!contents) {
            kept.reason = QStringLiteral("its contents were lost before they reached the disk");
            m_files.remove(entryPath(entry.file));
        } else if (contents->kind != StoreFiles::Info::Kind::file) {
            kept.reason = QStringLiteral("its contents in the store are no file");
        } else {
            kept.reason = QStringLiteral("its contents are not all there (%1 of %2 bytes)").arg(contents->size).arg(entry.size);
            if (const auto to = keepAside(contentsPath(entry.file), entry.name)) {
                kept.path = *to;
                m_files.remove(entryPath(entry.file));
                m_files.remove(contentsPath(entry.file));
            }
        }
        TLOG_WARN(QStringLiteral("%1 is not uploaded: %2").arg(entry.name, kept.reason));
        m_kept.push_back(kept);
        entries.erase(it);
    }
    looks.clear();
    // Contents without an entry were never closed; other kinds of files are left alone.
    for (const QString &name : names) {
        if (!isContentsName(name) || entries.contains(name) || present.contains(name + EntrySuffix))
            continue;
        const auto info = m_files.inspect(folder + QLatin1Char('/') + name);
        if (info && info->kind == StoreFiles::Info::Kind::file)
            m_files.remove(folder + QLatin1Char('/') + name);
    }

    m_bytes = 0;
    m_failed = 0;
    m_dormant.clear();
    m_recovered.reserve(entries.size());
    // Each entry read leaves for its compact form as that is made: thousands of them are not
    // held twice over.
    for (auto it = entries.begin(); it != entries.end(); it = entries.erase(it)) {
        auto &[file, entry] = *it;
        m_bytes += entry.size;
        m_failed += entry.failed ? 1 : 0;
        if (!account.isEmpty() && entry.account == account)
            m_recovered.push_back(entry);
        else
            m_dormant.insert(file);
        countIn(entry.parent, 1);
        m_entries.emplace(file, compact(std::move(entry)));
    }
    const size_t others = m_entries.size() - m_recovered.size();
    if (others > 0)
        TLOG_WARN(QStringLiteral("%1 files waiting for their upload were written by another account: kept for it, not uploaded").arg(others));
    // The folders to be made before the files, parents before what they hold: what they hold
    // names them. A folder made whose entry stayed for entries that went since (a crash between)
    // goes now.
    dropMadeFoldersHeld();
    std::vector<Entry> folders;
    for (const auto &[file, folder] : m_folders) {
        if (!account.isEmpty() && folder.account == account)
            folders.push_back(folder);
        else
            m_dormant.insert(file);
    }
    if (const size_t theirs = m_folders.size() - folders.size(); theirs > 0)
        TLOG_WARN(QStringLiteral("%1 folders waiting to be made were made by another account: kept for it, not made").arg(theirs));
    parentsFirst(folders);
    m_recovered.insert(m_recovered.begin(), folders.begin(), folders.end());
    // The removals after the files, in the order they were made.
    std::vector<const Entry *> removals;
    for (const auto &[file, removal] : m_removals) {
        if (!account.isEmpty() && removal.account == account)
            removals.push_back(&removal);
        else
            m_dormant.insert(file);
    }
    if (const size_t theirs = m_removals.size() - removals.size(); theirs > 0)
        TLOG_WARN(QStringLiteral("%1 removals and moves waiting to be made were made by another account: kept for it, not made").arg(theirs));
    std::sort(removals.begin(), removals.end(), [](const Entry *a, const Entry *b) { return a->order < b->order; });
    for (const Entry *removal : removals)
        m_recovered.push_back(*removal);
    m_heldElsewhere = false;
    return true;
}

void WaitingUploads::takeOver(const QString &former, const QString &storeAccount)
{
    const auto info = m_files.inspect(former);
    if (!info)
        return;
    if (info->kind != StoreFiles::Info::Kind::folder || info->owner != m_files.user() || (info->mode & 0022u) != 0) {
        TLOG_WARN(QStringLiteral("%1 is not the user's own folder: nothing is taken from it").arg(former));
        return;
    }
    bool elsewhere = false;
    const int held = m_files.lock(former + QLatin1Char('/') + LockFileName, &elsewhere);
    if (held < 0) {
        TLOG_WARN(QStringLiteral("%1 is in use: what waits there is taken over at the next start").arg(former));
        return;
    }
    // Whose its entries are: the account its "Account" file names.
    QString formerAccount = legacyAccount(m_files.read(former + QLatin1Char('/') + AccountFileName, EntryLimit));
    if (formerAccount.isEmpty())
        formerAccount = storeAccount;
    QStringList taken = m_files.list(m_folder).value_or(QStringList());
    const QStringList names = m_files.list(former).value_or(QStringList());
    unsigned moved = 0;
    for (const QString &name : names) {
        if (!name.endsWith(EntrySuffix) || !isContentsName(name.chopped(EntrySuffix.size())))
            continue;
        const QString file = name.chopped(EntrySuffix.size());
        const std::optional<QByteArray> bytes = m_files.read(former + QLatin1Char('/') + name, EntryLimit);
        std::optional<Entry> entry = bytes ? decode(file, *bytes) : std::nullopt;
        const auto contents = m_files.inspect(former + QLatin1Char('/') + file);
        if (!entry || !contents || contents->kind != StoreFiles::Info::Kind::file)
            continue; // left where it is, for the user
        if (entry->account.isEmpty())
            entry->account = formerAccount.isEmpty() ? m_account : formerAccount;
        const QString from = former + QLatin1Char('/') + file;
        if (taken.contains(file + EntrySuffix)) {
            // Moved already, by a start that ended before the old ones went.
            m_files.remove(former + QLatin1Char('/') + name);
            m_files.remove(from);
            continue;
        }
        if (taken.contains(file))
            m_files.remove(contentsPath(file)); // a copy a start left unfinished: no entry names it
        entry->file = file;
        // The contents first, on the disk, then their entry, then the old ones go.
        const QString to = contentsPath(entry->file);
        if (!m_files.link(from, to) && !(errno == EXDEV && m_files.copy(from, to)))
            continue;
        entry->synced = true;
        if (!m_files.syncFile(to) || !write(*entry, true)) {
            m_files.remove(to);
            continue;
        }
        taken.append(entry->file);
        m_files.remove(former + QLatin1Char('/') + name);
        m_files.remove(from);
        ++moved;
    }
    if (moved > 0) {
        m_files.syncFolder(former);
        TLOG_INFO(QStringLiteral("%1 files waiting in %2 were moved to %3").arg(moved).arg(former, m_folder));
    }
    m_files.unlock(held);
}

WaitingUploads::Held WaitingUploads::compact(Entry &&entry)
{
    Held held;
    held.parent = std::move(entry.parent);
    held.name = std::move(entry.name);
    held.account = std::move(entry.account);
    held.sha1 = std::move(entry.sha1);
    held.boot = std::move(entry.boot);
    held.modified = std::move(entry.modified);
    held.size = entry.size;
    held.mode = entry.mode;
    held.failed = entry.failed;
    held.synced = entry.synced;
    held.unsettled = entry.unsettled;
    if (!entry.item.isEmpty() || !entry.baseVersion.isEmpty() || !entry.yielded.isEmpty() || !entry.supersedes.isEmpty()
        || !entry.sentParent.isEmpty() || !entry.sentName.isEmpty() || !entry.sentSha1.isEmpty() || entry.sentSize != 0) {
        held.rare = std::make_unique<Rare>(Rare{std::move(entry.item), std::move(entry.baseVersion), std::move(entry.yielded),
                                                std::move(entry.supersedes), std::move(entry.sentParent), std::move(entry.sentName),
                                                std::move(entry.sentSha1), entry.sentSize});
    }
    return held;
}

WaitingUploads::Entry WaitingUploads::whole(const QString &file, const Held &held)
{
    Entry entry;
    entry.file = file;
    entry.parent = held.parent;
    entry.name = held.name;
    entry.account = held.account;
    entry.sha1 = held.sha1;
    entry.boot = held.boot;
    entry.modified = held.modified;
    entry.size = held.size;
    entry.mode = held.mode;
    entry.failed = held.failed;
    entry.synced = held.synced;
    entry.unsettled = held.unsettled;
    if (const Rare *rare = held.rare.get()) {
        entry.item = rare->item;
        entry.baseVersion = rare->baseVersion;
        entry.yielded = rare->yielded;
        entry.supersedes = rare->supersedes;
        entry.sentParent = rare->sentParent;
        entry.sentName = rare->sentName;
        entry.sentSha1 = rare->sentSha1;
        entry.sentSize = rare->sentSize;
    }
    return entry;
}

std::vector<WaitingUploads::Entry> WaitingUploads::foreign() const
{
    std::lock_guard lock(m_mutex);
    std::vector<Entry> others;
    for (const auto &[file, entry] : m_entries)
        if (m_account.isEmpty() || entry.account != m_account)
            others.push_back(whole(file, entry));
    return others;
}

size_t WaitingUploads::foreignCount() const
{
    std::lock_guard lock(m_mutex);
    if (m_account.isEmpty())
        return m_entries.size();
    return size_t(std::count_if(m_entries.cbegin(), m_entries.cend(), [this](const auto &held) { return held.second.account != m_account; }));
}

std::vector<WaitingUploads::Entry> WaitingUploads::switchAccount(const QString &account)
{
    std::lock_guard lock(m_mutex);
    if (account == m_account)
        return {};
    m_account = account;
    // Only what no file of this run holds: those try again by themselves.
    std::vector<Entry> theirs;
    std::vector<Entry> removals;
    std::vector<Entry> folders;
    for (auto it = m_dormant.begin(); it != m_dormant.end();) {
        const auto found = m_entries.find(*it);
        const auto removal = m_removals.find(*it);
        const auto folder = m_folders.find(*it);
        if (folder != m_folders.end()) {
            if (!account.isEmpty() && folder->second.account == account) {
                folders.push_back(folder->second);
                it = m_dormant.erase(it);
            } else {
                ++it;
            }
        } else if (found == m_entries.end() && removal == m_removals.end()) {
            it = m_dormant.erase(it);
        } else if (found != m_entries.end() && !account.isEmpty() && found->second.account == account) {
            theirs.push_back(whole(found->first, found->second));
            it = m_dormant.erase(it);
        } else if (removal != m_removals.end() && !account.isEmpty() && removal->second.account == account) {
            removals.push_back(removal->second);
            it = m_dormant.erase(it);
        } else {
            ++it;
        }
    }
    // The removals after the files, in the order they were made.
    std::sort(removals.begin(), removals.end(), [](const Entry &a, const Entry &b) { return a.order < b.order; });
    theirs.insert(theirs.end(), removals.begin(), removals.end());
    // The folders to be made before the files, parents first.
    parentsFirst(folders);
    theirs.insert(theirs.begin(), folders.begin(), folders.end());
    return theirs;
}

bool WaitingUploads::isOwn(const QString &file) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_entries.find(file);
    if (const auto removal = m_removals.find(file); removal != m_removals.end())
        return !m_account.isEmpty() && removal->second.account == m_account;
    if (const auto folder = m_folders.find(file); folder != m_folders.end())
        return !m_account.isEmpty() && folder->second.account == m_account;
    return found != m_entries.end() && !m_account.isEmpty() && found->second.account == m_account;
}

std::vector<WaitingUploads::Kept> WaitingUploads::kept() const
{
    std::lock_guard lock(m_mutex);
    return m_kept;
}

void WaitingUploads::stop()
{
    // No change under way, and none after the sync and the mark.
    std::unique_lock inUse(m_using);
    {
        std::lock_guard lock(m_mutex);
        if (m_lock >= 0 && !m_folder.isEmpty()) {
            const QString mark = m_folder + QLatin1Char('/') + StoppedFileName;
            if (m_files.syncAll(m_folder) && m_files.create(mark, QByteArray(), true))
                m_files.syncFolder(m_folder);
            else
                TLOG_WARN(QStringLiteral("the store could not be put on the disk as the mount stopped: the next start checks its contents"));
        }
    }
    closeHeld();
}

void WaitingUploads::close()
{
    std::unique_lock inUse(m_using);
    closeHeld();
}

void WaitingUploads::closeHeld()
{
    std::lock_guard lock(m_mutex);
    if (m_lock >= 0)
        m_files.unlock(std::exchange(m_lock, -1));
    m_heldElsewhere = false;
    m_folder.clear();
    m_refusedFolder.clear();
    m_account.clear();
    m_entries.clear();
    m_removals.clear();
    m_folders.clear();
    m_naming.clear();
    m_filesIn.clear();
    m_nextOrder = 1;
    m_recovered.clear();
    m_dormant.clear();
    m_kept.clear();
    m_bytes = 0;
    m_failed = 0;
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

int WaitingUploads::holdFolder() const
{
    const QString path = folder();
    return path.isEmpty() ? -1 : m_files.holdFolder(path);
}

void WaitingUploads::releaseFolder(int held) const
{
    m_files.releaseFolder(held);
}

QString WaitingUploads::error() const
{
    std::lock_guard lock(m_mutex);
    return m_error;
}

QString WaitingUploads::account() const
{
    std::lock_guard lock(m_mutex);
    return m_account;
}

QString WaitingUploads::boot() const
{
    std::lock_guard lock(m_mutex);
    return m_boot;
}

std::vector<WaitingUploads::Entry> WaitingUploads::recovered() const
{
    std::lock_guard lock(m_mutex);
    return m_recovered;
}

std::vector<WaitingUploads::Entry> WaitingUploads::takeRecovered()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_recovered, {});
}

QString WaitingUploads::entryPath(const QString &file) const
{
    return m_folder + QLatin1Char('/') + file + EntrySuffix;
}

QString WaitingUploads::contentsPath(const QString &file) const
{
    return m_folder + QLatin1Char('/') + file;
}

bool WaitingUploads::write(const Entry &entry, bool sync)
{
    // Written whole under a name of its own, then renamed over the last one: a crash leaves one
    // or the other.
    // The store's opening took away what a crash left under such a name, and every write takes
    // its own away; one left by a failed removal is removed only when it is in the way, not
    // before each close (a failing unlink a file).
    const QString writing = m_folder + QLatin1Char('/') + WritingPrefix + entry.file;
    const QByteArray bytes = encode(entry);
    if (!m_files.create(writing, bytes, sync) && (!m_files.remove(writing) || !m_files.create(writing, bytes, sync)))
        return false;
    if (!m_files.rename(writing, entryPath(entry.file))) {
        m_files.remove(writing);
        return false;
    }
    return !sync || m_files.syncFolder(m_folder);
}

bool WaitingUploads::putRemoval(Entry &entry)
{
    std::shared_lock inUse(m_using);
    std::unique_lock lock(m_mutex);
    if (m_folder.isEmpty() || m_account.isEmpty() || entry.item.isEmpty() || entry.parent.isEmpty() || entry.name.isEmpty()
        || (entry.move && (entry.toParent.isEmpty() || entry.toName.isEmpty())))
        return false;
    entry.removal = !entry.move;
    entry.order = m_nextOrder++;
    entry.file = QStringLiteral("%1-%2").arg(entry.move ? QStringLiteral("move") : QStringLiteral("removal")).arg(entry.order);
    entry.account = m_account;
    entry.size = 0;
    entry.synced = true;
    entry.boot = m_boot;
    entry.supersedes.clear();
    entry.sentName.clear();
    lock.unlock();
    // Its name is new: no other change of it can be under way. On the disk before the program is
    // told the item is gone.
    const auto held = lockFiles({entry.file});
    if (!write(entry, true)) {
        // A name it may have been left under stands for no removal: none waits.
        m_files.remove(entryPath(entry.file));
        m_files.syncFolder(m_folder);
        return false;
    }
    lock.lock();
    m_removals.insert_or_assign(entry.file, entry);
    return true;
}

std::vector<WaitingUploads::Entry> WaitingUploads::removals() const
{
    std::lock_guard lock(m_mutex);
    std::vector<Entry> own;
    for (const auto &[file, removal] : m_removals)
        if (!m_account.isEmpty() && removal.account == m_account)
            own.push_back(removal);
    std::sort(own.begin(), own.end(), [](const Entry &a, const Entry &b) { return a.order < b.order; });
    return own;
}

bool WaitingUploads::put(Entry entry, bool sync)
{
    if (entry.supersedes == entry.file)
        entry.supersedes.clear();
    std::shared_lock inUse(m_using);
    const auto held = lockFiles({entry.file, entry.supersedes});
    std::unique_lock lock(m_mutex);
    if (m_folder.isEmpty() || m_account.isEmpty() || !isContentsName(entry.file) || entry.isChange() || entry.newFolder
        || m_removals.contains(entry.file) || m_folders.contains(entry.file))
        return false;
    // Never an entry in a folder whose own entry is gone: a crash would leave it nowhere.
    const QString inFolder = folderFileOf(entry.parent);
    if (!inFolder.isEmpty() && !m_folders.contains(inFolder))
        return false;
    // An entry keeps the account that wrote it first, whoever is signed in since.
    const auto before = m_entries.find(entry.file);
    const auto superseded = entry.supersedes.isEmpty() ? m_entries.end() : m_entries.find(entry.supersedes);
    entry.account = before != m_entries.end() ? before->second.account : superseded != m_entries.end() ? superseded->second.account : m_account;
    // A creation sent stays recorded while the file is a new one: written anew meanwhile, the
    // service may hold what went, and the next start looks for that first.
    for (const auto &earlier : {before, superseded}) {
        const Rare *rare = earlier == m_entries.end() ? nullptr : earlier->second.rare.get();
        if (!rare || !entry.item.isEmpty() || !entry.sentName.isEmpty() || rare->sentName.isEmpty())
            continue;
        entry.sentParent = rare->sentParent;
        entry.sentName = rare->sentName;
        entry.sentSha1 = rare->sentSha1;
        entry.sentSize = rare->sentSize;
    }
    // Once on the disk, always on the disk: a rewrite of a synced entry, and one that replaces
    // a synced entry, are synced too, or a power loss could bring back less than was there.
    sync = sync || (before != m_entries.end() && before->second.synced);
    sync = sync || (superseded != m_entries.end() && superseded->second.synced);
    entry.synced = sync;
    entry.boot = m_files.boot();
    const bool replaces = superseded != m_entries.end();
    const bool replacesSynced = replaces && superseded->second.synced;
    // The folders to be made that this entry, the one it rewrites or the one it supersedes name
    // keep their entries while it is written.
    std::vector<QString> naming;
    for (const QString &parent : {entry.parent, before != m_entries.end() ? before->second.parent : QString(),
                                  superseded != m_entries.end() ? superseded->second.parent : QString()})
        if (const QString folder = folderFileOf(parent); !folder.isEmpty() && m_folders.contains(folder))
            naming.push_back(folder);
    for (const QString &folder : naming)
        ++m_naming[folder];
    const auto named = qScopeGuard([this, &lock, &naming] {
        if (!lock.owns_lock())
            lock.lock();
        for (const QString &folder : naming)
            if (--m_naming[folder] == 0)
                m_naming.erase(folder);
        if (!naming.empty())
            dropMadeFoldersHeld();
    });
    // The disk's work without the state's lock: the files' locks keep this entry's changes (and
    // those of the one it supersedes) in order, and nothing else changes them meanwhile.
    lock.unlock();
    if (sync && !m_files.syncFile(contentsPath(entry.file)))
        return false;
    if (!write(entry, sync))
        return false;
    const QString supersedes = entry.supersedes;
    lock.lock();
    erase(entry.file);
    if (replaces)
        erase(supersedes);
    m_bytes += entry.size;
    m_failed += entry.failed ? 1 : 0;
    const QString file = entry.file;
    countIn(entry.parent, 1);
    m_entries.insert_or_assign(file, compact(std::move(entry)));
    lock.unlock();
    if (replaces && m_files.remove(entryPath(supersedes)) && replacesSynced)
        m_files.syncFolder(m_folder);
    return true;
}

void WaitingUploads::remove(const QString &file)
{
    std::shared_lock inUse(m_using);
    const auto held = lockFiles({file});
    bool synced = false;
    QString naming; // the folder to be made the entry names, which stays while it goes
    {
        std::lock_guard lock(m_mutex);
        const auto removal = m_removals.find(file);
        const auto found = m_entries.find(file);
        if (const auto folder = m_folders.find(file); folder != m_folders.end()) {
            // Not while an entry names it; on the disk before anything else is written.
            if (namedHeld(file))
                return;
            m_folders.erase(folder);
            m_dormant.remove(file);
            if (m_files.remove(entryPath(file)))
                m_files.syncFolder(m_folder);
            return;
        }
        if (removal != m_removals.end()) {
            synced = true;
            m_removals.erase(removal);
        } else if (found == m_entries.end()) {
            return;
        } else {
            synced = found->second.synced;
            naming = folderFileOf(found->second.parent);
            if (!m_folders.contains(naming))
                naming.clear();
            else
                ++m_naming[naming];
            erase(file);
        }
    }
    // A synced entry that came back after a power loss would upload its contents again.
    if (m_files.remove(entryPath(file)) && synced)
        m_files.syncFolder(m_folder);
    if (!naming.isEmpty()) {
        std::lock_guard lock(m_mutex);
        if (--m_naming[naming] == 0)
            m_naming.erase(naming);
        dropMadeFoldersHeld();
    }
}

QString WaitingUploads::folderIdentifier(const QString &file)
{
    if (!file.startsWith(FolderEntryPrefix))
        return {};
    return FolderIdentifierPrefix + file.mid(FolderEntryPrefix.size());
}

QString WaitingUploads::folderFileOf(const QString &identifier)
{
    if (!identifier.startsWith(FolderIdentifierPrefix))
        return {};
    return FolderEntryPrefix + identifier.mid(FolderIdentifierPrefix.size());
}

bool WaitingUploads::putFolder(Entry &entry)
{
    std::shared_lock inUse(m_using);
    std::unique_lock lock(m_mutex);
    if (m_folder.isEmpty() || entry.parent.isEmpty() || entry.name.isEmpty())
        return false;
    const bool fresh = entry.file.isEmpty();
    if (fresh) {
        if (m_account.isEmpty())
            return false;
        entry.order = m_nextOrder++;
        entry.file = FolderEntryPrefix + QString::number(entry.order);
        entry.account = m_account;
    } else {
        const auto before = m_folders.find(entry.file);
        if (before == m_folders.end())
            return false;
        entry.order = before->second.order;
        entry.account = before->second.account;
    }
    // Never in itself, nor in a folder whose entry is gone.
    const QString parent = folderFileOf(entry.parent);
    if (entry.parent == folderIdentifier(entry.file) || (!parent.isEmpty() && !m_folders.contains(parent)))
        return false;
    entry.newFolder = true;
    entry.removal = false;
    entry.folder = false;
    entry.size = 0;
    entry.synced = true;
    entry.boot = m_boot;
    entry.supersedes.clear();
    entry.sha1.clear();
    entry.baseVersion.clear();
    if (fresh) {
        // Its name is new: nothing names it yet, and no other change of it can be under way. On
        // the disk before the program is told the folder is there.
        if (!parent.isEmpty())
            ++m_naming[parent];
        lock.unlock();
        const auto held = lockFiles({entry.file});
        const bool written = write(entry, true);
        if (!written) {
            m_files.remove(entryPath(entry.file));
            m_files.syncFolder(m_folder);
        }
        lock.lock();
        if (written)
            m_folders.insert_or_assign(entry.file, entry);
        if (!parent.isEmpty()) {
            if (--m_naming[parent] == 0)
                m_naming.erase(parent);
            dropMadeFoldersHeld();
        }
        return written;
    }
    // Written again with the state's lock held (rare: a rename, its creation sent, made), so that
    // no entry naming it is written or goes meanwhile; every change of a folder's entry but its
    // first write is made under it, so no file lock is taken (they come before the state's).
    const QString before = m_folders.at(entry.file).parent;
    if (!write(entry, true))
        return false;
    m_folders.insert_or_assign(entry.file, entry);
    if (!entry.item.isEmpty() || before != entry.parent)
        dropMadeFoldersHeld();
    return true;
}

std::vector<WaitingUploads::Entry> WaitingUploads::folders() const
{
    std::lock_guard lock(m_mutex);
    std::vector<Entry> own;
    for (const auto &[file, folder] : m_folders)
        if (!m_account.isEmpty() && folder.account == m_account)
            own.push_back(folder);
    parentsFirst(own);
    return own;
}

bool WaitingUploads::holdsAnyIn(const QString &file) const
{
    std::lock_guard lock(m_mutex);
    return namedHeld(file);
}

bool WaitingUploads::namedHeld(const QString &file) const
{
    const QString identifier = folderIdentifier(file);
    if (identifier.isEmpty())
        return false;
    if (m_naming.contains(file) || m_filesIn.contains(file))
        return true;
    // The folders to be made are few; removals name stored folders only, but are looked at too.
    const auto names = [&identifier](const auto &entries) {
        return std::any_of(entries.begin(), entries.end(), [&identifier](const auto &one) { return one.second.parent == identifier; });
    };
    return names(m_folders) || names(m_removals);
}

void WaitingUploads::countIn(const QString &parent, int change)
{
    const QString folder = folderFileOf(parent);
    if (folder.isEmpty())
        return;
    const auto count = m_filesIn.find(folder);
    if (change > 0)
        m_filesIn[folder] += size_t(change);
    else if (count != m_filesIn.end() && (count->second -= std::min(count->second, size_t(-change))) == 0)
        m_filesIn.erase(count);
}

void WaitingUploads::dropMadeFoldersHeld()
{
    // A folder's entry going may leave its parent's unnamed: again until none goes.
    for (bool dropped = true; dropped;) {
        dropped = false;
        for (auto it = m_folders.begin(); it != m_folders.end();) {
            if (it->second.item.isEmpty() || namedHeld(it->first)) {
                ++it;
                continue;
            }
            if (!m_files.remove(entryPath(it->first)) || !m_files.syncFolder(m_folder)) {
                ++it; // tried again at the next change, or the next opening
                continue;
            }
            m_dormant.remove(it->first);
            it = m_folders.erase(it);
            dropped = true;
        }
    }
}

void WaitingUploads::parentsFirst(std::vector<Entry> &folders)
{
    std::sort(folders.begin(), folders.end(), [](const Entry &a, const Entry &b) { return a.order < b.order; });
    // A folder moved into one made after it comes after that one.
    std::vector<Entry> ordered;
    ordered.reserve(folders.size());
    QSet<QString> waiting;
    for (const Entry &folder : folders)
        waiting.insert(folderIdentifier(folder.file));
    while (!folders.empty()) {
        const auto ready = std::find_if(folders.begin(), folders.end(), [&waiting](const Entry &folder) { return !waiting.contains(folder.parent); });
        // (A loop of parents, which no change makes: the rest in their order.)
        const auto next = ready == folders.end() ? folders.begin() : ready;
        waiting.remove(folderIdentifier(next->file));
        ordered.push_back(std::move(*next));
        folders.erase(next);
    }
    folders = std::move(ordered);
}

std::vector<std::unique_lock<std::mutex>> WaitingUploads::lockFiles(std::initializer_list<QString> files)
{
    std::vector<size_t> slots;
    for (const QString &file : files)
        if (!file.isEmpty())
            slots.push_back(qHash(file) % m_fileLocks.size());
    std::sort(slots.begin(), slots.end());
    slots.erase(std::unique(slots.begin(), slots.end()), slots.end());
    std::vector<std::unique_lock<std::mutex>> held;
    held.reserve(slots.size());
    for (const size_t slot : slots)
        held.emplace_back(m_fileLocks[slot]);
    return held;
}

bool WaitingUploads::erase(const QString &file)
{
    const auto found = m_entries.find(file);
    if (found == m_entries.end())
        return false;
    m_bytes -= found->second.size;
    m_failed -= found->second.failed ? 1 : 0;
    countIn(found->second.parent, -1);
    m_entries.erase(found);
    return true;
}

bool WaitingUploads::holds(const QString &file) const
{
    std::lock_guard lock(m_mutex);
    return m_entries.contains(file) || m_removals.contains(file) || m_folders.contains(file);
}

void WaitingUploads::setFailed(const QString &file, bool failed)
{
    std::shared_lock inUse(m_using);
    const auto held = lockFiles({file});
    Entry entry;
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_entries.find(file);
        if (found == m_entries.end() || found->second.failed == failed)
            return;
        found->second.failed = failed;
        if (failed)
            ++m_failed;
        else
            --m_failed;
        entry = whole(found->first, found->second);
    }
    // Only what the next start counts as failed before its first try: not written, the count
    // after a restart says less, and the tries go on.
    if (!write(entry, entry.synced))
        TLOG_WARN(QStringLiteral("the entry of %1 could not be written again to say its upload failed").arg(entry.name));
}

WaitingUploads::Totals WaitingUploads::totals() const
{
    Totals totals;
    std::lock_guard lock(m_mutex);
    for (const auto &[file, entry] : m_entries) {
        ++totals.files;
        totals.bytes += entry.size;
        if (m_account.isEmpty() || entry.account != m_account)
            ++totals.otherAccounts;
        else if (entry.failed)
            totals.failed.append(entry.name);
    }
    return totals;
}

bool WaitingUploads::anyFailed() const
{
    std::lock_guard lock(m_mutex);
    return m_failed > 0;
}

quint64 WaitingUploads::bytes() const
{
    std::lock_guard lock(m_mutex);
    return m_bytes;
}

std::optional<QString> WaitingUploads::keepAside(const QString &from, const QString &name)
{
    const QString kept = m_refusedFolder;
    if (kept.isEmpty())
        return std::nullopt;
    const QString parent = QFileInfo(kept).path();
    if (!trustFolder(QFileInfo(parent).path(), false) || !trustFolder(parent, false) || !trustFolder(kept, true)) {
        TLOG_WARN(m_error);
        return std::nullopt;
    }
    const QString safe = safeName(name);
    const qsizetype dot = safe.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? safe.left(dot) : safe;
    const QString extension = dot > 0 ? safe.mid(dot) : QString();
    // A second name for the contents in the folder (from another file system, a copy), on the
    // disk, that then takes a free name. Never over a file the user has there.
    const QString staging = kept + QLatin1Char('/') + KeepingPrefix + QFileInfo(from).fileName();
    m_files.remove(staging); // one a crash left
    if (!m_files.link(from, staging) && (errno != EXDEV || !m_files.copy(from, staging)))
        return std::nullopt;
    if (!m_files.syncFile(staging)) {
        m_files.remove(staging);
        return std::nullopt;
    }
    for (int n = 1; n < 10000; ++n) {
        const QString target = kept + QLatin1Char('/') + (n == 1 ? safe : QStringLiteral("%1 (%2)%3").arg(stem, QString::number(n), extension));
        if (m_files.link(staging, target)) {
            m_files.remove(staging);
            m_files.syncFolder(kept);
            return target;
        }
        if (errno != EEXIST)
            break;
    }
    m_files.remove(staging);
    return std::nullopt;
}

std::optional<QString> WaitingUploads::keepRefused(const QString &file, const QString &domain, const QString &name)
{
    Q_UNUSED(domain)
    std::shared_lock inUse(m_using);
    const auto held = lockFiles({file});
    // (Rare: the copy and syncs of keeping aside are made with the state's lock held.)
    std::lock_guard lock(m_mutex);
    if (m_folder.isEmpty())
        return std::nullopt;
    // The entry goes after the contents are kept: a crash between leaves an entry that names no
    // contents, which the next opening drops and tells.
    const auto kept = keepAside(contentsPath(file), name);
    if (!kept)
        return std::nullopt;
    // With the kept copy on the disk, the entry goes, then the contents: a crash between leaves
    // contents that no entry names, as a file never closed.
    const auto found = m_entries.find(file);
    const bool synced = found != m_entries.end() && found->second.synced;
    erase(file);
    m_files.remove(entryPath(file));
    m_files.remove(contentsPath(file));
    if (synced)
        m_files.syncFolder(m_folder);
    dropMadeFoldersHeld();
    return kept;
}

RetryTimer::~RetryTimer()
{
    stop();
}

void RetryTimer::after(std::chrono::milliseconds delay, std::function<void()> work)
{
    std::lock_guard lock(m_mutex);
    if (m_stopped)
        return;
    const auto added = m_due.emplace(std::chrono::steady_clock::now() + delay, std::move(work));
    if (!m_thread.joinable())
        m_thread = std::thread([this] { run(); });
    // The thread waits for the first that is due: one due later changes nothing of that wait,
    // and waking it for each (every file closed arms one) costs two switches a file.
    if (added == m_due.begin())
        m_condition.notify_all();
}

void RetryTimer::hurry()
{
    std::lock_guard lock(m_mutex);
    if (m_due.empty())
        return;
    const auto now = std::chrono::steady_clock::now();
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> due;
    for (auto &[at, work] : m_due)
        due.emplace_hint(due.end(), std::min(at, now), std::move(work));
    m_due.swap(due);
    m_condition.notify_all();
}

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
        lock.unlock();
        work();
        lock.lock();
    }
}

} // namespace ferrow::provider::mount
