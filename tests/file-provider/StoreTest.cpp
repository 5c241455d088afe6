// The store of waiting uploads: what survives a crash or a power loss at every point of its work,
// whose files it uploads, and which folders it trusts.
//
// The crash-state test runs the store over RecordingFiles, an in-memory file system that keeps,
// for each file and folder, what was written and what of it reached the disk (a sync), and
// records its state after every operation. Each sequence (a close, an fsync, a waiting file
// written again, an upload done, contents refused, another account) is cut after every one of
// its operations; the store is opened from what the cut leaves, seen three ways:
// - the process ended (kill -9, logout): everything written so far is there;
// - the power went: only what was synced is there;
// - the file system kept the names but not the unsynced data (its journal committed the renames,
//   the data blocks never came): entries and contents may be empty;
// - the file system kept the names and sizes but not the unsynced data: they read as zeros;
// - as the last, but the kernel had written the entries back (a rename over a file flushes it on
//   ext4), not the contents.
// Every file whose close returned (first view) or whose fsync returned (all views) must then be
// waiting with exactly the bytes of its last close, or stored, or kept aside with them; nothing
// waiting may hold bytes that were never closed, nor other bytes than its entry's SHA-1 says;
// nothing is waiting twice; an entry whose upload may have started says where it went; and
// another account's files are never taken up.

#include "mount/store/StoreFiles.h"
#include "mount/store/WaitingUploads.h"

#include "TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <map>
#include <set>

using ferrow::provider::mount::StoreFiles;
using ferrow::provider::mount::WaitingUploads;

namespace {

const QString Home = QStringLiteral("/home/u/.local/share");
const QString Domain = QStringLiteral("files.example");
const QString Store = WaitingUploads::folderFor(Home, Domain);
const QString Kept = WaitingUploads::refusedFolderFor(Home, Domain);
const QString Former = QStringLiteral("/home/u/.cache/FerrowFileProvider/Domains/files.example/Waiting uploads");
const QString Own = QStringLiteral("7");
const QString Other = QStringLiteral("8");

class RecordingFiles final : public StoreFiles
{
public:
    struct Node
    {
        QByteArray data;    // as written
        QByteArray durable; // as on the disk
    };
    struct State
    {
        std::map<QString, int> names;   // every path's node, as the processes see them
        std::map<QString, int> durable; // as on the disk
        std::map<int, Node> nodes;
        std::set<QString> folders;
        int next = 1;
        QString boot = QStringLiteral("boot-1");
    };
    enum class View { processEnded, powerLost, namesWithoutData, sizesWithoutData, entriesWithoutContents };

    RecordingFiles()
    {
        for (const QString &folder : {QStringLiteral("/home"), QStringLiteral("/home/u"), QStringLiteral("/home/u/.local"), Home})
            m_state.folders.insert(folder);
        m_history.push_back(m_state);
    }
    explicit RecordingFiles(State state)
        : m_state(std::move(state))
    {
        m_history.push_back(m_state);
    }

    // Where links fail as across file systems.
    QString otherDevice;
    // The owner and mode inspect() answers for a folder.
    uid_t folderOwner = 1000;
    unsigned folderMode = 0700;

    const std::vector<State> &history() const { return m_history; }
    const State &state() const { return m_state; }

    // What a crash right after the `index`th operation leaves, seen as `view`.
    State after(size_t index, View view) const
    {
        const State &at = m_history[index];
        State left;
        left.folders = at.folders;
        left.next = at.next;
        // A crash of the process leaves the machine's boot; the others start another.
        left.boot = view == View::processEnded ? at.boot : at.boot + QLatin1Char('+');
        const auto &names = view == View::powerLost ? at.durable : at.names;
        for (const auto &[path, node] : names) {
            const Node &was = at.nodes.at(node);
            QByteArray bytes = view == View::processEnded ? was.data : was.durable;
            if ((view == View::sizesWithoutData || view == View::entriesWithoutContents) && was.durable != was.data)
                bytes = view == View::entriesWithoutContents && path.endsWith(WaitingUploads::EntrySuffix) ? was.data
                                                                                                            : QByteArray(was.data.size(), '\0');
            left.names[path] = node;
            left.durable[path] = node;
            left.nodes[node] = Node{bytes, bytes};
        }
        return left;
    }

    std::optional<QByteArray> bytes(const QString &path) const
    {
        const auto found = m_state.names.find(path);
        if (found == m_state.names.end())
            return std::nullopt;
        return m_state.nodes.at(found->second).data;
    }

    // The program's writes: contents that it wrote and has not synced.
    void write(const QString &path, const QByteArray &data)
    {
        auto found = m_state.names.find(path);
        if (found == m_state.names.end()) {
            const int node = m_state.next++;
            m_state.nodes[node] = Node{};
            found = m_state.names.emplace(path, node).first;
        }
        m_state.nodes[found->second].data = data;
        record();
    }

    std::optional<Info> inspect(const QString &path) override
    {
        Info info;
        info.owner = 1000;
        if (m_state.folders.contains(path)) {
            info.kind = Info::Kind::folder;
            info.owner = folderOwner;
            info.mode = folderMode;
            return info;
        }
        const auto found = m_state.names.find(path);
        if (found == m_state.names.end()) {
            errno = ENOENT;
            return std::nullopt;
        }
        info.kind = Info::Kind::file;
        info.mode = 0600;
        info.size = quint64(m_state.nodes.at(found->second).data.size());
        return info;
    }

    bool makeFolder(const QString &path) override
    {
        if (m_state.folders.contains(path) || m_state.names.contains(path) || !m_state.folders.contains(QFileInfo(path).path())) {
            errno = EEXIST;
            return false;
        }
        m_state.folders.insert(path);
        record();
        return true;
    }

    std::optional<QStringList> list(const QString &folder) override
    {
        if (!m_state.folders.contains(folder))
            return std::nullopt;
        QStringList names;
        for (const auto &[path, node] : m_state.names)
            if (QFileInfo(path).path() == folder)
                names.append(QFileInfo(path).fileName());
        for (const QString &path : m_state.folders)
            if (path != folder && QFileInfo(path).path() == folder)
                names.append(QFileInfo(path).fileName());
        return names;
    }

    std::optional<QByteArray> read(const QString &path, qint64 limit) override
    {
        const auto data = bytes(path);
        if (!data || data->size() > limit)
            return std::nullopt;
        return data;
    }

    bool create(const QString &path, const QByteArray &data, bool sync) override
    {
        if (!freeName(path))
            return false;
        const int node = m_state.next++;
        m_state.nodes[node] = Node{data, sync ? data : QByteArray()};
        m_state.names[path] = node;
        record();
        return true;
    }

    bool copy(const QString &from, const QString &to) override
    {
        const auto data = bytes(from);
        if (!data) {
            errno = ENOENT;
            return false;
        }
        return create(to, *data, true);
    }

    bool syncFile(const QString &path) override
    {
        const auto found = m_state.names.find(path);
        if (found == m_state.names.end()) {
            errno = ENOENT;
            return false;
        }
        Node &node = m_state.nodes[found->second];
        node.durable = node.data;
        record();
        return true;
    }

    bool syncAll(const QString &) override
    {
        for (auto &[id, node] : m_state.nodes)
            node.durable = node.data;
        m_state.durable = m_state.names;
        record();
        return true;
    }

    bool syncFolder(const QString &folder) override
    {
        for (auto it = m_state.durable.begin(); it != m_state.durable.end();)
            it = QFileInfo(it->first).path() == folder ? m_state.durable.erase(it) : std::next(it);
        for (const auto &[path, node] : m_state.names)
            if (QFileInfo(path).path() == folder)
                m_state.durable[path] = node;
        record();
        return true;
    }

    bool rename(const QString &from, const QString &to) override
    {
        const auto found = m_state.names.find(from);
        if (found == m_state.names.end()) {
            errno = ENOENT;
            return false;
        }
        const int node = found->second;
        m_state.names.erase(found);
        m_state.names[to] = node;
        record();
        return true;
    }

    bool link(const QString &from, const QString &to) override
    {
        const auto found = m_state.names.find(from);
        if (found == m_state.names.end()) {
            errno = ENOENT;
            return false;
        }
        if (!otherDevice.isEmpty() && to.startsWith(otherDevice) != from.startsWith(otherDevice)) {
            errno = EXDEV;
            return false;
        }
        if (!freeName(to))
            return false;
        m_state.names[to] = found->second;
        record();
        return true;
    }

    bool remove(const QString &path) override
    {
        if (m_state.names.erase(path) == 0) {
            errno = ENOENT;
            return false;
        }
        record();
        return true;
    }

    int lock(const QString &, bool *elsewhere) override
    {
        *elsewhere = false;
        return 1;
    }
    void unlock(int) override {}
    uid_t user() const override { return 1000; }
    std::optional<QString> digest(const QString &path) override
    {
        ++digests;
        const auto data = bytes(path);
        if (!data)
            return std::nullopt;
        return QString::fromLatin1(QCryptographicHash::hash(*data, QCryptographicHash::Sha1).toHex());
    }
    QString boot() override { return m_state.boot; }

    // How many files digest() read.
    std::atomic<int> digests{0}; // the opening reads contents side by side

private:
    bool freeName(const QString &path)
    {
        if (m_state.names.contains(path) || m_state.folders.contains(path)) {
            errno = EEXIST;
            return false;
        }
        if (!m_state.folders.contains(QFileInfo(path).path())) {
            errno = ENOENT;
            return false;
        }
        return true;
    }
    void record() { m_history.push_back(m_state); }

    State m_state;
    std::vector<State> m_history;
};

// What the program was promised for one file, in the order of the operations.
struct Version
{
    QByteArray bytes;
    size_t started = 0;              // the operation its close began after
    std::optional<size_t> closed;    // its close (or fsync) returned after this operation
    std::optional<size_t> synced;    // its fsync returned
};
struct Promises
{
    std::map<QString, std::vector<Version>> versions; // by the file's name
    std::map<QString, size_t> stored;                 // uploaded (on the service) after this operation
    std::map<QString, size_t> refusing;               // refused: being kept aside after this operation
    std::map<QString, size_t> keptAside;              // refused, kept for the user
    std::map<QString, QString> account;               // whose each file is
    // Its creation was about to be sent after this operation (the entry says where to), and
    // whether that entry was synced.
    std::map<QString, std::pair<size_t, bool>> sent;
    // The mount stopped after this operation, its store put on the disk.
    std::optional<size_t> stopped;
    // Removals and moves of stored items made while the service could not be asked, in the order
    // made.
    struct Removal
    {
        WaitingUploads::Entry entry; // as put
        size_t started = 0;          // its entry was written after this operation
        size_t answered = 0;         // the program was told it was made after this one
        std::optional<size_t> going; // made on the service: its entry goes after this one
        std::optional<size_t> gone;  // its entry went by this one
    };
    std::vector<Removal> removals;
    // Folders made in the mount that the service is to make, each as put again and again.
    struct Folder
    {
        std::vector<WaitingUploads::Entry> versions; // as put, in order (a rename, made)
        std::vector<size_t> answered;                // each put returned after this operation
        size_t started = 0;                          // its first entry was written after this one
        std::optional<size_t> leaving;               // made, or removed: its entry may go after this one
    };
    std::map<QString, Folder> folders; // by the identifier the mount knows it by
};

QString sha1Of(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex());
}

// Plays the mount's part over the store: the program's writes, closes and fsyncs, and the
// uploads' outcomes.
class Driver
{
public:
    RecordingFiles files;
    WaitingUploads store{files};
    Promises promises;

    Driver() { EXPECT_TRUE(store.open(Home, Domain, Own)); }

    size_t now() const { return files.history().size() - 1; }

    // A program writes `bytes` into `name` and closes it (and fsyncs it, with `sync`); a file
    // waiting already is written to new contents that supersede the waiting ones. Not `hashed`:
    // written elsewhere than at its end, its entry has no SHA-1.
    void close(const QString &name, const QByteArray &bytes, bool sync = false, bool hashed = true)
    {
        closeIn(QStringLiteral("folder-1"), name, bytes, sync, hashed);
    }

    // The same, in the folder `parent` (a folder to be made: mkdir()'s identifier).
    void closeIn(const QString &parent, const QString &name, const QByteArray &bytes, bool sync = false, bool hashed = true)
    {
        m_parents[name] = parent;
        Version version{bytes, now(), {}, {}};
        const QString older = m_contents.value(name);
        const QString contents = QStringLiteral("contents-%1").arg(++m_counter);
        files.write(Store + QLatin1Char('/') + contents, bytes);
        WaitingUploads::Entry entry;
        entry.file = contents;
        entry.parent = parent;
        entry.name = name;
        entry.size = quint64(bytes.size());
        if (hashed)
            entry.sha1 = sha1Of(bytes);
        entry.supersedes = older;
        ASSERT_TRUE(store.put(entry, sync));
        version.closed = now();
        if (sync)
            version.synced = now();
        if (sync)
            m_synced.insert(name);
        else if (older.isEmpty())
            m_synced.erase(name);
        if (!older.isEmpty())
            files.remove(Store + QLatin1Char('/') + older); // the caller's part
        m_contents[name] = contents;
        promises.versions[name].push_back(version);
        promises.account[name] = store.account();
    }

    // fsync of a closed file that waits: its entry and contents reach the disk.
    void sync(const QString &name)
    {
        const QString contents = m_contents.value(name);
        WaitingUploads::Entry entry;
        entry.file = contents;
        entry.parent = m_parents.value(name);
        entry.name = name;
        entry.size = quint64(promises.versions[name].back().bytes.size());
        entry.sha1 = sha1Of(promises.versions[name].back().bytes);
        ASSERT_TRUE(store.put(entry, true));
        promises.versions[name].back().synced = now();
        m_synced.insert(name);
    }

    // Its creation is about to be sent (the upload starts once this returns): the entry says so.
    void sending(const QString &name, bool synced = false)
    {
        const QByteArray &bytes = promises.versions[name].back().bytes;
        WaitingUploads::Entry entry;
        entry.file = m_contents.value(name);
        entry.parent = m_parents.value(name);
        entry.name = name;
        entry.size = quint64(bytes.size());
        entry.sha1 = sha1Of(bytes);
        entry.sentParent = entry.parent;
        entry.sentName = name;
        entry.sentSha1 = entry.sha1;
        entry.sentSize = entry.size;
        ASSERT_TRUE(store.put(entry, false));
        promises.sent[name] = {now(), synced || m_synced.contains(name)};
    }

    // The service stored it: the entry goes, then the contents.
    void stored(const QString &name)
    {
        // On the service from the upload's answer on.
        promises.stored[name] = now();
        const QString contents = m_contents.take(name);
        store.remove(contents);
        files.remove(Store + QLatin1Char('/') + contents);
    }

    void refused(const QString &name)
    {
        const QString contents = m_contents.take(name);
        promises.refusing[name] = now();
        ASSERT_TRUE(store.keepRefused(contents, Domain, name));
        promises.keptAside[name] = now();
    }

    void failed(const QString &name) { store.setFailed(m_contents.value(name), true); }

    // While the service cannot be asked, the program removes the stored item `item` (a file,
    // or an empty folder): the unlink answers once the removal's entry is on the disk.
    void remove(const QString &item, bool folder = false)
    {
        WaitingUploads::Entry entry;
        entry.item = item;
        entry.parent = QStringLiteral("folder-1");
        entry.name = item + (folder ? QString() : QStringLiteral(".txt"));
        entry.baseVersion = QStringLiteral("v3:%1").arg(item.size());
        entry.folder = folder;
        const size_t started = now();
        ASSERT_TRUE(store.putRemoval(entry));
        EXPECT_EQ(entry.account, store.account());
        promises.removals.push_back({entry, started, now(), {}, {}});
    }

    // While the service cannot be asked, the program renames or moves the stored item `item` to
    // `toName` in `toParent`: the rename answers once the move's entry is on the disk.
    void move(const QString &item, const QString &toParent, const QString &toName, bool folder = false)
    {
        WaitingUploads::Entry entry;
        entry.move = true;
        entry.item = item;
        entry.parent = QStringLiteral("folder-1");
        entry.name = item + (folder ? QString() : QStringLiteral(".txt"));
        entry.toParent = toParent;
        entry.toName = toName;
        entry.baseVersion = QStringLiteral("v3:%1").arg(item.size());
        entry.folder = folder;
        const size_t started = now();
        ASSERT_TRUE(store.putRemoval(entry));
        EXPECT_TRUE(entry.move && !entry.removal);
        promises.removals.push_back({entry, started, now(), {}, {}});
    }

    // The service answers again, and made the removal or move (or would not make it): its entry
    // goes.
    void removalOver(const QString &item)
    {
        for (Promises::Removal &removal : promises.removals) {
            if (removal.entry.item != item)
                continue;
            removal.going = now();
            store.remove(removal.entry.file);
            removal.gone = now();
        }
    }

    // mkdir of `name` in `parent` while the service is not asked: it answers once the folder's
    // entry is on the disk. Answers the identifier the folder goes by until it is made.
    QString mkdir(const QString &name, const QString &parent = QStringLiteral("folder-1"))
    {
        WaitingUploads::Entry entry;
        entry.parent = parent;
        entry.name = name;
        const size_t started = now();
        if (!store.putFolder(entry)) {
            ADD_FAILURE() << "the folder was not kept: " << name.toStdString();
            return {};
        }
        EXPECT_EQ(entry.account, store.account());
        const QString identifier = WaitingUploads::folderIdentifier(entry.file);
        Promises::Folder &folder = promises.folders[identifier];
        folder.versions.push_back(entry);
        folder.answered.push_back(now());
        folder.started = started;
        return identifier;
    }

    // A folder still to be made renamed or moved (within those to be made, or stored ones).
    void moveFolder(const QString &identifier, const QString &name, const QString &parent)
    {
        Promises::Folder &folder = promises.folders[identifier];
        WaitingUploads::Entry entry = folder.versions.back();
        entry.name = name;
        entry.parent = parent;
        ASSERT_TRUE(store.putFolder(entry));
        folder.versions.push_back(entry);
        folder.answered.push_back(now());
    }

    // The service made it: its entry says so, and goes once no entry names it.
    void folderMade(const QString &identifier, const QString &item)
    {
        Promises::Folder &folder = promises.folders[identifier];
        WaitingUploads::Entry entry = folder.versions.back();
        entry.item = item;
        folder.leaving = now();
        ASSERT_TRUE(store.putFolder(entry));
        folder.versions.push_back(entry);
        folder.answered.push_back(now());
    }

    // rmdir of a folder not made yet: its entry goes, never while an entry names it.
    void rmdir(const QString &identifier)
    {
        Promises::Folder &folder = promises.folders[identifier];
        const QString file = folder.versions.back().file;
        if (store.holdsAnyIn(file)) {
            store.remove(file);
            EXPECT_TRUE(store.holds(file)) << "a folder's entry went while an entry names it";
            return;
        }
        folder.leaving = now();
        store.remove(file);
        EXPECT_FALSE(store.holds(file));
    }

    // The mount stops: the store goes on the disk, and nothing changes after it.
    void stop()
    {
        store.stop();
        promises.stopped = now();
    }

private:
    QMap<QString, QString> m_contents; // the waiting contents of each name
    QMap<QString, QString> m_parents;  // the folder each name is in
    std::set<QString> m_synced;        // names whose entry was synced (and stays so)
    int m_counter = 0;
};

struct Found
{
    std::map<QString, std::vector<QByteArray>> waiting; // recovered, by name
    std::map<QString, std::vector<WaitingUploads::Entry>> entries; // their entries, by name
    std::map<QString, QByteArray> kept;                 // in "Not uploaded", by name
    std::vector<WaitingUploads::Entry> foreign;
    std::vector<WaitingUploads::Entry> removals;        // recovered, in the order handed out
    std::vector<WaitingUploads::Entry> folders;         // recovered, in the order handed out
    bool foldersFirst = true;                           // handed out before every other entry
    std::set<QString> held;                             // of the removals' entries asked after, those the store holds
};

Found openAfterCrash(const RecordingFiles::State &left, const QString &account, const std::vector<Promises::Removal> &removals = {})
{
    RecordingFiles files(left);
    WaitingUploads store(files);
    Found found;
    if (!store.open(Home, Domain, account)) {
        ADD_FAILURE() << "the store did not open: " << store.error().toStdString();
        return found;
    }
    for (const auto &entry : store.recovered()) {
        if (entry.newFolder) {
            found.foldersFirst = found.foldersFirst && found.waiting.empty() && found.removals.empty();
            found.folders.push_back(entry);
            continue;
        }
        if (entry.isChange()) {
            found.removals.push_back(entry);
            continue;
        }
        const auto bytes = files.bytes(Store + QLatin1Char('/') + entry.file);
        found.waiting[entry.name].push_back(bytes.value_or(QByteArray("<no contents>")));
        found.entries[entry.name].push_back(entry);
    }
    for (const auto &[path, node] : files.state().names)
        if (QFileInfo(path).path() == Kept)
            found.kept[QFileInfo(path).fileName()] = *files.bytes(path);
    found.foreign = store.foreign();
    EXPECT_EQ(store.foreignCount(), found.foreign.size());
    for (const auto &removal : removals)
        if (store.holds(removal.entry.file))
            found.held.insert(removal.entry.file);
    return found;
}

const char *viewName(RecordingFiles::View view)
{
    switch (view) {
    case RecordingFiles::View::processEnded: return "the process ended";
    case RecordingFiles::View::powerLost: return "the power went";
    case RecordingFiles::View::namesWithoutData: return "names kept, data lost";
    case RecordingFiles::View::sizesWithoutData: return "names and sizes kept, data lost";
    case RecordingFiles::View::entriesWithoutContents: return "entries written back, contents lost";
    }
    return "";
}

// The removals and moves found after a cut: each one a removal or move put (whole: the item,
// where it was, where it went and the version it was made on), once, begun before the cut, and the account's that opened the store;
// in the order they were made. Each one the program was told of waits (its entry is on the
// disk, whatever became of the power) until its entry began to go, and none waits once it went;
// another account's stay in the store, never handed out.
void checkRemovals(const Promises &promises, const Found &found, size_t cut, const QString &account)
{
    std::set<QString> seen;
    quint64 lastOrder = 0;
    for (const WaitingUploads::Entry &entry : found.removals) {
        const auto put = std::find_if(promises.removals.begin(), promises.removals.end(), [&](const Promises::Removal &r) { return r.entry.file == entry.file; });
        if (put == promises.removals.end()) {
            ADD_FAILURE() << "a removal nobody made waits: " << entry.item.toStdString();
            continue;
        }
        EXPECT_TRUE(entry.item == put->entry.item && entry.parent == put->entry.parent && entry.name == put->entry.name
                    && entry.baseVersion == put->entry.baseVersion && entry.folder == put->entry.folder && entry.removal == put->entry.removal
                    && entry.move == put->entry.move && entry.toParent == put->entry.toParent && entry.toName == put->entry.toName)
            << "a removal or move waits for another item or place than the one changed: " << entry.item.toStdString();
        EXPECT_EQ(entry.account, account) << "another account's removal was handed out";
        EXPECT_LT(put->started, cut) << "a removal waits before it was made";
        EXPECT_TRUE(seen.insert(entry.file).second) << "a removal waits twice";
        EXPECT_GT(entry.order, lastOrder) << "removals are handed out in another order than they were made";
        lastOrder = entry.order;
    }
    for (const Promises::Removal &removal : promises.removals) {
        SCOPED_TRACE(removal.entry.item.toStdString());
        const bool told = removal.answered <= cut;
        const bool going = removal.going && *removal.going < cut;
        const bool gone = removal.gone && *removal.gone <= cut;
        if (removal.entry.account != account) {
            EXPECT_FALSE(seen.contains(removal.entry.file)) << "another account's removal was handed out";
            if (told && !going) {
                EXPECT_TRUE(found.held.contains(removal.entry.file)) << "another account's removal was lost";
            }
            continue;
        }
        if (told && !going) {
            EXPECT_TRUE(seen.contains(removal.entry.file)) << "a removal the program was told of was lost";
        }
        if (gone) {
            EXPECT_FALSE(seen.contains(removal.entry.file)) << "a removal made waits again";
        }
    }
}

// The folders to be made found after a cut: handed out first, parents before what they hold;
// each one a folder made in the mount, once, as one of its puts wrote it (its name and place
// whole, never another's), begun before the cut. Every entry that names a folder to be made
// finds it there; a folder the program was told of waits until it was made or removed.
void checkFolders(const Promises &promises, const Found &found, size_t cut, const QString &account)
{
    EXPECT_TRUE(found.foldersFirst) << "a folder to be made is handed out after what it holds";
    std::set<QString> seen;
    for (const WaitingUploads::Entry &entry : found.folders) {
        const QString identifier = WaitingUploads::folderIdentifier(entry.file);
        const auto put = promises.folders.find(identifier);
        if (put == promises.folders.end()) {
            ADD_FAILURE() << "a folder nobody made waits: " << entry.name.toStdString();
            continue;
        }
        EXPECT_LT(put->second.started, cut) << "a folder waits before it was made";
        EXPECT_EQ(entry.account, account) << "another account's folder was handed out";
        const bool whole = std::any_of(put->second.versions.begin(), put->second.versions.end(), [&entry](const WaitingUploads::Entry &v) {
            return v.name == entry.name && v.parent == entry.parent && v.item == entry.item && v.order == entry.order;
        });
        EXPECT_TRUE(whole) << "a folder waits as none of its puts wrote it: " << entry.name.toStdString();
        if (entry.parent.startsWith(QLatin1String("ferrow.mount.folder."))) {
            EXPECT_TRUE(seen.contains(entry.parent)) << "a folder is handed out before the folder it is in: " << entry.name.toStdString();
        }
        EXPECT_TRUE(seen.insert(identifier).second) << "a folder waits twice";
    }
    for (const auto &[name, entries] : found.entries)
        for (const WaitingUploads::Entry &entry : entries)
            if (entry.parent.startsWith(QLatin1String("ferrow.mount.folder."))) {
                EXPECT_TRUE(seen.contains(entry.parent)) << "a file waits in a folder whose entry is gone: " << name.toStdString();
            }
    for (const auto &[identifier, folder] : promises.folders) {
        SCOPED_TRACE(identifier.toStdString());
        if (folder.versions.front().account != account) {
            EXPECT_FALSE(seen.contains(identifier)) << "another account's folder was handed out";
            continue;
        }
        const bool told = !folder.answered.empty() && folder.answered.front() <= cut;
        const bool leaving = folder.leaving && *folder.leaving < cut;
        if (told && !leaving) {
            EXPECT_TRUE(seen.contains(identifier)) << "a folder the program was told of was lost";
        }
        // What it was last told of the folder (renamed, moved) is what waits: every put is synced.
        for (size_t n = folder.answered.size(); n-- > 0;) {
            if (folder.answered[n] > cut || leaving)
                continue;
            const auto waiting = std::find_if(found.folders.begin(), found.folders.end(), [&identifier](const WaitingUploads::Entry &e) {
                return WaitingUploads::folderIdentifier(e.file) == identifier;
            });
            if (waiting != found.folders.end()) {
                const bool atOrAfter = std::any_of(folder.versions.begin() + qsizetype(n), folder.versions.end(), [&](const WaitingUploads::Entry &v) {
                    return v.name == waiting->name && v.parent == waiting->parent && v.item == waiting->item;
                });
                EXPECT_TRUE(atOrAfter) << "a folder waits as it was before a change the program was told of";
            }
            break;
        }
    }
}

// Cuts the driver's recorded operations after each one, opens the store from what is left, seen
// every way, and checks the promises.
void checkEveryCut(const Driver &driver)
{
    const Promises &promises = driver.promises;
    const size_t operations = driver.files.history().size();
    for (size_t cut = 0; cut < operations; ++cut) {
        for (const auto view : {RecordingFiles::View::processEnded, RecordingFiles::View::powerLost, RecordingFiles::View::namesWithoutData,
                                RecordingFiles::View::sizesWithoutData, RecordingFiles::View::entriesWithoutContents}) {
            SCOPED_TRACE(testing::Message() << "cut after operation " << cut << " of " << operations - 1 << ", " << viewName(view));
            const Found found = openAfterCrash(driver.files.after(cut, view), Own, promises.removals);
            checkRemovals(promises, found, cut, Own);
            checkFolders(promises, found, cut, Own);
            for (const auto &[name, versions] : promises.versions) {
                SCOPED_TRACE(name.toStdString());
                const auto waiting = found.waiting.find(name);
                const auto &held = waiting == found.waiting.end() ? std::vector<QByteArray>() : waiting->second;
                if (promises.account.at(name) != Own) {
                    EXPECT_TRUE(held.empty()) << "another account's file was taken up";
                    continue;
                }
                // Never twice, and never bytes that no close of it ended with.
                EXPECT_LE(held.size(), 1u) << "waits more than once";
                for (const QByteArray &bytes : held) {
                    const bool closed = std::any_of(versions.begin(), versions.end(), [&](const Version &v) {
                        return v.bytes == bytes && v.started < cut;
                    });
                    EXPECT_TRUE(closed) << "waits with bytes no close ended with: " << bytes.left(40).toStdString();
                }
                const auto entries = found.entries.find(name);
                const auto &heldEntries = entries == found.entries.end() ? std::vector<WaitingUploads::Entry>() : entries->second;
                for (size_t i = 0; i < heldEntries.size() && i < held.size(); ++i)
                    EXPECT_TRUE(heldEntries[i].sha1.isEmpty() || heldEntries[i].sha1 == sha1Of(held[i])) << "waits with other bytes than its SHA-1 says";
                // An upload that may have started (once the entry said so) is looked for after
                // any crash its entry outlives: the entry still says so.
                const auto sent = promises.sent.find(name);
                const bool sentKept = sent != promises.sent.end() && sent->second.first <= cut
                    && (view == RecordingFiles::View::processEnded || sent->second.second);
                const auto storedAt = promises.stored.find(name);
                const bool storedBefore = storedAt != promises.stored.end() && storedAt->second <= cut;
                if (sentKept && !storedBefore && heldEntries.size() == 1) {
                    EXPECT_EQ(heldEntries.front().sentName, name) << "an entry forgot that its upload was sent";
                }
                if (sentKept && !storedBefore && view == RecordingFiles::View::processEnded) {
                    EXPECT_EQ(held.size(), 1u) << "a file whose upload was sent does not wait after the process ended";
                }
                // The last promise made by the cut: a close, where the process ended or the mount
                // stopped; an fsync, whatever happened.
                const bool stopped = promises.stopped && *promises.stopped <= cut;
                const Version *promised = nullptr;
                for (const Version &v : versions) {
                    const auto at = view == RecordingFiles::View::processEnded || stopped ? v.closed : v.synced;
                    if (at && *at <= cut)
                        promised = &v;
                }
                if (!promised)
                    continue;
                const auto stored = promises.stored.find(name);
                if (stored != promises.stored.end() && stored->second <= cut)
                    continue; // on the service
                const auto keptAside = promises.keptAside.find(name);
                if (keptAside != promises.keptAside.end() && keptAside->second <= cut) {
                    EXPECT_TRUE(found.kept.contains(name) && found.kept.at(name) == versions.back().bytes) << "kept aside, then lost";
                    continue;
                }
                // Its promised version, or a later one whose close was under way.
                std::vector<QByteArray> allowed;
                for (const Version &v : versions)
                    if (&v >= promised && v.started < cut)
                        allowed.push_back(v.bytes);
                const bool waits = held.size() == 1 && std::find(allowed.begin(), allowed.end(), held.front()) != allowed.end();
                bool keptWhole = false;
                for (const auto &[keptName, bytes] : found.kept)
                    keptWhole = keptWhole || std::find(allowed.begin(), allowed.end(), bytes) != allowed.end();
                const auto refusing = promises.refusing.find(name);
                if ((view == RecordingFiles::View::processEnded || stopped) && (refusing == promises.refusing.end() || refusing->second > cut))
                    EXPECT_TRUE(waits) << "a closed file does not wait after the process ended or the mount stopped";
                else
                    EXPECT_TRUE(waits || keptWhole) << "a synced file was lost";
            }
        }
    }
}

QByteArray bytesOf(char letter, int size)
{
    return QByteArray(size, letter);
}

TEST(StoreCrashTest, ClosesAndFsyncsSurviveEveryCut)
{
    Driver driver;
    driver.close(QStringLiteral("a.txt"), bytesOf('a', 100));
    driver.close(QStringLiteral("b.txt"), bytesOf('b', 200), true);
    driver.close(QStringLiteral("c.txt"), bytesOf('c', 50));
    driver.sync(QStringLiteral("c.txt"));
    driver.failed(QStringLiteral("c.txt"));
    checkEveryCut(driver);
}

TEST(StoreCrashTest, AWaitingFileWrittenAgainNeverWaitsTornOrTwice)
{
    Driver driver;
    driver.close(QStringLiteral("a.txt"), bytesOf('1', 100));
    driver.close(QStringLiteral("a.txt"), bytesOf('2', 300));
    driver.close(QStringLiteral("s.txt"), bytesOf('1', 100), true);
    driver.close(QStringLiteral("s.txt"), bytesOf('2', 40)); // a plain close after an fsync
    driver.close(QStringLiteral("s.txt"), bytesOf('3', 70), true);
    checkEveryCut(driver);
}

// Contents written elsewhere than at their end have no SHA-1 in their entry until their upload
// starts: after a power loss their size alone cannot tell torn bytes, so they are kept aside,
// never uploaded.
TEST(StoreCrashTest, ContentsWithoutASha1AreNeverTakenUpUncheckedAfterAPowerLoss)
{
    Driver driver;
    driver.close(QStringLiteral("db.bin"), bytesOf('d', 100), false, false);
    driver.close(QStringLiteral("synced.bin"), bytesOf('s', 100), true, false);
    driver.close(QStringLiteral("db.bin"), bytesOf('e', 100), false, false);
    checkEveryCut(driver);
}

// A mount that stops puts its whole store on the disk first: whatever the power does after, every
// file closed before the stop waits, and the next start reads none of them to check them.
TEST(StoreCrashTest, AStopPutsEveryClosedFileOnTheDisk)
{
    Driver driver;
    driver.close(QStringLiteral("a.txt"), bytesOf('a', 100));
    driver.close(QStringLiteral("b.bin"), bytesOf('b', 100), false, false);
    driver.close(QStringLiteral("a.txt"), bytesOf('A', 120));
    driver.close(QStringLiteral("c.txt"), bytesOf('c', 50), true);
    driver.stop();
    checkEveryCut(driver);

    RecordingFiles files(driver.files.after(driver.files.history().size() - 1, RecordingFiles::View::sizesWithoutData));
    WaitingUploads store(files);
    ASSERT_TRUE(store.open(Home, Domain, Own));
    EXPECT_EQ(files.digests.load(), 0);
    EXPECT_EQ(store.recovered().size(), 3u);
    EXPECT_TRUE(store.kept().empty());
    // The mark went with that opening: a power loss from now on finds none.
    EXPECT_FALSE(files.bytes(Store + QLatin1Char('/') + WaitingUploads::StoppedFileName));
}

TEST(StoreCrashTest, StoredAndRefusedFilesLeaveOnceAndKeptOnesStay)
{
    Driver driver;
    driver.close(QStringLiteral("up.txt"), bytesOf('u', 100), true);
    driver.close(QStringLiteral("no.txt"), bytesOf('n', 100), true);
    driver.close(QStringLiteral("plain.txt"), bytesOf('p', 100));
    driver.stored(QStringLiteral("up.txt"));
    driver.refused(QStringLiteral("no.txt"));
    driver.stored(QStringLiteral("plain.txt"));
    checkEveryCut(driver);
}

// Before a creation is sent its entry says where to and what: a crash once the service may hold
// the file (after the completion, before the entry went) leaves an entry the next start looks
// for it by, never one that has forgotten it.
TEST(StoreCrashTest, AnEntryWhoseCreationWasSentSaysSoAfterEveryCut)
{
    Driver driver;
    driver.close(QStringLiteral("plain.txt"), bytesOf('p', 100));
    driver.close(QStringLiteral("synced.txt"), bytesOf('s', 120), true);
    driver.sending(QStringLiteral("plain.txt"));
    driver.sending(QStringLiteral("synced.txt"));
    driver.failed(QStringLiteral("synced.txt"));
    driver.close(QStringLiteral("again.txt"), bytesOf('1', 60));
    driver.sending(QStringLiteral("again.txt"));
    driver.close(QStringLiteral("again.txt"), bytesOf('2', 70)); // written anew while it went
    driver.stored(QStringLiteral("plain.txt"));
    checkEveryCut(driver);
}

TEST(StoreCrashTest, KeepingAsideAcrossFileSystemsLosesNothing)
{
    Driver driver;
    driver.files.otherDevice = Home + QStringLiteral("/FerrowFileProvider/Not uploaded");
    driver.close(QStringLiteral("no.txt"), bytesOf('n', 100), true);
    driver.close(QStringLiteral("also.txt"), bytesOf('m', 100));
    driver.refused(QStringLiteral("no.txt"));
    driver.refused(QStringLiteral("also.txt"));
    checkEveryCut(driver);
}

TEST(StoreCrashTest, AnotherAccountsFilesAreNeverTakenUpAndNeverLost)
{
    Driver driver;
    driver.close(QStringLiteral("mine.txt"), bytesOf('m', 100), true);
    // Another account signs in under the running mount; what is written now is theirs.
    EXPECT_TRUE(driver.store.switchAccount(Other).empty());
    driver.close(QStringLiteral("theirs.txt"), bytesOf('t', 100), true);
    // A rewrite of one's own file keeps the account that wrote it.
    driver.close(QStringLiteral("mine.txt"), bytesOf('n', 120), true);
    EXPECT_EQ(driver.promises.account.at(QStringLiteral("theirs.txt")), Other);
    driver.promises.account[QStringLiteral("mine.txt")] = Own;
    checkEveryCut(driver);

    // Opened as the other account, its file is taken up and mine waits, kept.
    const Found asOther = openAfterCrash(driver.files.after(driver.files.history().size() - 1, RecordingFiles::View::powerLost), Other);
    ASSERT_EQ(asOther.waiting.size(), 1u);
    EXPECT_TRUE(asOther.waiting.contains(QStringLiteral("theirs.txt")));
    ASSERT_EQ(asOther.foreign.size(), 1u);
    EXPECT_EQ(asOther.foreign.front().name, QStringLiteral("mine.txt"));
    // While nobody is known to be signed in, nothing is taken up.
    const Found asNobody = openAfterCrash(driver.files.after(driver.files.history().size() - 1, RecordingFiles::View::powerLost), QString());
    EXPECT_TRUE(asNobody.waiting.empty());
    EXPECT_EQ(asNobody.foreign.size(), 2u);
}

// A removal or a move made while the service could not be asked is on the disk once the program
// is told so: every cut, the power lost too, leaves it waiting whole (the item it names, never
// another, and where it went), once, in the one order the removals and moves were made in
// ("rm a; mv b a": the removal first), beside the files that wait, until it is made; then it
// waits no more. Another account's stay in the store for it.
TEST(StoreCrashTest, RemovalsAndMovesWaitWholeInTheirOrderAfterEveryCut)
{
    Driver driver;
    driver.close(QStringLiteral("a.txt"), bytesOf('a', 100));
    driver.remove(QStringLiteral("item-1"));
    driver.move(QStringLiteral("item-4"), QStringLiteral("folder-1"), QStringLiteral("item-1.txt")); // takes the removed one's name
    driver.move(QStringLiteral("item-5"), QStringLiteral("folder-2"), QStringLiteral("moved"), true);
    driver.close(QStringLiteral("item-4.txt"), bytesOf('n', 60)); // a new file takes the moved one's name
    driver.remove(QStringLiteral("item-2"), true);
    driver.remove(QStringLiteral("item-3"));
    driver.removalOver(QStringLiteral("item-1"));
    driver.removalOver(QStringLiteral("item-4"));
    driver.stored(QStringLiteral("item-4.txt"));
    EXPECT_TRUE(driver.store.switchAccount(Other).empty());
    driver.remove(QStringLiteral("theirs"));
    driver.move(QStringLiteral("theirs-moved"), QStringLiteral("folder-3"), QStringLiteral("there.txt"));
    driver.removalOver(QStringLiteral("item-3"));
    driver.stop();
    checkEveryCut(driver);

    // The other account's removal and move are its own, handed out once it opens the store, in
    // their order.
    const Found asOther = openAfterCrash(driver.files.after(driver.files.history().size() - 1, RecordingFiles::View::powerLost), Other,
                                         driver.promises.removals);
    checkRemovals(driver.promises, asOther, driver.files.history().size() - 1, Other);
    ASSERT_EQ(asOther.removals.size(), 2u);
    EXPECT_EQ(asOther.removals.front().item, QStringLiteral("theirs"));
    EXPECT_EQ(asOther.removals.back().item, QStringLiteral("theirs-moved"));
    // Signed in under the running mount, the account gets its removals and moves then.
    RecordingFiles files(driver.files.after(driver.files.history().size() - 1, RecordingFiles::View::powerLost));
    WaitingUploads store(files);
    ASSERT_TRUE(store.open(Home, Domain, Own));
    const std::vector<WaitingUploads::Entry> theirs = store.switchAccount(Other);
    ASSERT_EQ(theirs.size(), 2u);
    EXPECT_TRUE(theirs.front().removal);
    EXPECT_EQ(theirs.front().item, QStringLiteral("theirs"));
    EXPECT_TRUE(theirs.back().move);
    EXPECT_EQ(theirs.back().toName, QStringLiteral("there.txt"));
    ASSERT_EQ(store.removals().size(), 2u);
    // Only a.txt waits, now for the account that wrote it: a removal is no file that waits.
    EXPECT_EQ(store.totals().files, 1u);
    EXPECT_EQ(store.foreignCount(), 1u);
}

// A folder made while the service is not asked is on the disk once the mkdir answers, before any
// entry of what it holds: every cut, the power lost too, leaves every file waiting in such a
// folder with the folder's entry, handed out before it, parents first (a folder moved into one
// made after it too); a rename waits as the program was told of it; a folder made goes once
// nothing names it, and one removed before it was made goes.
TEST(StoreCrashTest, FoldersToBeMadeWaitBeforeWhatTheyHoldAfterEveryCut)
{
    Driver driver;
    const QString a = driver.mkdir(QStringLiteral("a"));
    const QString b = driver.mkdir(QStringLiteral("b"), a);
    driver.closeIn(b, QStringLiteral("b1.txt"), bytesOf('1', 100));
    driver.closeIn(a, QStringLiteral("a1.txt"), bytesOf('2', 80), true);
    const QString c = driver.mkdir(QStringLiteral("c"), b);
    driver.closeIn(c, QStringLiteral("c1.txt"), bytesOf('3', 60));
    const QString empty = driver.mkdir(QStringLiteral("empty"));
    const QString later = driver.mkdir(QStringLiteral("later"));
    driver.moveFolder(c, QStringLiteral("c2"), later); // into a folder made after it
    driver.rmdir(a);                                    // holds entries: stays
    driver.rmdir(empty);
    driver.folderMade(a, QStringLiteral("item-a"));
    driver.sending(QStringLiteral("a1.txt"));
    driver.stored(QStringLiteral("a1.txt"));
    driver.folderMade(b, QStringLiteral("item-b"));
    driver.stored(QStringLiteral("b1.txt")); // b goes, then a
    EXPECT_FALSE(driver.store.holds(driver.promises.folders[b].versions.front().file));
    EXPECT_FALSE(driver.store.holds(driver.promises.folders[a].versions.front().file));
    EXPECT_TRUE(driver.store.switchAccount(Other).empty());
    const QString theirs = driver.mkdir(QStringLiteral("theirs"));
    driver.closeIn(theirs, QStringLiteral("t.txt"), bytesOf('t', 40));
    checkEveryCut(driver);

    // c2 waits in later, made after it: later first.
    RecordingFiles files(driver.files.after(driver.files.history().size() - 1, RecordingFiles::View::processEnded));
    WaitingUploads store(files);
    ASSERT_TRUE(store.open(Home, Domain, Own));
    const std::vector<WaitingUploads::Entry> mine = store.folders();
    ASSERT_EQ(mine.size(), 2u);
    EXPECT_EQ(mine[0].name, QStringLiteral("later"));
    EXPECT_EQ(mine[1].name, QStringLiteral("c2"));
    EXPECT_EQ(mine[1].parent, later);
    // The other account's folder and its file wait for it, the folder first.
    const std::vector<WaitingUploads::Entry> forThem = store.switchAccount(Other);
    ASSERT_EQ(forThem.size(), 2u);
    EXPECT_TRUE(forThem[0].newFolder);
    EXPECT_EQ(forThem[0].name, QStringLiteral("theirs"));
    EXPECT_EQ(forThem[1].parent, theirs);
    // No entry is written in a folder whose entry is gone.
    WaitingUploads::Entry orphan;
    orphan.file = QStringLiteral("contents-orphan");
    orphan.parent = a;
    orphan.name = QStringLiteral("o.txt");
    EXPECT_FALSE(store.put(orphan, false));
}

TEST(StoreCrashTest, AStoreOfAnEarlierVersionIsTakenOverWholeAtEveryCut)
{
    // What an earlier version left in the cache: entries without an account, and the store's
    // "Account" file naming whose they are.
    RecordingFiles files;
    for (const QString &folder : {QStringLiteral("/home/u/.cache"), QStringLiteral("/home/u/.cache/FerrowFileProvider"),
                                  QStringLiteral("/home/u/.cache/FerrowFileProvider/Domains"),
                                  QStringLiteral("/home/u/.cache/FerrowFileProvider/Domains/files.example"), Former})
        files.makeFolder(folder);
    files.otherDevice = QStringLiteral("/home/u/.cache");
    files.create(Former + QStringLiteral("/Account"), "7 someone", true);
    const std::map<QString, QByteArray> left{{QStringLiteral("one.txt"), bytesOf('1', 10)}, {QStringLiteral("two.txt"), bytesOf('2', 20)}};
    int n = 0;
    for (const auto &[name, bytes] : left) {
        const QString file = QStringLiteral("contents-old%1").arg(++n);
        files.create(Former + QLatin1Char('/') + file, bytes, true);
        files.create(Former + QLatin1Char('/') + file + QStringLiteral(".wait"),
                     QStringLiteral(R"({"parent":"f","name":"%1","size":%2,"modified":0})").arg(name).arg(bytes.size()).toUtf8(), true);
    }
    files.syncFolder(Former);
    const size_t before = files.history().size() - 1;
    {
        WaitingUploads store(files);
        ASSERT_TRUE(store.open(Home, Domain, Own, Former));
        EXPECT_EQ(store.recovered().size(), 2u);
    }
    for (size_t cut = before; cut < files.history().size(); ++cut) {
        for (const auto view : {RecordingFiles::View::processEnded, RecordingFiles::View::powerLost}) {
            SCOPED_TRACE(testing::Message() << "cut after operation " << cut << ", " << viewName(view));
            RecordingFiles again(files.after(cut, view));
            WaitingUploads store(again);
            ASSERT_TRUE(store.open(Home, Domain, Own, Former));
            std::map<QString, int> seen;
            for (const auto &entry : store.recovered()) {
                ++seen[entry.name];
                EXPECT_EQ(again.bytes(Store + QLatin1Char('/') + entry.file), left.at(entry.name));
            }
            for (const auto &[name, bytes] : left)
                EXPECT_EQ(seen[name], 1) << name.toStdString();
        }
    }
}

TEST(StoreOpeningTest, WhatCannotBeAccountedForIsKeptAsideNeverUploadedOrRemoved)
{
    struct Case
    {
        const char *what;
        QByteArray entry;
        QByteArray contents;
    };
    const QByteArray good = R"({"parent":"f","name":"x.txt","size":5,"account":"7","modified":0})";
    const std::vector<Case> cases{
        {"an entry that is no JSON", "{\"parent\":\"f\",\"na", "hello"},
        {"an empty entry", "", "hello"},
        {"contents shorter than the entry says", good, "hel"},
        {"contents of the wrong size, longer", good, "hello world"},
        {"an entry larger than any entry", QByteArray(WaitingUploads::EntryLimit + 1, ' '), "hello"},
        // A power loss kept the size but not the bytes of contents never synced.
        {"contents of the right size but other bytes, written before this boot",
         R"({"parent":"f","name":"x.txt","size":5,"account":"7","modified":0,"boot":"boot-0","sha1":"aaf4c61ddcc5e8a2dabede0f3b482cd9aea9434d"})",
         QByteArray(5, '\0')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RecordingFiles files;
        WaitingUploads store(files);
        ASSERT_TRUE(store.open(Home, Domain, Own));
        store.close();
        files.create(Store + QStringLiteral("/contents-abc"), c.contents, true);
        files.create(Store + QStringLiteral("/contents-abc.wait"), c.entry, true);
        ASSERT_TRUE(store.open(Home, Domain, Own));
        EXPECT_TRUE(store.recovered().empty());
        ASSERT_EQ(store.kept().size(), 1u);
        const QString path = store.kept().front().path;
        EXPECT_TRUE(path.startsWith(Kept + QLatin1Char('/'))) << path.toStdString();
        EXPECT_EQ(files.bytes(path), c.contents);
        EXPECT_FALSE(store.kept().front().reason.isEmpty());
    }
}

TEST(StoreOpeningTest, FoldersOfAnotherUserOrOpenToOthersAreRefused)
{
    struct Case
    {
        const char *what;
        uid_t owner;
        unsigned mode;
    };
    for (const Case &c : {Case{"another user's", 1001, 0700}, Case{"open to others' writes", 1000, 0777}, Case{"open to others' reads", 1000, 0755}}) {
        SCOPED_TRACE(c.what);
        RecordingFiles files;
        files.folderOwner = c.owner;
        files.folderMode = c.mode;
        WaitingUploads store(files);
        EXPECT_FALSE(store.open(Home, Domain, Own));
        EXPECT_FALSE(store.isOpen());
        EXPECT_TRUE(store.error().contains(QStringLiteral("refused"))) << store.error().toStdString();
    }
}

// On the local disk: links are refused, never followed.
TEST(StoreOpeningTest, AStoreFolderThatIsALinkIsRefusedAndWhatItPointsAtLeftAlone)
{
    const QString home = ferrow::test::scratchDir(QStringLiteral("store-link"));
    const QString elsewhere = home + QStringLiteral("/elsewhere");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    ::chmod(QFile::encodeName(elsewhere).constData(), 0700);
    QFile bait(elsewhere + QStringLiteral("/contents-abc"));
    ASSERT_TRUE(bait.open(QIODevice::WriteOnly));
    bait.write("keep me");
    bait.close();
    ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/FerrowFileProvider/Waiting uploads")));
    ASSERT_TRUE(QFile::link(elsewhere, WaitingUploads::folderFor(home, Domain)));

    WaitingUploads store;
    EXPECT_FALSE(store.open(home, Domain, Own));
    EXPECT_TRUE(store.error().contains(QStringLiteral("refused"))) << store.error().toStdString();
    EXPECT_TRUE(QFile::exists(elsewhere + QStringLiteral("/contents-abc")));
}

TEST(StoreOpeningTest, EntriesAndContentsThatAreLinksAreNotFollowed)
{
    const QString home = ferrow::test::scratchDir(QStringLiteral("store-entry-links"));
    WaitingUploads store;
    ASSERT_TRUE(store.open(home, Domain, Own));
    const QString folder = store.folder();
    store.close();
    const QString outside = home + QStringLiteral("/outside.txt");
    QFile file(outside);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"parent":"f","name":"x.txt","size":7,"account":"7","modified":0})");
    file.close();
    // An entry that is a link, and an entry whose contents are one.
    ASSERT_TRUE(QFile::link(outside, folder + QStringLiteral("/contents-one.wait")));
    QFile::copy(outside, folder + QStringLiteral("/contents-two.wait"));
    ASSERT_TRUE(QFile::link(outside, folder + QStringLiteral("/contents-two")));

    ASSERT_TRUE(store.open(home, Domain, Own));
    EXPECT_TRUE(store.recovered().empty());
    EXPECT_TRUE(QFile::exists(outside));
    QFile again(outside);
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_TRUE(again.readAll().startsWith("{\"parent\""));
}

TEST(StoreOpeningTest, TheStoreAndTheKeptFilesAreTheUsersAlone)
{
    const QString home = ferrow::test::scratchDir(QStringLiteral("store-modes"));
    WaitingUploads store;
    ASSERT_TRUE(store.open(home, Domain, Own));
    QFile contents(store.folder() + QStringLiteral("/contents-abc"));
    ASSERT_TRUE(contents.open(QIODevice::WriteOnly));
    contents.write("hello");
    contents.close();
    WaitingUploads::Entry entry;
    entry.file = QStringLiteral("contents-abc");
    entry.parent = QStringLiteral("f");
    entry.name = QStringLiteral("x.txt");
    entry.size = 5;
    ASSERT_TRUE(store.put(entry, true));
    const auto kept = store.keepRefused(entry.file, Domain, entry.name);
    ASSERT_TRUE(kept);
    for (const QString &folder : {store.folder(), QFileInfo(*kept).path()}) {
        struct stat status;
        ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777u, 0700u) << folder.toStdString();
    }
    QFile keptFile(*kept);
    ASSERT_TRUE(keptFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(keptFile.readAll(), "hello");
    EXPECT_FALSE(QFile::exists(store.folder() + QStringLiteral("/contents-abc")));
}

} // namespace

namespace {

// A start in the boot the contents were written in (the process was killed, or stopped) reads
// none of them: they are what the process wrote. Neither does one after synced contents, nor one
// after a stop that put the store on the disk. Only unsynced contents of an earlier boot are
// read, and those whose SHA-1 is right wait; without a SHA-1 they cannot be checked, and are
// kept for the user.
TEST(StoreOpeningTest, OnlyUnsyncedContentsOfAnEarlierBootAreReadAtTheOpening)
{
    struct Case
    {
        const char *what;
        const char *boot;
        bool synced;
        bool hashed;
        bool stopped; // the mount before stopped, its store put on the disk
        int reads;
        bool waits;
    };
    const QByteArray hello = "hello";
    for (const Case &c : {Case{"written in this boot", "boot-1", false, true, false, 0, true},
                          Case{"synced in an earlier boot", "boot-0", true, true, false, 0, true},
                          Case{"not synced, in an earlier boot", "boot-0", false, true, false, 1, true},
                          Case{"not synced, in an earlier boot, then stopped", "boot-0", false, true, true, 0, true},
                          Case{"no SHA-1, in this boot", "boot-1", false, false, false, 0, true},
                          Case{"no SHA-1, not synced, in an earlier boot", "boot-0", false, false, false, 0, false},
                          Case{"no SHA-1, not synced, in an earlier boot, then stopped", "boot-0", false, false, true, 0, true}}) {
        SCOPED_TRACE(c.what);
        RecordingFiles files;
        WaitingUploads store(files);
        ASSERT_TRUE(store.open(Home, Domain, Own));
        files.create(Store + QStringLiteral("/contents-abc"), hello, true);
        files.create(Store + QStringLiteral("/contents-abc.wait"),
                     QStringLiteral(R"({"parent":"f","name":"x.txt","size":5,"account":"7","modified":0,"boot":"%1"%2%3})")
                         .arg(QLatin1String(c.boot), c.hashed ? QStringLiteral(R"(,"sha1":"%1")").arg(sha1Of(hello)) : QString(),
                              c.synced ? QStringLiteral(R"(,"synced":true)") : QString())
                         .toUtf8(),
                     true);
        if (c.stopped)
            store.stop();
        else
            store.close();
        files.digests = 0;
        ASSERT_TRUE(store.open(Home, Domain, Own));
        EXPECT_EQ(files.digests, c.reads);
        ASSERT_EQ(store.recovered().size(), c.waits ? 1u : 0u);
        EXPECT_EQ(store.kept().size(), c.waits ? 0u : 1u);
        // What a power loss may have taken of later rewrites of the entry is looked for.
        if (c.waits) {
            EXPECT_EQ(store.recovered().front().unsettled, !c.synced && !c.stopped && QByteArray(c.boot) == "boot-0");
        }
        if (!c.waits) {
            EXPECT_EQ(files.bytes(Kept + QStringLiteral("/x.txt")), hello);
        }
    }
}

// Thousands wait after a tar, and the opening reads them side by side: each entry still comes
// out as it would alone, the sound ones taken up, the others kept aside, and only the unsynced
// contents of an earlier boot read.
TEST(StoreOpeningTest, ManyEntriesAreEachTakenUpOrKeptAsAloneWhenReadSideBySide)
{
    RecordingFiles files;
    WaitingUploads store(files);
    ASSERT_TRUE(store.open(Home, Domain, Own));
    store.close();
    constexpr int Entries = 1000;
    const QByteArray hello = "hello";
    QSet<QString> sound, kept;
    int earlier = 0;
    for (int n = 0; n < Entries; ++n) {
        const QString file = QStringLiteral("contents-%1").arg(n, 6, 10, QLatin1Char('0'));
        const bool shortened = n % 97 == 0, unreadable = n % 101 == 0;
        const bool fromEarlierBoot = n % 3 == 0 && !shortened && !unreadable;
        earlier += fromEarlierBoot ? 1 : 0;
        files.create(Store + QLatin1Char('/') + file, shortened ? hello.left(2) : hello, true);
        files.create(Store + QLatin1Char('/') + file + WaitingUploads::EntrySuffix,
                     unreadable ? QByteArray("{\"parent\":") :
                     QStringLiteral(R"({"parent":"f","name":"%1.txt","size":5,"account":"7","modified":0,"boot":"%2","sha1":"%3"})")
                         .arg(file, QLatin1String(fromEarlierBoot ? "boot-0" : "boot-1"), sha1Of(hello))
                         .toUtf8(),
                     true);
        (shortened || unreadable ? kept : sound).insert(file);
    }
    files.digests = 0;
    ASSERT_TRUE(store.open(Home, Domain, Own));
    EXPECT_EQ(files.digests.load(), earlier);
    QSet<QString> recovered;
    for (const WaitingUploads::Entry &entry : store.recovered()) {
        recovered.insert(entry.file);
        EXPECT_EQ(entry.name, entry.file + QStringLiteral(".txt"));
    }
    EXPECT_EQ(recovered, sound);
    QSet<QString> keptNames;
    for (const WaitingUploads::Kept &one : store.kept())
        keptNames.insert(one.name.section(QLatin1Char('.'), 0, 0));
    EXPECT_EQ(keptNames, kept);
    EXPECT_EQ(store.totals().files, unsigned(sound.size()));
}

// A crash can leave a chain of versions of one file, each naming the one it supersedes: only the
// last is taken up, whatever the order the store reads them in.
TEST(StoreOpeningTest, OnlyTheLastOfAChainOfSupersedingVersionsWaits)
{
    for (const QStringList &names : {QStringList{QStringLiteral("contents-a"), QStringLiteral("contents-b"), QStringLiteral("contents-c")},
                                     QStringList{QStringLiteral("contents-c"), QStringLiteral("contents-b"), QStringLiteral("contents-a")}}) {
        SCOPED_TRACE(names.join(QLatin1Char(' ')).toStdString());
        RecordingFiles files;
        WaitingUploads store(files);
        ASSERT_TRUE(store.open(Home, Domain, Own));
        store.close();
        for (qsizetype i = 0; i < names.size(); ++i) {
            const QString supersedes = i > 0 ? QStringLiteral(R"(,"supersedes":"%1")").arg(names[i - 1]) : QString();
            files.create(Store + QLatin1Char('/') + names[i], QByteArray(int(i + 1), 'x'), true);
            files.create(Store + QLatin1Char('/') + names[i] + QStringLiteral(".wait"),
                         QStringLiteral(R"({"parent":"f","name":"x.txt","size":%1,"account":"7","modified":0,"boot":"boot-1"%2})").arg(i + 1).arg(supersedes).toUtf8(), true);
        }
        ASSERT_TRUE(store.open(Home, Domain, Own));
        ASSERT_EQ(store.recovered().size(), 1u);
        EXPECT_EQ(store.recovered().front().file, names.last());
        EXPECT_FALSE(files.bytes(Store + QLatin1Char('/') + names[0]));
        EXPECT_FALSE(files.bytes(Store + QLatin1Char('/') + names[1]));
    }
}

TEST(StoreWriteTest, AnEntryLeftHalfWrittenUnderItsWritingNameDoesNotStopTheNextClose)
{
    // A write whose rename and then removal failed leaves its entry under the name it is written
    // under; the next close of the file writes over it, and what waits is the new entry.
    Driver driver;
    driver.close(QStringLiteral("a.txt"), "first");
    QString file;
    for (const auto &[path, node] : driver.files.state().names) {
        if (path.endsWith(WaitingUploads::EntrySuffix))
            file = QFileInfo(path).fileName().chopped(WaitingUploads::EntrySuffix.size());
    }
    ASSERT_FALSE(file.isEmpty());
    driver.files.write(Store + QStringLiteral("/.entry-") + file, "{\"parent\":");

    WaitingUploads::Entry entry;
    entry.file = file;
    entry.parent = QStringLiteral("folder-1");
    entry.name = QStringLiteral("a.txt");
    entry.size = 5;
    entry.failed = true;
    ASSERT_TRUE(driver.store.put(entry, false));

    EXPECT_FALSE(driver.files.bytes(Store + QStringLiteral("/.entry-") + file));
    EXPECT_TRUE(driver.files.bytes(Store + QLatin1Char('/') + file + WaitingUploads::EntrySuffix).value_or(QByteArray()).contains("\"failed\":true"));
    const Found found = openAfterCrash(driver.files.after(driver.now(), RecordingFiles::View::processEnded), Own);
    ASSERT_EQ(found.waiting.count(QStringLiteral("a.txt")), 1u);
    EXPECT_EQ(found.waiting.at(QStringLiteral("a.txt")), std::vector<QByteArray>{"first"});
    EXPECT_TRUE(found.kept.empty());
}

TEST(StoreWriteTest, AnEntryWrittenAgainSaysAllItSaidWhenItWasPut)
{
    // The store keeps its entries in a form of its own while they wait; one written again (its
    // upload failed) is made whole from that form, and must say all it said when it was put.
    struct Case
    {
        const char *what;
        std::function<void(WaitingUploads::Entry &)> set;
    };
    const Case cases[] = {
        {"a new file", [](WaitingUploads::Entry &) {}},
        {"a new file that gave up its name and whose creation was sent",
         [](WaitingUploads::Entry &entry) {
             entry.yielded = QStringLiteral("a.txt");
             entry.mode = 0640u;
             entry.sentParent = QStringLiteral("folder-2");
             entry.sentName = QStringLiteral("a (1).txt");
             entry.sentSha1 = sha1Of("sent");
             entry.sentSize = 4;
         }},
        {"new contents of an item", [](WaitingUploads::Entry &entry) {
             entry.item = QStringLiteral("item-9");
             entry.baseVersion = QStringLiteral("0a1b2c");
         }},
        {"contents that supersede others", [](WaitingUploads::Entry &entry) { entry.supersedes = QStringLiteral("contents-0"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Driver driver;
        driver.files.write(Store + QStringLiteral("/contents-1"), "first");
        WaitingUploads::Entry put;
        put.file = QStringLiteral("contents-1");
        put.parent = QStringLiteral("folder-1");
        put.name = QStringLiteral("a (1).txt");
        put.modified = QDateTime::fromMSecsSinceEpoch(1765000000123, Qt::UTC);
        put.size = 5;
        put.sha1 = sha1Of("first");
        c.set(put);
        ASSERT_TRUE(driver.store.put(put, false));
        driver.store.setFailed(put.file, true);

        const Found found = openAfterCrash(driver.files.after(driver.now(), RecordingFiles::View::processEnded), Own);
        ASSERT_EQ(found.entries.count(put.name), 1u);
        ASSERT_EQ(found.entries.at(put.name).size(), 1u);
        const WaitingUploads::Entry &read = found.entries.at(put.name).front();
        EXPECT_TRUE(read.failed);
        EXPECT_EQ(read.file, put.file);
        EXPECT_EQ(read.item, put.item);
        EXPECT_EQ(read.baseVersion, put.baseVersion);
        EXPECT_EQ(read.parent, put.parent);
        EXPECT_EQ(read.yielded, put.yielded);
        EXPECT_EQ(read.account, Own);
        EXPECT_EQ(read.supersedes, put.supersedes);
        EXPECT_EQ(read.modified, put.modified);
        EXPECT_EQ(read.mode, put.mode);
        EXPECT_EQ(read.size, put.size);
        EXPECT_EQ(read.sha1, put.sha1);
        EXPECT_EQ(read.sentParent, put.sentParent);
        EXPECT_EQ(read.sentName, put.sentName);
        EXPECT_EQ(read.sentSha1, put.sentSha1);
        EXPECT_EQ(read.sentSize, put.sentSize);
    }
}

} // namespace
