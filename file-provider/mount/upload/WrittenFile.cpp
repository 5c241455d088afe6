#include "WrittenFile.h"

#include "common/CommonError.h"
#include "common/OAuthManager.h"
#include "common/ObjectStorageError.h"
#include "extension/Extension.h"
#include "extension/FerrowItem.h"
#include "extension/FerrowItemIdentifier.h"
#include "extension/MultipartUpload.h"
#include "fileprovider/Task.h"

#include "core/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <typeinfo>
#include <utility>

FERROW_LOG_TAG("WrittenFile");

namespace ferrow::provider::mount {

using fileprovider::ContentType;
using fileprovider::ItemField;
using fileprovider::ItemFields;
using fileprovider::Progress;

namespace {

constexpr size_t HashChunkSize = 1024 * 1024;

// What a write answers when the mount stopped before its file was stored: EIO.
Error stoppedError()
{
    return fileprovider::FileProviderError::error(fileprovider::FileProviderError::ServerUnreachable)
        .withUserInfo(Error::UnderlyingErrorKey,
                      QVariant::fromValue(Error(QStringLiteral("FerrowFileProvider.Mount"), 1,
                                                {{Error::LocalizedDescriptionKey, QStringLiteral("The mount was stopped before the file was stored.")}})));
}

// What an upload answers after a write to the file failed: its contents are not what was meant.
Error writeFailedError(int error)
{
    return Error(QStringLiteral("FerrowFileProvider.Mount"), 2,
                 {{Error::LocalizedDescriptionKey,
                   QStringLiteral("The file was not stored, since a write to it failed: %1").arg(QString::fromLocal8Bit(std::strerror(error)))}});
}

// The kernel's number of the mount at `folder` (the mnt_id of /proc/self/mountinfo); none when
// it is not found there. Its path is the folder's with the links above it resolved, as the
// kernel keeps it; the folder itself is not looked at, since that would ask the mount.
std::optional<long> mountIdOf(const QString &folder)
{
    const QFileInfo info(folder);
    const QString above = QFileInfo(info.absolutePath()).canonicalFilePath();
    if (above.isEmpty())
        return std::nullopt;
    const QByteArray wanted = QFile::encodeName(above == QLatin1String("/") ? above + info.fileName() : above + QLatin1Char('/') + info.fileName());
    QFile mounts(QStringLiteral("/proc/self/mountinfo"));
    if (!mounts.open(QIODevice::ReadOnly))
        return std::nullopt;
    std::optional<long> found;
    // "36 35 98:0 / /mnt/point rw,noatime shared:1 - fuse source rw": the mount point is the
    // fifth field, with blanks, tabs, newlines and backslashes as octal escapes.
    for (const QByteArray &line : mounts.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 5)
            continue;
        QByteArray point;
        const QByteArray &escaped = fields[4];
        for (qsizetype i = 0; i < escaped.size(); ++i) {
            if (escaped[i] == '\\' && i + 3 < escaped.size()) {
                bool ok = false;
                const int code = escaped.mid(i + 1, 3).toInt(&ok, 8);
                if (ok) {
                    point.append(char(code));
                    i += 3;
                    continue;
                }
            }
            point.append(escaped[i]);
        }
        const qsizetype separator = fields.indexOf("-");
        const bool fuse = separator > 0 && separator + 1 < fields.size() && fields[separator + 1].startsWith("fuse");
        bool ok = false;
        const long id = fields[0].toLong(&ok);
        if (ok && fuse && point == wanted)
            found = id; // the last one is the mount on top
    }
    return found;
}

// Whether the process `pid` has a descriptor open for writing on the mount's inode: of its
// descriptors, those whose link names a path below `folder` (one readlink each) have their
// fdinfo read.
bool holdsForWriting(pid_t pid, const QByteArray &folder, long mountId, fuse_ino_t ino)
{
    const QByteArray base = "/proc/" + QByteArray::number(pid);
    const int links = ::open((base + "/fd").constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (links < 0)
        return false;
    DIR *descriptors = ::fdopendir(links);
    if (!descriptors) {
        ::close(links);
        return false;
    }
    const QByteArray below = folder + '/';
    bool held = false;
    char target[PATH_MAX];
    char buffer[1024];
    while (!held) {
        const dirent *descriptor = ::readdir(descriptors);
        if (!descriptor)
            break;
        if (descriptor->d_name[0] == '.')
            continue;
        const ssize_t length = ::readlinkat(links, descriptor->d_name, target, sizeof target);
        if (length < below.size() || std::memcmp(target, below.constData(), size_t(below.size())) != 0)
            continue;
        const int info = ::open((base + "/fdinfo/" + descriptor->d_name).constData(), O_RDONLY | O_CLOEXEC);
        if (info < 0)
            continue;
        const ssize_t got = ::read(info, buffer, sizeof buffer - 1);
        ::close(info);
        if (got <= 0)
            continue;
        // "pos:\t0\nflags:\t0100001\nmnt_id:\t28\nino:\t10956640\n"
        std::optional<long> flags;
        std::optional<long> mount;
        std::optional<unsigned long long> inode;
        for (const QByteArray &line : QByteArray(buffer, got).split('\n')) {
            bool ok = false;
            if (line.startsWith("flags:")) {
                const long value = line.mid(6).trimmed().toLong(&ok, 8);
                if (ok)
                    flags = value;
            } else if (line.startsWith("mnt_id:")) {
                const long value = line.mid(7).trimmed().toLong(&ok);
                if (ok)
                    mount = value;
            } else if (line.startsWith("ino:")) {
                const unsigned long long value = line.mid(4).trimmed().toULongLong(&ok);
                if (ok)
                    inode = value;
            }
        }
        held = flags && mount && inode && *mount == mountId && *inode == ino && (*flags & O_ACCMODE) != O_RDONLY;
    }
    ::closedir(descriptors);
    return held;
}

// The parent of a process; 0 when it has none or cannot be looked at.
pid_t parentOf(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    // "pid (command) state ppid ...": the command may hold spaces and parentheses.
    const QByteArray line = stat.readLine();
    const qsizetype end = line.lastIndexOf(')');
    const QList<QByteArray> fields = end < 0 ? QList<QByteArray>() : line.mid(end + 2).split(' ');
    return fields.size() > 1 ? pid_t(fields[1].toLong()) : 0;
}

// The children of a process, of each of its threads.
std::vector<pid_t> childrenOf(pid_t pid)
{
    std::vector<pid_t> children;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile list(tasks + QLatin1Char('/') + task + QStringLiteral("/children"));
        if (!list.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &child : list.readAll().split(' ')) {
            bool ok = false;
            const long value = child.trimmed().toLong(&ok);
            if (ok && value > 0)
                children.push_back(pid_t(value));
        }
    }
    return children;
}

// Whether a process still has a descriptor open for writing on the mount's inode. A flush comes
// for every close() of a descriptor, also of one a child inherited or a dup made; the file is
// closed for good only when none is left. The descriptor being closed is already out of its
// table when the flush comes. Where the descriptor can be is the closing process (`closer`, a
// dup), its children and theirs (inherited), and its parents (which handed it down): those are
// looked at, not every process of the machine. One handed to an unrelated process is not found:
// the file is then stored at this close, and what that process writes after at its own last
// close. Processes that cannot be looked at hold none of the mount's files, which only their
// user can open.
bool heldForWriting(const QString &folder, long mountId, fuse_ino_t ino, pid_t closer)
{
    const QByteArray path = QFile::encodeName(folder);
    std::vector<pid_t> family;
    for (pid_t up = closer; up > 1 && family.size() < 64; up = parentOf(up))
        family.push_back(up);
    std::vector<pid_t> below = childrenOf(closer);
    for (size_t i = 0; i < below.size() && below.size() < 4096; ++i) {
        const std::vector<pid_t> more = childrenOf(below[i]);
        below.insert(below.end(), more.begin(), more.end());
    }
    family.insert(family.end(), below.begin(), below.end());
    return std::any_of(family.begin(), family.end(), [&](pid_t pid) { return holdsForWriting(pid, path, mountId, ino); });
}

QString scratchFolder(FuseMount::State &state)
{
    // The store of waiting uploads, which outlives the process; the temporary folder only when
    // it cannot be used.
    if (state.waiting.isOpen())
        return state.waiting.folder();
    const auto temporary = state.host->manager()->temporaryDirectory();
    if (!temporary)
        return {};
    const QString folder = *temporary + QStringLiteral("/Writing");
    if (!Paths::ensureDirectory(folder))
        return {};
    return folder;
}

} // namespace

ItemIdentifier provisionalIdentifier(fuse_ino_t ino)
{
    return ItemIdentifier(QStringLiteral("ferrow.mount.new.%1").arg(ino));
}

bool isProvisional(const ItemPtr &item)
{
    // Asked of every inode by some calls: the exact type, which NewItem (final) is, compares at
    // once where a cast would look through the item's classes.
    return item && typeid(*item) == typeid(NewItem);
}

bool anyNewFile(Nodes &nodes, const ItemIdentifier &folder, const std::function<bool(fuse_ino_t, const Node &)> &test)
{
    const auto files = nodes.newFiles.find(folder);
    if (files == nodes.newFiles.end())
        return false;
    bool found = false;
    for (auto ino = files->second.begin(); ino != files->second.end();) {
        const auto node = nodes.byInode.find(*ino);
        if (node == nodes.byInode.end() || !isProvisional(node->second.item) || node->second.item->parentItemIdentifier() != folder) {
            ino = files->second.erase(ino);
            continue;
        }
        if (test(*ino, node->second)) {
            found = true;
            break;
        }
        ++ino;
    }
    if (files->second.empty())
        nodes.newFiles.erase(files);
    return found;
}

namespace {

// Tells the kernel to drop what it keeps of an inode (with its pages, or its attributes alone).
// Not under the nodes' lock: the kernel holds the call while a read of the file's pages waits
// for its answer, and the loop would wait for the lock before it answered. The session stays
// until the notice is over (it counts as pending).
void dropFromKernel(FuseMount::State &state, fuse_ino_t ino, bool pages)
{
    fuse_session *session = nullptr;
    {
        std::lock_guard lock(state.nodes.mutex);
        session = state.session;
        if (session)
            state.begin();
    }
    if (!session)
        return;
    kernel::invalidateInode(session, ino, pages ? 0 : -1, 0);
    state.end();
}

} // namespace

void refreshAttributes(FuseMount::State &state, fuse_ino_t ino)
{
    if (!state.contents.holdBack(ino, false))
        dropFromKernel(state, ino, false);
}

void refreshContents(FuseMount::State &state, fuse_ino_t ino)
{
    if (!state.contents.holdBack(ino, true))
        dropFromKernel(state, ino, true);
}

void forgetEntry(FuseMount::State &state, fuse_ino_t parent, const QString &name)
{
    // On a task of its own: the kernel takes the folder's lock to forget a name, and holds that
    // lock while a request of the folder waits for the mount (an rmdir waiting for its answer, a
    // rename waiting for this very upload's end).
    state.tellKernel({mount::Forgotten{0, parent, name.toUtf8()}});
}

std::shared_ptr<WrittenFile> WrittenFile::make(const std::shared_ptr<FuseMount::State> &state, fuse_ino_t ino, int *error,
                                               const std::optional<QString> &adopt)
{
    const QString folder = scratchFolder(*state);
    if (folder.isEmpty()) {
        *error = EIO;
        return nullptr;
    }
    QByteArray path = QFile::encodeName(folder + QStringLiteral("/contents-XXXXXX"));
    const int fd = ::mkstemp(path.data());
    if (fd < 0) {
        *error = errno;
        return nullptr;
    }
    if (adopt && ::rename(QFile::encodeName(*adopt).constData(), path.constData()) != 0) {
        // Another file system: copy what was fetched.
        QFile from(*adopt);
        QFile to;
        if (!from.open(QIODevice::ReadOnly) || !to.open(fd, QIODevice::WriteOnly, QFileDevice::DontCloseHandle)
            || to.write(from.readAll()) != from.size()) {
            *error = EIO;
            ::close(fd);
            ::unlink(path.constData());
            return nullptr;
        }
        from.remove();
    }
    auto file = std::shared_ptr<WrittenFile>(new WrittenFile(state, ino, fd, QFile::decodeName(path)));
    contentsChanged(*state, ino);
    if (adopt) {
        // The scratch file was opened before the fetched one took its name.
        ::close(file->m_fd);
        file->m_fd = ::open(path.constData(), O_RDWR | O_CLOEXEC);
        if (file->m_fd < 0) {
            *error = errno;
            return nullptr;
        }
        // Fetched contents were not written here: there is no hash of them to go on from.
        struct stat fetched;
        file->m_inOrder = ::fstat(file->m_fd, &fetched) == 0 && fetched.st_size == 0;
    }
    return file;
}

std::shared_ptr<WrittenFile> WrittenFile::resume(const std::shared_ptr<FuseMount::State> &state, fuse_ino_t ino, const QString &path,
                                                 const WaitingUploads::Entry &entry)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    auto file = std::shared_ptr<WrittenFile>(new WrittenFile(state, ino, fd, path));
    std::lock_guard lock(file->m_mutex);
    file->m_journaled = true;
    file->m_inOrder = false; // its digests are taken when it is sent
    file->m_modified = entry.modified.isValid() ? entry.modified : QDateTime::currentDateTimeUtc();
    file->m_generation = 1;
    file->m_journaledAt = 1;
    file->m_entryClosed = true;
    file->m_pathSha1 = entry.sha1;
    file->m_pathSha1At = 1;
    file->m_entrySha1 = entry.sha1;
    if (entry.item.isEmpty() && !entry.sentName.isEmpty()) {
        file->m_creationSent = SentCreation{ItemIdentifier(entry.sentParent), entry.sentName, entry.sentSha1, entry.sentSize};
        file->m_lookFirst = true;
    }
    return file;
}

WrittenFile::WrittenFile(std::shared_ptr<FuseMount::State> state, fuse_ino_t ino, int fd, QString path)
    : m_state(std::move(state))
    , m_ino(ino)
    , m_fd(fd)
    , m_path(std::move(path))
{
}

WrittenFile::~WrittenFile()
{
    if (m_digestsRemembered)
        KnownPartDigests::forget(m_path);
    if (m_closedDigests)
        KnownPartDigests::forget(m_closedPath);
    if (m_fd >= 0)
        ::close(m_fd);
    for (const int fd : m_oldFds)
        ::close(fd);
    // Contents still waiting for their upload stay in the store for the next start, and so does
    // a closed version written anew since (m_closedPath).
    if (!m_journaled)
        QFile::remove(m_path);
    for (const QString &retired : m_retired)
        QFile::remove(retired);
    m_state->written.forgetGone(m_ino);
}

void WrittenFile::setNew(const ItemIdentifier &parent, const QString &name, const QString &yielded, bool recorded)
{
    std::lock_guard lock(m_mutex);
    m_parent = parent;
    m_name = name;
    m_yieldedName = yielded;
    if (recorded && m_journaled && m_journaledAt == m_generation)
        return;
    ++m_generation;
}

void WrittenFile::setItem(const ItemPtr &item)
{
    std::lock_guard lock(m_mutex);
    m_item = item;
    m_baseVersion = MountRecord::versionOf(item);
}

void WrittenFile::setBaseVersion(const QString &version)
{
    std::lock_guard lock(m_mutex);
    m_baseVersion = version;
}

QString WrittenFile::path() const
{
    std::lock_guard lock(m_mutex);
    return m_path;
}

ItemPtr WrittenFile::item() const
{
    std::lock_guard lock(m_mutex);
    return m_item;
}

bool WrittenFile::moveNew(const ItemIdentifier &parent, const QString &name)
{
    std::lock_guard lock(m_mutex);
    if (m_item || m_gone)
        return false;
    m_parent = parent;
    m_name = name;
    // A move of a file whose upload waits changes what is uploaded, not what was asked before.
    if (m_journaled)
        journal(false);
    else if (!m_closedPath.isEmpty())
        putEntry(m_closedPath, false);
    return true;
}

bool WrittenFile::yieldName(const QString &name, const QString &taken)
{
    std::lock_guard lock(m_mutex);
    // A file whose creation was ever sent (in this run, or one before) may be that stored item
    // itself, its answer not in yet, or lost.
    if (m_item || m_gone || m_uploading || !m_sentName.isEmpty() || m_creationSent)
        return false;
    if (m_yieldedName.isEmpty())
        m_yieldedName = taken;
    m_name = name;
    if (m_journaled)
        journal(false);
    else if (!m_closedPath.isEmpty())
        putEntry(m_closedPath, false);
    return true;
}

ItemPtr WrittenFile::discard()
{
    bool uploading = false;
    ItemPtr stored;
    {
        std::lock_guard lock(m_mutex);
        m_gone = true;
        m_removed = true;
        uploading = m_uploading;
        stored = m_item;
    }
    // The upload under way is not wanted any more; an item a creation made all the same is
    // removed when its answer comes.
    if (uploading)
        cancelUpload();
    letGo();
    return stored;
}

void WrittenFile::read(fuse_req_t req, size_t size, off_t offset)
{
    std::vector<char> buffer(size);
    const ssize_t got = ::pread(m_fd, buffer.data(), size, offset);
    if (got < 0)
        fuse_reply_err(req, errno);
    else
        fuse_reply_buf(req, buffer.data(), size_t(got));
}

void WrittenFile::write(fuse_req_t req, const char *data, size_t size, off_t offset, bool append)
{
    std::unique_lock lock(m_mutex);
    // A file the service refused takes no more bytes. One the user removed while it is open is
    // written on, as on a disk (a program's scratch file), and never stored.
    if (m_gone && !m_removed) {
        lock.unlock();
        fuse_reply_err(req, EIO);
        return;
    }
    // Closed contents that wait for their upload are not written on: they stay for it.
    if (const int error = detachClosed(-1)) {
        lock.unlock();
        fuse_reply_err(req, error);
        return;
    }
    // The kernel puts an appending write where the file ended when it last heard of its size;
    // it ends where this copy ends, which may hold newer contents fetched at the open or what
    // another handle wrote meanwhile.
    bool moved = false;
    struct stat scratch;
    if (append && ::fstat(m_fd, &scratch) == 0 && scratch.st_size != offset) {
        offset = scratch.st_size;
        moved = true;
    }
    changed();
    const ssize_t written = ::pwrite(m_fd, data, size, offset);
    if (written < 0) {
        const int error = errno;
        m_inOrder = false;
        m_writeError = error;
        const bool tell = toldFailure();
        const QString name = currentName();
        lock.unlock();
        fuse_reply_err(req, error);
        if (tell)
            tellNotWritten(name, error);
        return;
    }
    if (m_inOrder && quint64(offset) == m_written)
        m_written += quint64(written);
    else
        m_inOrder = false;
    const bool hash = m_inOrder && !m_hashing && m_hashed < m_written;
    m_hashing = m_hashing || hash;
    lock.unlock();
    if (hash)
        fileprovider::Task::run([self = shared_from_this()] { self->hashWritten(); });
    fuse_reply_write(req, size_t(written));
    // What the kernel keeps of the file has the bytes where it meant them to go: not on the loop
    // thread, since the kernel holds those pages until this write's answer is in.
    if (moved)
        fileprovider::Task::run([state = m_state, ino = m_ino] { refreshContents(*state, ino); });
}

int WrittenFile::truncate(off_t size)
{
    std::lock_guard lock(m_mutex);
    if (const int error = detachClosed(size))
        return error;
    changed();
    if (::ftruncate(m_fd, size) != 0) {
        m_inOrder = false;
        m_writeError = errno;
        if (toldFailure())
            tellNotWritten(currentName(), m_writeError);
        return m_writeError;
    }
    if (size == 0) {
        // Nothing is left of what a failed write spoilt.
        m_writeError = 0;
        m_failureTold = false;
        // Written anew from the start: so is the hash.
        m_inOrder = true;
        m_written = m_hashed = 0;
        ++m_hashEpoch;
        m_hasher.reset();
    } else if (quint64(size) != m_written) {
        m_inOrder = false;
    }
    return 0;
}

void WrittenFile::setModified(const QDateTime &when)
{
    std::lock_guard lock(m_mutex);
    m_modified = when;
    if (m_journaled)
        journal(false);
}

bool WrittenFile::keepTime(const timespec &when)
{
    std::lock_guard lock(m_mutex);
    if (!m_journaled || m_writers > 0)
        return false;
    m_keptTime = when;
    m_modified = QDateTime::fromMSecsSinceEpoch(qint64(when.tv_sec) * 1000 + when.tv_nsec / 1000000, Qt::UTC);
    journal(false);
    return true;
}

struct stat WrittenFile::attributes()
{
    std::lock_guard lock(m_mutex);
    const ItemPtr shown = m_item ? m_item : std::make_shared<NewItem>(ItemIdentifier(), m_parent, m_name, ContentType::item(), m_modified);
    struct stat st = m_state->shownAttributes(m_ino, shown);
    struct stat scratch;
    if (::fstat(m_fd, &scratch) == 0) {
        st.st_size = scratch.st_size;
        st.st_blocks = (st.st_size + 511) / 512;
    }
    st.st_mtime = st.st_ctime = m_modified.toSecsSinceEpoch();
    st.st_mtim.tv_nsec = st.st_ctim.tv_nsec = long(m_modified.toMSecsSinceEpoch() % 1000) * 1000000;
    if (m_keptTime)
        st.st_mtim = st.st_ctim = *m_keptTime;
    // cp sizes its writes by the target's preferred block size: at 1 MiB, what a FUSE request
    // carries at most, a copy takes one request per MiB where it took eight.
    st.st_blksize = 1 << 20;
    return st;
}

void WrittenFile::upload(Done done)
{
    std::unique_lock lock(m_mutex);
    if (m_removed || (m_gone && !m_item)) {
        // Nothing of a removed file is stored, and a refused one told its failure.
        const std::optional<Error> failure = m_removed ? std::nullopt : m_failure;
        lock.unlock();
        done(failure);
        return;
    }
    // A failed write spoilt what is being written; a closed version of the file that waits goes
    // up all the same, as it was closed (send() takes it while no close of the new bytes waits).
    if (m_writeError != 0 && (m_closedPath.isEmpty() || m_closing > 0)) {
        const int error = m_writeError;
        lock.unlock();
        done(writeFailedError(error));
        return;
    }
    if (!m_uploading && m_sent == m_generation) {
        lock.unlock();
        done(std::nullopt);
        return;
    }
    if (!m_uploading && m_state->stopping) {
        // The mount is going away: nothing new starts, and close() says the file was not stored.
        lock.unlock();
        done(stoppedError());
        return;
    }
    m_waiting.push_back(std::move(done));
    if (m_uploading)
        return; // the next upload starts when this one ends
    start(lock);
}

void WrittenFile::flush(fuse_req_t req)
{
    {
        std::unique_lock lock(m_mutex);
        if (m_writeError != 0) {
            // The contents are not what was written: the service keeps what it has.
            const int error = m_writeError;
            const bool last = m_writers <= 1;
            lock.unlock();
            fuse_reply_err(req, error);
            if (last)
                fileprovider::Task::run([self = shared_from_this()] { self->abandon(); });
            return;
        }
        if (m_writers - m_closing > 1) {
            // Another handle still writes: its close uploads.
            lock.unlock();
            fuse_reply_err(req, 0);
            return;
        }
        // The last writer, or the other writers are closing too: this close waits for the
        // contents as they are now to be stored, with theirs, unless a descriptor of this handle
        // is still open (see heldForWriting).
        ++m_closing;
    }
    auto state = m_state;
    state->begin();
    if (state->waiting.isOpen()) {
        // Kept on the local disk, and answered then. The upload goes behind once the last handle
        // open for writing is released (releaseWriter), when no descriptor of it is left: the
        // close of a forked child's copy, or of a dup, sends nothing the writer still writes.
        // Keeping them is a few small writes to the local disk, done here: a hop to another
        // thread would cost the close more than the writes do.
        Done answer = closeAnswer(req);
        if (!keepInStore(answer, false, false))
            fileprovider::Task::run([self = shared_from_this(), answer = std::move(answer)]() mutable { self->upload(std::move(answer)); });
        return;
    }
    // Without a store the close waits for the upload, unless a descriptor of this handle is still
    // open. Looking through the processes' descriptors takes a while: not on the loop thread.
    const pid_t closer = fuse_req_ctx(req)->pid;
    fileprovider::Task::run([self = shared_from_this(), req, state, closer] {
        long mountId = state->mountId;
        if (mountId == 0) {
            mountId = mountIdOf(state->folder).value_or(0);
            state->mountId = mountId;
        }
        if (mountId != 0 && heldForWriting(state->folder, mountId, self->m_ino, closer)) {
            // A forked child's copy, or a dup, was closed: the file is still being written, and
            // the close of its last descriptor stores it.
            {
                std::lock_guard lock(self->m_mutex);
                --self->m_closing;
            }
            fuse_reply_err(req, 0);
            state->end();
            return;
        }
        self->store(req);
    });
}

WrittenFile::Done WrittenFile::closeAnswer(fuse_req_t req)
{
    return [self = shared_from_this(), req](const std::optional<Error> &error) {
        {
            std::lock_guard lock(self->m_mutex);
            --self->m_closing;
        }
        if (error)
            replyError(req, *error);
        else
            fuse_reply_err(req, 0);
        self->m_state->end();
    };
}

void WrittenFile::store(fuse_req_t req)
{
    fuse_req_interrupt_func(req, &WrittenFile::interrupted, this);
    // Interrupted while the descriptors were looked at, before there was an upload to cancel:
    // cancelled once it starts, as an interrupt during it would. Asked before the upload, which
    // may answer (and free) the request at once.
    const bool interruptedAlready = fuse_req_interrupted(req) != 0;
    upload(closeAnswer(req));
    if (interruptedAlready)
        cancelUpload();
}

void WrittenFile::addWriter()
{
    std::lock_guard lock(m_mutex);
    ++m_writers;
}

bool WrittenFile::hasWriters() const
{
    std::lock_guard lock(m_mutex);
    return m_writers > 0;
}

void WrittenFile::releaseWriter()
{
    {
        std::lock_guard lock(m_mutex);
        if (--m_writers > 0)
            return;
        if (m_writeError != 0) {
            // Not on the loop thread, which the kernel may wait on while the mount forgets.
            fileprovider::Task::run([self = shared_from_this()] { self->abandon(); });
            return;
        }
        if (m_sent == m_generation || m_removed || (m_gone && !m_item))
            return;
    }
    writeBack([self = shared_from_this()](const std::optional<Error> &error) {
        if (error)
            TLOG_ERROR(QStringLiteral("the contents of %1 could not be uploaded: %2")
                          .arg(self->shownName(), common::describeFailure(*error)));
    });
}

bool WrittenFile::journal(bool sync)
{
    quint64 size = 0;
    if (!putEntry(m_path, sync, &size))
        return false;
    if (!m_journaled || m_journaledAt != m_generation)
        m_entryClosed = false; // (keepInStore says when these are closed contents)
    m_journaled = true;
    m_journaledAt = m_generation;
    m_journaledSize = size;
    // These contents have an entry now: a closed version written anew into them is superseded.
    dropClosed();
    return true;
}

bool WrittenFile::putEntry(const QString &path, bool sync, quint64 *size)
{
    WaitingUploads::Entry entry;
    entry.file = QFileInfo(path).fileName();
    entry.modified = path == m_closedPath ? m_closedModified : m_modified;
    struct stat contents;
    if (::stat(QFile::encodeName(path).constData(), &contents) == 0)
        entry.size = quint64(contents.st_size);
    if (m_item) {
        entry.item = m_item->itemIdentifier().rawValue();
        entry.baseVersion = m_baseVersion;
        entry.parent = m_item->parentItemIdentifier().rawValue();
        entry.name = m_item->filename();
    } else {
        entry.parent = m_parent.rawValue();
        entry.name = m_name;
        entry.yielded = m_yieldedName;
        entry.mode = m_state->record.of(m_ino, nullptr).mode;
    }
    entry.sha1 = path == m_closedPath ? m_closedSha1 : currentSha1();
    if (path == m_path)
        m_entrySha1 = entry.sha1;
    // A creation that went may be on the service: the next start looks for it there first.
    if (!m_item && m_creationSent) {
        entry.sentParent = m_creationSent->parent.rawValue();
        entry.sentName = m_creationSent->name;
        entry.sentSha1 = m_creationSent->sha1;
        entry.sentSize = m_creationSent->size;
    }
    // New contents of a closed version that waits take its place: the store drops that version's
    // entry with this one written, also when a crash comes between.
    if (path == m_path && !m_closedPath.isEmpty())
        entry.supersedes = QFileInfo(m_closedPath).fileName();
    if (size)
        *size = entry.size;
    return m_state->waiting.put(entry, sync);
}

int WrittenFile::detachClosed(off_t keep)
{
    if (!m_journaled || !m_entryClosed || m_journaledAt != m_generation)
        return 0;
    struct stat closed;
    if (::fstat(m_fd, &closed) != 0)
        return errno;
    if (keep < 0 || keep > closed.st_size)
        keep = closed.st_size;
    QByteArray copy = QFile::encodeName(QFileInfo(m_path).path() + QStringLiteral("/contents-XXXXXX"));
    const int fd = ::mkostemp(copy.data(), O_CLOEXEC);
    if (fd < 0)
        return errno;
    int error = 0;
    if (keep > 0) {
        // A clone shares the blocks where the file system can; else the kernel copies.
        if (::ioctl(fd, FICLONE, int(m_fd)) == 0) {
            if (keep < closed.st_size && ::ftruncate(fd, keep) != 0)
                error = errno;
        } else {
            off_t from = 0;
            while (from < keep) {
                const ssize_t copied = ::copy_file_range(m_fd, &from, fd, nullptr, size_t(keep - from), 0);
                if (copied > 0)
                    continue;
                if (copied < 0 && errno == EINTR)
                    continue;
                error = copied < 0 ? errno : EIO;
                break;
            }
            if (error == EXDEV || error == EOPNOTSUPP || error == ENOSYS || error == EINVAL) {
                // A file system the kernel copies nothing on: through a buffer.
                error = 0;
                std::vector<char> buffer(HashChunkSize);
                while (from < keep && error == 0) {
                    const ssize_t got = ::pread(m_fd, buffer.data(), size_t(std::min<off_t>(off_t(buffer.size()), keep - from)), from);
                    if (got < 0)
                        error = errno;
                    else if (got == 0)
                        error = EIO; // shorter than it was a moment ago
                    else if (::pwrite(fd, buffer.data(), size_t(got), from) != got)
                        error = errno != 0 ? errno : EIO;
                    else
                        from += got;
                }
            }
        }
    }
    if (error != 0) {
        ::close(fd);
        ::unlink(copy.constData());
        TLOG_ERROR(QStringLiteral("the waiting contents of %1 could not be copied to be written anew: %2")
                       .arg(currentName(), QString::fromLocal8Bit(std::strerror(error))));
        return error;
    }
    m_closedPath = m_path;
    m_closedGeneration = m_generation;
    m_closedModified = m_modified;
    m_closedSha1 = currentSha1();
    m_closedDigests = std::exchange(m_digestsRemembered, false);
    m_oldFds.push_back(m_fd.exchange(fd));
    m_path = QFile::decodeName(copy);
    m_journaled = false;
    m_entryClosed = false;
    return 0;
}

QString WrittenFile::currentSha1() const
{
    if (m_pathSha1At == m_generation && !m_pathSha1.isEmpty())
        return m_pathSha1;
    // The hash of what was written in order, once it took all of it (no task adds to it then).
    struct stat contents;
    if (!m_inOrder || m_hashed != m_written || ::fstat(m_fd, &contents) != 0 || quint64(contents.st_size) != m_written)
        return {};
    if (!m_hasher)
        return m_written == 0 ? QStringLiteral("da39a3ee5e6b4b0d3255bfef95601890afd80709") : QString();
    return m_hasher->sha1().value_or(QString());
}

QString WrittenFile::sha1Of(RequestLock &lock, const QString &path, quint64 generation)
{
    const bool closed = path == m_closedPath;
    const QString known = closed ? m_closedSha1 : currentSha1();
    if (!known.isEmpty())
        return known;
    lock.unlock();
    const std::optional<QString> read = StoreFiles::system().digest(path);
    lock.lock();
    if (!read)
        return {};
    if (closed && m_closedPath == path && m_closedGeneration == generation) {
        m_closedSha1 = *read;
        return *read;
    }
    if (!closed && m_path == path && m_generation == generation) {
        m_pathSha1 = *read;
        m_pathSha1At = generation;
        return *read;
    }
    return {}; // written meanwhile
}

void WrittenFile::dropClosed()
{
    if (m_closedPath.isEmpty())
        return;
    m_closedSha1.clear();
    const QString closed = std::exchange(m_closedPath, QString());
    m_state->waiting.remove(QFileInfo(closed).fileName()); // the entry first, then what it names
    if (std::exchange(m_closedDigests, false))
        KnownPartDigests::forget(closed);
    if (m_uploading && m_sentPath == closed)
        m_retired.push_back(closed); // removed once its upload ends
    else
        QFile::remove(closed);
}

bool WrittenFile::wouldPassBound() const
{
    struct stat contents;
    const quint64 size = ::fstat(m_fd, &contents) == 0 ? quint64(contents.st_size) : 0;
    const quint64 limit = m_state->waitingLimit;
    const quint64 waiting = m_state->waiting.bytes();
    // What its entry holds counts already (a file resumed from a run before: as it was then).
    const quint64 own = m_journaled ? std::min(m_journaledSize.value_or(size), waiting) : 0;
    return size > limit || waiting - own + size > limit;
}

void WrittenFile::writeBack(Done kept, bool sync, bool send)
{
    if (!keepInStore(kept, sync, send))
        upload(std::move(kept));
}

bool WrittenFile::keepInStore(Done &kept, bool sync, bool send)
{
    std::unique_lock lock(m_mutex);
    if (!m_state->waiting.isOpen() || QFileInfo(m_path).path() != m_state->waiting.folder())
        return false;
    if (m_removed || (m_gone && !m_item)) {
        lock.unlock();
        kept(std::nullopt);
        return true;
    }
    if (m_writeError != 0) {
        const int error = m_writeError;
        lock.unlock();
        kept(writeFailedError(error));
        return true;
    }
    if (m_sent == m_generation && !m_uploading && !m_journaled) {
        lock.unlock();
        kept(std::nullopt); // nothing new to store
        return true;
    }
    // A store at its bound takes nothing new, nor more of contents it holds already (written
    // again, or synced before): the close waits for the upload.
    if (wouldPassBound()) {
        const bool journaled = m_journaled;
        const QString name = currentName();
        lock.unlock();
        TLOG_INFO(QStringLiteral("the uploads waiting hold %1 of at most %2 bytes: the close of %3 waits for its upload")
                      .arg(m_state->waiting.bytes()).arg(quint64(m_state->waitingLimit)).arg(name));
        if (journaled) {
            // Its entry (of an earlier close or a sync) goes once these contents are stored, as
            // after an upload behind a close: the next start would send them once more.
            kept = [self = shared_from_this(), kept = std::move(kept)](const std::optional<Error> &error) {
                if (!error)
                    self->wroteBack(error);
                kept(error);
            };
        }
        return false;
    }
    // (Its entry may be there already, from the flush of these very contents.)
    if (!(m_journaled && m_journaledAt == m_generation && !sync) && !journal(sync)) {
        lock.unlock();
        TLOG_WARN(QStringLiteral("%1 could not be kept on the local disk: the close waits for its upload").arg(currentName()));
        return false;
    }
    // Closed: a writer that opens them again writes a copy (detachClosed()).
    if (m_writers - m_closing <= 0)
        m_entryClosed = true;
    {
        std::lock_guard held(m_state->heldMutex);
        m_state->held.insert_or_assign(this, shared_from_this());
    }
    const bool stopping = m_state->stopping;
    lock.unlock();
    kept(std::nullopt);
    // The mount going away uploads nothing new: the next start does.
    if (send && !stopping)
        uploadBehind();
    return true;
}

void WrittenFile::sendBehind()
{
    m_state->runBehind([self = shared_from_this()] {
        self->upload([self](const std::optional<Error> &error) {
            self->wroteBack(error);
            self->m_state->endBehind();
        });
    });
}

void WrittenFile::uploadBehind()
{
    if (m_state->uploadDelay.count() <= 0 || !m_state->retries) {
        sendBehind();
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        if (std::exchange(m_uploadDue, true))
            return; // the one already due sends these contents too
    }
    m_state->retries->after(m_state->uploadDelay, [weak = weak_from_this()] {
        const auto self = weak.lock();
        if (!self || self->m_state->stopping)
            return;
        {
            std::lock_guard lock(self->m_mutex);
            self->m_uploadDue = false;
            // Removed meanwhile, or stored by another road (a rename over a stored file).
            if (self->m_removed || !self->waitsInStore())
                return;
        }
        // Not on the timer's thread, which the other files' waits run on.
        fileprovider::Task::run([self] { self->sendBehind(); });
    });
}

namespace {
std::mutex s_beforeSyncMutex;
std::function<void(fuse_ino_t)> s_beforeSync;
std::function<void(fuse_ino_t)> s_whenStored;
} // namespace

void WrittenFile::setWhenStored(std::function<void(fuse_ino_t)> hook)
{
    std::lock_guard lock(s_beforeSyncMutex);
    s_whenStored = std::move(hook);
}

void WrittenFile::setBeforeSync(std::function<void(fuse_ino_t)> hook)
{
    std::lock_guard lock(s_beforeSyncMutex);
    s_beforeSync = std::move(hook);
}

int WrittenFile::sync()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_writeError != 0)
            return m_writeError;
    }
    std::function<void(fuse_ino_t)> before;
    {
        std::lock_guard lock(s_beforeSyncMutex);
        before = s_beforeSync;
    }
    if (before)
        before(m_ino);
    // The contents go to the disk without the file's lock held: a gigabyte takes a second or
    // more, and a getattr of the file (`ls -l`) on the loop thread would wait for the lock that
    // long, and every request behind it.
    if (::fdatasync(m_fd) != 0)
        return errno;
    std::lock_guard lock(m_mutex);
    if (m_writeError != 0)
        return m_writeError;
    if (m_removed || !m_state->waiting.isOpen() || QFileInfo(m_path).path() != m_state->waiting.folder())
        return 0;
    if (wouldPassBound()) {
        // Contents the store cannot take: without an entry they would not outlive the process,
        // so the sync cannot promise they outlive a power loss. The close uploads them.
        TLOG_WARN(QStringLiteral("the uploads waiting hold too much to keep %1 on the local disk: its sync fails").arg(currentName()));
        return ENOSPC;
    }
    // What the contents are for, on the disk too, so that the next start uploads them. The store
    // syncs the contents once more first, for what was written meanwhile: the bulk is on the
    // disk already.
    return journal(true) ? 0 : EIO;
}

void WrittenFile::wroteBack(const std::optional<Error> &error)
{
    bool again = false;
    bool gone = false;
    QString sent; // the contents' file the upload sent
    {
        std::lock_guard lock(m_mutex);
        gone = m_removed || !waitsInStore();
        // Changed since (written again and closed, or being written): that close sends it.
        again = !error && m_generation != m_sent;
        sent = QFileInfo(m_sentPath.isEmpty() ? m_path : m_sentPath).fileName();
    }
    if (gone) {
        tellWaiting(*m_state);
        return;
    }
    if (!error) {
        m_state->waiting.setFailed(sent, false);
        std::unique_lock lock(m_mutex);
        m_tries = 0;
        if (again)
            return; // changed since: the close of that change keeps and sends it
        lock.unlock();
        std::function<void(fuse_ino_t)> whenStored;
        {
            std::lock_guard hook(s_beforeSyncMutex);
            whenStored = s_whenStored;
        }
        if (whenStored)
            whenStored(m_ino);
        letGo();
        tellWaiting(*m_state);
        return;
    }
    if (m_state->stopping)
        return; // stays in the store: the next start sends it
    if (error->hasUnderlyingError() && common::ObjectStorageError::is(error->underlyingError(), common::ObjectStorageError::ContentsChanged)) {
        // Another client stored other contents on the item while these went: sent again at
        // once, and the look before the upload (checkBase) puts them beside theirs.
        {
            std::lock_guard lock(m_mutex);
            m_sent = std::min(m_sent, m_generation - 1);
        }
        fileprovider::Task::run([self = shared_from_this()] { self->sendBehind(); });
        return;
    }
    QString asked;
    {
        std::lock_guard lock(m_mutex);
        asked = m_sentCredential;
    }
    if (isRefusal(*error) && signedInElsewhere(m_state, sent, asked)) {
        // Refused to another account signing in under the mount, not to the file: it waits for
        // its own account, as any file of an account not signed in.
        TLOG_WARN(QStringLiteral("%1 was refused while another account signs in: it waits for its own").arg(shownName()));
        m_state->waiting.setFailed(sent, true);
        tellWaiting(*m_state);
        retryLater();
        return;
    }
    if (errnoForError(*error) == ENOENT) {
        // New contents of an item another client removed meanwhile (the service answered so at
        // the upload's start or completion): they go into its folder as a new file, at once.
        // (A new file whose folder is gone is refused below.)
        bool beside = false;
        {
            std::lock_guard lock(m_mutex);
            if (m_item && !m_removed && !m_gone) {
                goBeside(m_item, true);
                m_sent = std::min(m_sent, m_generation - 1);
                beside = true;
            }
        }
        if (beside) {
            fileprovider::Task::run([self = shared_from_this()] { self->sendBehind(); });
            return;
        }
    }
    if (fileprovider::FileProviderError::isCancellation(*error)) {
        std::lock_guard lock(m_mutex);
        if (m_removed)
            return;
    }
    // Refused for good, or cancelled by the user (the notice's Cancel): not sent again, and kept
    // for the user.
    if (isRefusal(*error) || fileprovider::FileProviderError::isCancellation(*error)) {
        refused(*error);
        return;
    }
    m_state->waiting.setFailed(sent, true);
    tellWaiting(*m_state);
    retryLater();
}

void WrittenFile::retryLater()
{
    std::chrono::milliseconds wait{0};
    {
        std::lock_guard lock(m_mutex);
        wait = m_state->retryFirst;
        for (int n = 0; n < m_tries && wait < m_state->retryMost; ++n)
            wait *= 2;
        wait = std::min(wait, m_state->retryMost);
        ++m_tries;
    }
    TLOG_INFO(QStringLiteral("%1 is uploaded again in %2 ms").arg(shownName()).arg(wait.count()));
    if (!m_state->retries)
        return;
    m_state->retries->after(wait, [weak = weak_from_this()] {
        const auto self = weak.lock();
        if (!self || self->m_state->stopping)
            return;
        {
            std::lock_guard lock(self->m_mutex);
            if (self->m_removed || !self->waitsInStore() || self->m_uploading)
                return;
            // Sent again whole, as if it had changed.
            self->m_sent = std::min(self->m_sent, self->m_generation - 1);
        }
        // Not on the timer's thread, which the next tries wait on.
        fileprovider::Task::run([self] { self->sendBehind(); });
    });
}

void WrittenFile::refused(const Error &error)
{
    QString name;
    bool made = false;
    QString closed; // a closed version the upload sent, written anew since
    {
        std::lock_guard lock(m_mutex);
        name = currentName();
        made = m_item != nullptr;
        if (!m_sentPath.isEmpty() && m_sentPath != m_path)
            closed = m_sentPath;
        else
            m_gone = !made;
    }
    if (!closed.isEmpty()) {
        // Kept for the user as any refused contents; what is written since goes at its close.
        std::optional<QString> kept;
        {
            std::lock_guard lock(m_mutex);
            if (m_closedPath == closed) {
                kept = m_state->waiting.keepRefused(QFileInfo(closed).fileName(), m_state->host->domain().identifier, name);
                if (kept) {
                    m_closedPath.clear();
                    if (std::exchange(m_closedDigests, false))
                        KnownPartDigests::forget(closed);
                }
            }
        }
        TLOG_ERROR(QStringLiteral("the service refused %1 (%2); its closed contents are kept at %3")
                       .arg(name, common::describeFailure(error), kept.value_or(closed)));
        std::shared_ptr<UploadNotices::Upload> notice;
        {
            std::lock_guard lock(m_mutex);
            notice = std::exchange(m_notice, nullptr);
        }
        if (notice && kept)
            notice->end(name, UploadNotices::Upload::Outcome::refused, error, *kept);
        else if (notice)
            notice->end(name, UploadNotices::Upload::Outcome::waits);
        else if (kept && m_state->uploadNotices)
            m_state->uploadNotices->refused(name, error, *kept);
        tellWaiting(*m_state);
        return;
    }
    // Never dropped: the contents go where the user can reach them, and the notice says where.
    const QString path = this->path();
    const auto kept = m_state->waiting.keepRefused(QFileInfo(path).fileName(), m_state->host->domain().identifier, name);
    TLOG_ERROR(QStringLiteral("the service refused %1 (%2); its contents are kept at %3")
                   .arg(name, common::describeFailure(error), kept.value_or(path)));
    if (!kept) {
        // Kept in the store, tried again at the next start.
        std::shared_ptr<UploadNotices::Upload> notice;
        {
            std::lock_guard lock(m_mutex);
            notice = std::exchange(m_notice, nullptr);
        }
        if (notice)
            notice->end(name, UploadNotices::Upload::Outcome::waits);
        m_state->waiting.setFailed(QFileInfo(path).fileName(), true);
        tellWaiting(*m_state);
        return;
    }
    std::shared_ptr<UploadNotices::Upload> notice;
    {
        std::lock_guard lock(m_mutex);
        m_journaled = false; // the file at m_path is gone; nothing is left to remove
        notice = std::exchange(m_notice, nullptr);
    }
    if (notice)
        notice->end(name,
                    fileprovider::FileProviderError::isCancellation(error) ? UploadNotices::Upload::Outcome::cancelled
                                                                           : UploadNotices::Upload::Outcome::refused,
                    error, *kept);
    else if (m_state->uploadNotices)
        m_state->uploadNotices->refused(name, error, *kept);
    letGo();
    // The mount shows what the service has: the item's contents, or no new file.
    m_state->written.forget(m_ino, this);
    if (made)
        refreshContents(*m_state, m_ino);
    else
        forgetNew(name);
    tellWaiting(*m_state);
}

void WrittenFile::letGo()
{
    bool journaled = false;
    QString path;
    {
        std::lock_guard lock(m_mutex);
        journaled = std::exchange(m_journaled, false);
        path = m_path;
        dropClosed();
    }
    if (journaled) {
        m_state->waiting.remove(QFileInfo(path).fileName());
        // The contents' file goes with the last owner (the destructor).
    }
    // The service holds the contents now (or nothing of them is wanted): the next open starts
    // from what the service has, which another client may change from now on.
    bool writing = false;
    {
        std::lock_guard lock(m_mutex);
        writing = m_writers > 0;
    }
    if (!writing)
        m_state->written.forget(m_ino, this);
    unhold();
}

void WrittenFile::unhold()
{
    std::shared_ptr<WrittenFile> held;
    {
        std::lock_guard lock(m_state->heldMutex);
        const auto found = m_state->held.find(this);
        if (found != m_state->held.end()) {
            held = std::move(found->second);
            m_state->held.erase(found);
        }
    }
    // `held` may be the last owner: let go on a task, never under a caller's lock.
    if (held)
        fileprovider::Task::run([held = std::move(held)] {});
}

bool WrittenFile::isWaiting() const
{
    std::lock_guard lock(m_mutex);
    return waitsInStore();
}

bool WrittenFile::hasUnsentContents() const
{
    std::lock_guard lock(m_mutex);
    return m_uploading || !m_waiting.empty() || waitsInStore() || m_generation != m_sent;
}

bool WrittenFile::isUploading() const
{
    std::lock_guard lock(m_mutex);
    return m_uploading || !m_waiting.empty();
}

void WrittenFile::whenIdle(std::function<void()> idle)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_uploading) {
            m_idle.push_back(std::move(idle));
            return;
        }
    }
    idle();
}

void WrittenFile::becomeContentsOf(const ItemPtr &item, const QString &base)
{
    std::lock_guard lock(m_mutex);
    m_item = item;
    m_baseVersion = base;
    ++m_generation; // sent to the item, whatever went before under the file's own name
    if (m_journaled)
        journal(false);
}

QString WrittenFile::baseVersion() const
{
    std::lock_guard lock(m_mutex);
    return m_baseVersion;
}

void WrittenFile::cancelUpload()
{
    std::shared_ptr<Progress> progress;
    std::optional<quint64> waited;
    {
        std::lock_guard lock(m_mutex);
        progress = m_progress;
        if (m_sendWhenHashed) {
            m_sendWhenHashed = false;
            waited = m_generation;
        } else if (!progress && m_uploading) {
            m_cancelWhenSent = true;
        }
    }
    if (progress)
        progress->cancel();
    // An upload still waiting for its digests ends as a cancelled one would.
    if (waited)
        finished(*waited, nullptr, fileprovider::FileProviderError::cocoa(fileprovider::FileProviderError::UserCancelled));
}

bool uploadsInFlight(FuseMount::State &state)
{
    const std::vector<std::shared_ptr<WrittenFile>> files = state.written.open();
    return std::any_of(files.begin(), files.end(), [](const auto &file) { return file->isUploading(); });
}

void cancelUploads(FuseMount::State &state)
{
    const std::vector<std::shared_ptr<WrittenFile>> files = state.written.open();
    for (const auto &file : files)
        file->cancelUpload();
}

void WrittenFile::changed()
{
    m_keptTime.reset();
    if (std::exchange(m_digestsRemembered, false))
        KnownPartDigests::forget(m_path);
    ++m_generation;
    m_modified = QDateTime::currentDateTimeUtc();
}

void WrittenFile::hashWritten()
{
    // As large as what there is to read, up to a chunk: a small file's few kilobytes, not a
    // chunk's megabyte for each of the thousands a tar writes.
    std::vector<char> buffer;
    std::unique_lock lock(m_mutex);
    while (m_inOrder && m_hashed < m_written) {
        if (!m_hasher)
            m_hasher = std::make_shared<PartHasher>(MultipartUpload::PartSize);
        // Only this task adds to the hasher; the writes go on meanwhile.
        const auto hasher = m_hasher;
        const quint64 epoch = m_hashEpoch;
        const quint64 from = m_hashed;
        const size_t length = size_t(std::min<quint64>(HashChunkSize, m_written - from));
        lock.unlock();
        if (buffer.size() < length)
            buffer.resize(length);
        const ssize_t got = ::pread(m_fd, buffer.data(), length, off_t(from));
        if (got == ssize_t(length))
            hasher->add(buffer.data(), length);
        lock.lock();
        if (epoch != m_hashEpoch)
            continue; // emptied meanwhile: what was read belongs to contents that are gone
        if (got != ssize_t(length))
            m_inOrder = false; // unreadable: the upload reads the file for its digests
        else
            m_hashed += length;
    }
    m_hashing = false;
    if (m_sendWhenHashed) {
        m_sendWhenHashed = false;
        send(lock);
    }
}

void WrittenFile::interrupted(fuse_req_t, void *data)
{
    static_cast<WrittenFile *>(data)->cancelFromTask();
}

void WrittenFile::cancelFromTask()
{
    // The cancellation answers the waiting closes, and may have the kernel forget the file: not
    // on the loop thread, which libfuse holds, nor on the main thread, which the mount's
    // requests may wait on.
    fileprovider::Task::run([file = shared_from_this()] { file->cancelUpload(); });
}

void WrittenFile::start(RequestLock &lock)
{
    m_uploading = true;
    m_cancelWhenSent = false;
    m_state->begin();
    if (m_state->uploadNotices) {
        struct stat scratch;
        const qint64 size = ::fstat(m_fd, &scratch) == 0 ? qint64(scratch.st_size) : 0;
        // Sent again with what changed meanwhile: to the user, the same upload goes on.
        if (m_notice)
            m_notice->startOver(size);
        else
            m_notice = m_state->uploadNotices->begin(currentName(), size, [weak = weak_from_this()] {
                // The notice's Cancel: as if the waiting close were interrupted.
                if (const auto file = weak.lock())
                    file->cancelFromTask();
            }, folderOf(m_item ? m_item->parentItemIdentifier() : m_parent));
    }
    // Contents that waited go to their item only while it holds what the change started from.
    if (waitsInStore() && m_item && m_baseVersion.startsWith(QLatin1Char('v'))) {
        checkBase(lock);
        return;
    }
    if (waitsInStore() && !m_item && m_lookFirst && m_creationSent) {
        lookForEarlierCopy(lock);
        return;
    }
    proceed(lock);
}

void WrittenFile::lookForEarlierCopy(RequestLock &lock)
{
    const SentCreation sent = *m_creationSent;
    const bool closed = sendsClosed();
    const quint64 generation = closed ? m_closedGeneration : m_generation;
    const QString path = closed ? m_closedPath : m_path;
    lock.unlock();
    const auto extension = std::dynamic_pointer_cast<Extension>(m_state->host->extension());
    if (!extension) {
        lock.lock();
        m_lookFirst = false;
        proceed(lock);
        return;
    }
    // Sent as it is when the service does not hold it (nor the folder it went to); tried again
    // later, as after an upload that failed in a way that may pass, when that is not known.
    const auto notThere = [](const std::shared_ptr<WrittenFile> &self) {
        std::unique_lock lock(self->m_mutex);
        self->m_lookFirst = false;
        self->proceed(lock);
    };
    const auto unknown = [](const std::shared_ptr<WrittenFile> &self, quint64 generation, const std::optional<Error> &error) {
        TLOG_WARN(QStringLiteral("whether the service holds %1 already is not known: %2")
                      .arg(self->shownName(), error ? common::describeFailure(*error) : QStringLiteral("no item")));
        self->finished(generation, nullptr, fileprovider::FileProviderError::error(fileprovider::FileProviderError::ServerUnreachable));
    };
    // Once what a killed run left under a placeholder has its name (the extension's start sees
    // to that): the two would name one file both.
    const auto look = [self = shared_from_this(), extension, sent, generation, path, notThere, unknown] {
        const auto found = MultipartUpload::earlierCopy(extension->connection(), FerrowItemIdentifier(sent.parent).id(), sent.name,
                                                        sent.size, sent.sha1);
        if (!found && errnoForError(found.error()) == ENOENT) {
            notThere(self);
            return;
        }
        if (!found) {
            unknown(self, generation, found.error());
            return;
        }
        if (!*found) {
            notThere(self);
            return;
        }
        const common::NameClash clash = (*found)->nameClash;
        self->m_state->host->item(ItemIdentifier((*found)->identifier),
                                  [self, generation, path, clash, notThere, unknown](const ItemPtr &item, const std::optional<Error> &error) {
            if (!item && error && errnoForError(*error) == ENOENT) {
                notThere(self);
                return;
            }
            if (!item) {
                unknown(self, generation, error);
                return;
            }
            ItemPtr told = item;
            const auto made = std::dynamic_pointer_cast<const FerrowItem>(item);
            if (made && clash != common::NameClash::none) {
                common::Entry entry = made->entry();
                entry.nameClash = clash;
                told = FerrowItem::make(std::move(entry));
            }
            fileprovider::Task::run([self, generation, path, told] { self->foundEarlierCopy(generation, path, told); });
        });
    };
    extension->afterLeftOvers([look] { fileprovider::Task::run(look); });
}

void WrittenFile::foundEarlierCopy(quint64 generation, const QString &path, const ItemPtr &item)
{
    std::unique_lock lock(m_mutex);
    m_lookFirst = false;
    const SentCreation sent = m_creationSent.value_or(SentCreation{});
    const QString sha1 = sha1Of(lock, path, generation);
    const bool same = (sendsClosed() ? m_closedPath == path && m_closedGeneration == generation : m_path == path && m_generation == generation);
    if (same && !sha1.isEmpty() && sha1 == sent.sha1) {
        // What waits is what went: the service has it, and nothing goes again. Where the file
        // went since (a move, a rename) the item follows, as after any creation.
        TLOG_INFO(QStringLiteral("%1 was stored by a run before, which ended before it heard so").arg(currentName()));
        m_sentPath = path;
        m_sentParent = sent.parent;
        m_sentName = sent.name;
        lock.unlock();
        finished(generation, item, std::nullopt);
        return;
    }
    // Written anew since that went: the new contents go to the item it made.
    TLOG_INFO(QStringLiteral("%1 was made by a run before; its newer contents go to it").arg(currentName()));
    m_creationSent.reset();
    m_item = item;
    m_baseVersion = MountRecord::versionOf(item);
    if (m_journaled && m_journaledAt == m_generation)
        journal(false);
    if (!m_closedPath.isEmpty())
        putEntry(m_closedPath, false);
    proceed(lock);
}

void WrittenFile::proceed(RequestLock &lock)
{
    if (m_hashing) {
        m_sendWhenHashed = true;
        return;
    }
    send(lock);
}

void WrittenFile::checkBase(RequestLock &lock)
{
    const ItemPtr item = m_item;
    const QString base = m_baseVersion;
    const QString entry = QFileInfo(!m_closedPath.isEmpty() ? m_closedPath : m_path).fileName();
    lock.unlock();
    const QString asked = credentialOf(*m_state);
    m_state->host->item(item->itemIdentifier(), [self = shared_from_this(), item, base, entry, asked](const ItemPtr &current, const std::optional<Error> &error) {
        // Not found by another account signing in: the upload meets that too, and waits.
        const bool gone = error && errnoForError(*error) == ENOENT && !signedInElsewhere(self->m_state, entry, asked);
        const QString now = current ? MountRecord::versionOf(current) : QString();
        const bool other = current && now.startsWith(QLatin1Char('v')) && now != base;
        if (other) {
            // Maybe these very contents, stored by a run that ended before it heard so.
            fileprovider::Task::run([self, item, current] { self->checkHeldAlready(item, current); });
            return;
        }
        std::unique_lock lock(self->m_mutex);
        if (gone && self->m_item == item)
            self->goBeside(item, true);
        self->proceed(lock);
    });
}

void WrittenFile::checkHeldAlready(const ItemPtr &item, const ItemPtr &current)
{
    std::unique_lock lock(m_mutex);
    const bool closed = sendsClosed();
    const quint64 generation = closed ? m_closedGeneration : m_generation;
    const QString path = closed ? m_closedPath : m_path;
    struct stat contents;
    const auto size = current->documentSize();
    bool held = false;
    if (size && ::stat(QFile::encodeName(path).constData(), &contents) == 0 && contents.st_size == *size) {
        const QString sha1 = sha1Of(lock, path, generation);
        const auto extension = std::dynamic_pointer_cast<Extension>(m_state->host->extension());
        if (!sha1.isEmpty() && extension) {
            lock.unlock();
            const fileprovider::Result<QString> stored = MultipartUpload::storedSha1(extension->connection(), FerrowItemIdentifier(current->itemIdentifier()).id());
            if (!stored && errnoForError(stored.error()) != ENOENT) {
                // Not known whether these are the item's contents: tried again later, never put
                // beside them on a guess.
                TLOG_WARN(QStringLiteral("whether %1 holds these contents already is not known: %2")
                              .arg(current->filename(), common::describeFailure(stored.error())));
                finished(generation, nullptr, fileprovider::FileProviderError::error(fileprovider::FileProviderError::ServerUnreachable));
                return;
            }
            lock.lock();
            held = stored && stored->compare(sha1, Qt::CaseInsensitive) == 0 && m_item == item
                && (closed ? m_closedPath == path && m_closedGeneration == generation : m_path == path && m_generation == generation);
        }
    }
    if (held) {
        TLOG_INFO(QStringLiteral("%1 holds these contents already: a run before stored them, and ended before it heard so").arg(current->filename()));
        m_sentPath = path;
        lock.unlock();
        finished(generation, current, std::nullopt);
        return;
    }
    if (m_item == item)
        goBeside(current, false);
    proceed(lock);
}

void WrittenFile::goBeside(ItemPtr where, bool gone)
{
    // Another client stored other contents on the item (or removed it) since the change started:
    // they stay, and the file goes beside them as a new one into the item's folder, under a free
    // name when theirs is taken.
    TLOG_WARN(QStringLiteral("%1 %2 since it was changed here: the change is stored as a new file beside it")
                  .arg(where->filename(), gone ? QStringLiteral("is gone") : QStringLiteral("has other contents")));
    m_replaced = m_item;
    m_replacedGone = gone;
    m_item = nullptr;
    m_parent = where->parentItemIdentifier();
    m_name = where->filename();
    m_baseVersion.clear();
    if (m_journaled)
        journal(false);
    else if (!m_closedPath.isEmpty())
        putEntry(m_closedPath, false);
}

UploadNotices::Folder WrittenFile::folderOf(const ItemIdentifier &parent)
{
    // The file's folder when the notice's Open is pressed: where the file is then, while it is
    // written, else where it was when its upload began.
    return [weakState = std::weak_ptr(m_state), weak = weak_from_this(), parent]() -> std::optional<QString> {
        const auto state = weakState.lock();
        if (!state)
            return std::nullopt;
        ItemIdentifier folder = parent;
        if (const auto file = weak.lock()) {
            std::lock_guard lock(file->m_mutex);
            folder = file->m_item ? file->m_item->parentItemIdentifier() : file->m_parent;
        }
        fuse_ino_t ino = 0;
        {
            std::lock_guard lock(state->nodes.mutex);
            ino = state->nodes.inodes.value(folder, 0);
        }
        return ino != 0 ? state->nodes.pathOf(ino, state->folder) : std::nullopt;
    };
}

void WrittenFile::send(RequestLock &lock)
{
    if (waitsInStore()) {
        // Who is signed in is read from the shared defaults, not under the file's lock, which
        // requests take; what follows reads the file's state afresh. The credential too, that a
        // refusal's answer is weighed against.
        lock.unlock();
        followSignedIn(m_state);
        const QString credential = credentialOf(*m_state);
        const bool unsettled = signingIn(*m_state);
        lock.lock();
        m_sentCredential = credential;
        m_signingIn = unsettled;
    }
    // A closed version written anew since goes up as it was closed, unless a close of the new
    // contents waits for their own upload.
    const bool closed = !m_closedPath.isEmpty() && m_closing == 0;
    const QString path = closed ? m_closedPath : m_path;
    if (m_inOrder && !closed) {
        if (!m_hasher)
            m_hasher = std::make_shared<PartHasher>(MultipartUpload::PartSize);
        if (const auto parts = m_hasher->parts()) {
            m_digestsRemembered = true;
            KnownPartDigests::remember(m_path, *parts);
        }
    }
    const quint64 generation = closed ? m_closedGeneration : m_generation;
    // Written by another account than the one signed in now: it waits for that one, and is never
    // sent with this one's credential (the store follows who is signed in: above).
    const QString entry = QFileInfo(!m_closedPath.isEmpty() ? m_closedPath : m_journaled ? m_path : QString()).fileName();
    // Nor while another account's credential is in before its user is recorded (a sign-in under
    // way): the service would take it as that account's, a new file of the home into its home.
    if (!entry.isEmpty() && (!m_state->waiting.isOwn(entry) || std::exchange(m_signingIn, false))) {
        lock.unlock();
        finished(generation, nullptr, otherAccountError());
        lock.lock();
        return;
    }
    if (!m_item && waitsInStore()) {
        // The creation about to go is written into the file's entries first: a run that ends
        // before its entry goes (after the completion) leaves the next start what to look for
        // on the service before it sends the file again.
        const QString sha1 = sha1Of(lock, path, generation);
        if (closed ? m_closedPath != path || m_closedGeneration != generation : m_path != path || m_generation != generation) {
            send(lock); // written meanwhile: from the start
            return;
        }
        struct stat contents;
        if (!sha1.isEmpty() && !m_item && ::stat(QFile::encodeName(path).constData(), &contents) == 0) {
            const SentCreation creation{m_parent, m_name, sha1, quint64(contents.st_size)};
            if (m_creationSent != creation) {
                m_creationSent = creation;
                if (m_journaled && m_journaledAt == m_generation && !putEntry(m_path, false))
                    TLOG_WARN(QStringLiteral("the entry of %1 could not say that its creation goes").arg(m_name));
                if (!m_closedPath.isEmpty() && !putEntry(m_closedPath, false))
                    TLOG_WARN(QStringLiteral("the entry of %1 could not say that its creation goes").arg(m_name));
            }
        }
    }
    // An entry written before the hash of its contents caught up gets it now, where it is known
    // without a read: the store's opening checks the contents by it after a power loss.
    if (!closed && m_journaled && m_journaledAt == m_generation && m_entrySha1.isEmpty() && !currentSha1().isEmpty())
        putEntry(m_path, false);
    const ItemPtr item = m_item;
    const ItemIdentifier parent = m_parent;
    const QString name = m_name;
    const QDateTime modified = closed ? m_closedModified : m_modified;
    // Contents that waited go to their item only while it holds what the change started from:
    // checked before the upload starts (checkBase), and again right before it completes.
    fileprovider::Request request;
    if (waitsInStore() && m_baseVersion.startsWith(QLatin1Char('v'))) {
        bool counted = false;
        const qint64 count = m_baseVersion.mid(1).section(QLatin1Char(':'), 0, 0).toLongLong(&counted);
        if (counted)
            request.contentsBasedOn = count;
    }
    m_sentPath = path;
    m_sentParent = parent;
    m_sentName = name;
    lock.unlock();

    auto self = shared_from_this();
    const auto answered = [self, generation](const ItemPtr &uploaded, const std::optional<Error> &error) {
        self->finished(generation, uploaded, error);
    };
    std::shared_ptr<Progress> progress;
    if (!item) {
        // A file made in the mount is a new one, made where its name was free: it replaces no
        // item that has taken the name since, and goes beside it under a free name.
        const auto made = std::make_shared<NewItem>(ItemIdentifier(), parent, name, ContentType::item(), modified);
        progress = m_state->host->createItem(made, ItemField::Contents, path, [answered, made](const ItemPtr &uploaded, const std::optional<Error> &error) {
            // The template itself comes back when nothing was made.
            answered(uploaded == made ? nullptr : uploaded, error);
        }, fileprovider::CreateItemOption::ReplacesNothing);
    } else {
        const auto changedItem = std::make_shared<ChangedItem>(item, item->parentItemIdentifier(), item->filename(), modified);
        progress = m_state->host->modifyItem(changedItem, ItemFields(ItemField::Contents) | ItemField::ContentModificationDate, path, answered,
                                             std::move(request));
    }
    lock.lock();
    if (!m_uploading)
        return;
    m_progress = progress;
    if (m_notice)
        m_notice->setProgress(progress);
    if (std::exchange(m_cancelWhenSent, false)) {
        // Cancelled before its progress was known (the file was removed meanwhile, or its
        // close interrupted): the answer comes through the progress's cancellation.
        lock.unlock();
        progress->cancel();
        lock.lock();
    }
}

void WrittenFile::finished(quint64 generation, const ItemPtr &uploaded, std::optional<Error> error)
{
    if (!error && !uploaded)
        error = fileprovider::FileProviderError::error(fileprovider::FileProviderError::ServerUnreachable);
    // An upload cancelled by the mount's stop is a failure to store the file, not an interrupt.
    if (error && m_state->stopping && fileprovider::FileProviderError::isCancellation(*error))
        error = stoppedError();
    auto self = shared_from_this();
    std::unique_lock lock(m_mutex);
    const bool created = !error && !m_item;
    if (created && m_removed) {
        // Removed while it was being made: what was made goes too.
        lock.unlock();
        m_state->host->deleteItem(uploaded->itemIdentifier(), [self, generation, uploaded](const std::optional<Error> &failure) {
            if (failure)
                TLOG_ERROR(QStringLiteral("%1, removed while it was uploaded, could not be removed: %2")
                              .arg(uploaded->filename(), common::describeFailure(*failure)));
            self->completed(generation, nullptr, std::nullopt);
        });
        return;
    }
    if (created && (m_parent != m_sentParent || m_name != m_sentName)) {
        // Moved or renamed while it was being made: the service's item follows.
        ItemFields fields;
        if (m_parent != m_sentParent)
            fields |= ItemField::ParentItemIdentifier;
        if (m_name != m_sentName)
            fields |= ItemField::Filename;
        m_sentParent = m_parent;
        m_sentName = m_name;
        const auto moved = std::make_shared<ChangedItem>(uploaded, m_parent, m_name, std::nullopt);
        lock.unlock();
        m_state->host->modifyItem(moved, fields, std::nullopt, [self, generation, uploaded](const ItemPtr &result, const std::optional<Error> &failure) {
            if (failure || !result)
                TLOG_ERROR(QStringLiteral("%1 was stored but could not be moved or renamed as asked: %2")
                              .arg(uploaded->filename(), failure ? common::describeFailure(*failure) : QStringLiteral("no item")));
            // Once more, for a move made while this one went.
            self->finished(generation, failure || !result ? uploaded : result, std::nullopt);
        });
        return;
    }
    lock.unlock();
    completed(generation, uploaded, std::move(error));
}

void WrittenFile::completed(quint64 generation, const ItemPtr &uploaded, std::optional<Error> error)
{
    bool created = false;
    bool refused = false;
    bool removed = false;
    QString name;
    QString askedName; // of a new file another item took the name of meanwhile
    common::NameClash clash = common::NameClash::none;
    std::vector<Done> waiting;
    std::shared_ptr<UploadNotices::Upload> notice;
    ItemPtr replaced; // the item whose other contents the file went beside
    bool replacedGone = false; // ... which another client removed
    bool writtenBack = false;
    std::vector<std::function<void()>> idle;
    std::vector<QString> retired;
    // What the notice tells: this upload's clash, or that of the creation before it.
    common::NameClash toldClash = common::NameClash::none;
    QString toldAskedName;
    bool toldAsNew = false;
    {
        std::unique_lock lock(m_mutex);
        m_uploading = false;
        m_progress.reset();
        m_sent = std::max(m_sent, generation);
        // The upload sent a closed version the file was written anew from since.
        const bool sentClosed = !m_sentPath.isEmpty() && m_sentPath != m_path;
        retired.swap(m_retired); // superseded while they went: nothing reads them any more
        name = m_name;
        removed = m_removed;
        writtenBack = m_journaled;
        waiting.swap(m_waiting);
        // Changed while it was sent (another handle wrote): the closes waiting want the newest
        // contents stored, whatever became of these, which a change under way may well have
        // failed. Not when the user cancelled, or the mount is going.
        const bool cancelled = error && fileprovider::FileProviderError::isCancellation(*error);
        // Not the contents written since a closed version went, before they are closed (a
        // newer closed version of them goes, though).
        const bool again = !waiting.empty() && m_generation != m_sent && !m_gone && !cancelled && !m_state->stopping
                           && !(sentClosed && !m_journaled && (m_closedPath.isEmpty() || m_closedPath == m_sentPath));
        if (removed) {
            // Gone as the user asked: nothing of it is stored, and nothing failed.
            error.reset();
        } else if (!error) {
            created = !m_item;
            m_item = uploaded;
            m_creationSent.reset();
            m_lookFirst = false;
            m_baseVersion = MountRecord::versionOf(uploaded);
            replacedGone = std::exchange(m_replacedGone, false) && m_replaced;
            replaced = std::exchange(m_replaced, nullptr);
            m_failure.reset();
            const auto made = std::dynamic_pointer_cast<const FerrowItem>(uploaded);
            if (created && made && made->entry().nameClash != common::NameClash::none) {
                // Another item took the name while the file was uploaded: the file went under a
                // free one, or over that item.
                clash = made->entry().nameClash;
                askedName = m_sentName;
                m_name = uploaded->filename();
            } else if (created && !m_yieldedName.isEmpty()) {
                clash = common::NameClash::storedUnderFreeName;
                askedName = m_yieldedName;
            }
            // The service holds a closed version, or newer contents: the closed version that
            // waited is not wanted any more. Contents written since that have their entry start
            // from what was stored.
            if (!sentClosed || m_sentPath == m_closedPath)
                dropClosed();
            if (sentClosed && m_journaled)
                journal(false);
        } else if (!m_item && !again && !m_journaled) {
            // A new file the service did not take is gone: close() told the user.
            refused = true;
            m_gone = true;
            m_failure = error;
        }
        if (again) {
            // The creation's clash is told with the outcome of the contents that follow it.
            if (clash != common::NameClash::none) {
                m_untoldClash = int(clash);
                m_untoldAskedName = askedName;
            }
            m_untoldAsNew = m_untoldAsNew || (created && replacedGone);
            m_waiting.swap(waiting);
            start(lock); // (which may leave m_mutex unlocked)
        } else {
            if (clash != common::NameClash::none) {
                toldClash = clash;
                toldAskedName = askedName;
            } else if (!error) {
                toldClash = common::NameClash(std::exchange(m_untoldClash, 0));
                toldAskedName = std::exchange(m_untoldAskedName, QString());
            }
            toldAsNew = (created && replacedGone) || (!error && std::exchange(m_untoldAsNew, false));
            idle.swap(m_idle);
            if (!(m_journaled && error && !removed && !m_state->stopping
                  && (isRefusal(*error) || fileprovider::FileProviderError::isCancellation(*error))))
                notice = std::exchange(m_notice, nullptr);
            // (else a refusal's or cancellation's notice ends once the contents are kept: refused())
        }
    }

    if (!error && !removed) {
        // Lookups in its folder see it as stored from now on.
        m_state->listings.stored(uploaded);
        // The inode stands for the service's item from now on; a new file keeps its own.
        std::lock_guard lock(m_state->nodes.mutex);
        const ItemIdentifier identifier = uploaded->itemIdentifier();
        if (created) {
            m_state->nodes.inodes.remove(provisionalIdentifier(m_ino));
            // The item it went beside is another inode's from now on.
            if (replaced && m_state->nodes.inodes.value(replaced->itemIdentifier(), 0) == m_ino)
                m_state->nodes.inodes.remove(replaced->itemIdentifier());
            // A listing or lookup that came after the creation and before this answer gave the
            // item an inode of its own: the file the program made is that item, and the other
            // inode goes, so that no two entries of the folder stand for it under one name.
            const fuse_ino_t seen = m_state->nodes.inodes.value(identifier, 0);
            if (seen != 0 && seen != m_ino)
                m_state->nodes.byInode.erase(seen);
            m_state->nodes.inodes.insert(identifier, m_ino);
        }
        Node &node = m_state->nodes.byInode[m_ino];
        const bool sameName = node.item && node.item->filename() == uploaded->filename() && !node.name.isEmpty();
        node = Node{identifier, uploaded, sameName ? node.name : uploaded->filename()};
        m_state->record.stored(m_ino, uploaded);
    }
    std::optional<timespec> keptTime;
    if (!error && !removed) {
        std::lock_guard lock(m_mutex);
        keptTime = m_keptTime;
    }
    if (keptTime)
        m_state->record.setModified(m_ino, uploaded, *keptTime);
    using Outcome = UploadNotices::Upload::Outcome;
    if (clash == common::NameClash::storedUnderFreeName)
        TLOG_WARN(QStringLiteral("another item took the name %1 before the file was stored: the file is stored as %2")
                      .arg(askedName, uploaded->filename()));
    else if (clash == common::NameClash::storedOverAnother)
        TLOG_ERROR(QStringLiteral("another item took the name %1 while it was uploaded, and the service stored the file over it")
                       .arg(askedName));
    if (!error && !removed)
        contentsChanged(*m_state, m_ino); // a download started meanwhile brought what was stored before
    if (notice) {
        const bool cancelled = removed || (error && fileprovider::FileProviderError::isCancellation(*error));
        Outcome outcome = Outcome::stored;
        if (cancelled)
            outcome = Outcome::cancelled;
        else if (error && writtenBack && !isRefusal(*error))
            outcome = Outcome::waits;
        else if (error)
            outcome = Outcome::failed;
        else if (toldClash == common::NameClash::storedUnderFreeName)
            outcome = Outcome::storedUnderFreeName;
        else if (toldClash == common::NameClash::storedOverAnother)
            outcome = Outcome::storedOverAnother;
        else if (toldAsNew)
            outcome = Outcome::storedAsNew;
        notice->end(shownName(), outcome, error, toldAskedName);
    }
    for (const Done &done : waiting)
        done(error);
    if (!error && !removed)
        refreshAttributes(*m_state, m_ino);
    else if (refused)
        forgetNew(name);
    if (replaced) {
        // The name the kernel knows the file by is the other client's item's.
        m_state->listings.forget({replaced->parentItemIdentifier()});
        fuse_ino_t parent = 0;
        {
            std::lock_guard lock(m_state->nodes.mutex);
            parent = m_state->nodes.inodes.value(replaced->parentItemIdentifier(), 0);
        }
        if (parent != 0)
            forgetEntry(*m_state, parent, replaced->filename());
    }
    if (clash == common::NameClash::storedUnderFreeName) {
        // The kernel's entry of the name asked for is the other item's now.
        fuse_ino_t parent = 0;
        {
            std::lock_guard lock(m_state->nodes.mutex);
            parent = m_state->nodes.inodes.value(uploaded->parentItemIdentifier(), 0);
        }
        if (parent != 0)
            forgetEntry(*m_state, parent, askedName);
    }
    for (const QString &file : retired)
        QFile::remove(file);
    for (const auto &run : idle)
        run();
    m_state->end();
}

bool WrittenFile::toldFailure()
{
    // Told once for each rewrite of a waiting file that failed, however often its closed version
    // is tried meanwhile.
    return !m_closedPath.isEmpty() && !std::exchange(m_failureTold, true);
}

void WrittenFile::tellNotWritten(const QString &name, int error)
{
    const QString reason = QString::fromLocal8Bit(std::strerror(error));
    TLOG_ERROR(QStringLiteral("the new contents of %1 could not be written on the local disk (%2): its closed version goes up as it was")
                   .arg(name, reason));
    if (m_state->uploadNotices)
        m_state->uploadNotices->notWritten(name, reason);
}

bool WrittenFile::restoreClosed()
{
    if (m_closedPath.isEmpty())
        return false;
    const int fd = ::open(QFile::encodeName(m_closedPath).constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    // A read may still use the spoilt copy's descriptor: closed with the file.
    m_oldFds.push_back(m_fd.exchange(fd));
    if (std::exchange(m_digestsRemembered, false))
        KnownPartDigests::forget(m_path);
    QFile::remove(m_path); // never had an entry
    m_path = std::exchange(m_closedPath, QString());
    m_digestsRemembered = std::exchange(m_closedDigests, false);
    m_modified = m_closedModified;
    // The contents its entry names again: not sent yet, whatever a failed try counted.
    m_generation = m_closedGeneration;
    m_sent = std::min(m_sent, m_generation - 1);
    m_journaled = true;
    m_journaledAt = m_generation;
    m_entryClosed = true;
    m_writeError = 0;
    m_failureTold = false;
    // Read whole for its digests when it is sent.
    m_inOrder = false;
    m_hasher.reset();
    ++m_hashEpoch;
    return true;
}

void WrittenFile::abandon()
{
    QString name;
    bool made = false;
    bool restored = false;
    bool waits = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_writeError == 0 || m_gone)
            return; // emptied since, or abandoned already
        if (m_uploading) {
            // Once the upload under way ended: it may be the closed version's, which is kept.
            m_idle.push_back([self = shared_from_this()] { self->abandon(); });
            return;
        }
        // A rewrite of closed contents that wait spoilt only the copy it wrote: the closed version
        // is the file again, and goes up as it was closed.
        restored = restoreClosed();
        made = m_item != nullptr;
        if (!restored)
            m_gone = !made;
        name = m_name;
        waits = waitsInStore();
    }
    if (restored) {
        // What the kernel keeps of the file is the spoilt copy's.
        refreshContents(*m_state, m_ino);
        if (!m_state->stopping)
            uploadBehind();
        return;
    }
    // The file is what the service has again: its attributes are the item's, and the next
    // open starts from the service's contents.
    m_state->written.forget(m_ino, this);
    // Held for an upload behind an earlier close, stored since: the spoilt copy goes with the
    // last owner.
    if (!waits)
        unhold();
    if (made)
        refreshContents(*m_state, m_ino);
    else
        forgetNew(name);
}

QString WrittenFile::currentName() const
{
    return m_item ? m_item->filename() : m_name;
}

QString WrittenFile::shownName() const
{
    std::lock_guard lock(m_mutex);
    return currentName();
}

void WrittenFile::forgetNew(const QString &name)
{
    fuse_ino_t parent = 0;
    {
        std::lock_guard lock(m_state->nodes.mutex);
        const auto node = m_state->nodes.byInode.find(m_ino);
        if (node != m_state->nodes.byInode.end() && node->second.item)
            parent = m_state->nodes.inodes.value(node->second.item->parentItemIdentifier(), 0);
        m_state->nodes.inodes.remove(provisionalIdentifier(m_ino));
        m_state->nodes.byInode.erase(m_ino);
    }
    if (parent != 0)
        forgetEntry(*m_state, parent, name);
}

void tellWaiting(FuseMount::State &state)
{
    if (!state.uploadNotices)
        return;
    const bool told = state.toldWaiting;
    // Asked at every upload's end: while nothing failed and nothing was told, the store's
    // entries are not walked (thousands wait behind a tar).
    if (!told && !state.waiting.anyFailed())
        return;
    const WaitingUploads::Totals totals = state.waiting.totals();
    if (!totals.failed.isEmpty()) {
        state.toldWaiting = true;
        state.uploadNotices->waiting(totals.files, totals.bytes, totals.failed);
    } else if (told) {
        // Told of failures before: the notice follows the queue until it is empty.
        if (totals.files == 0)
            state.toldWaiting = false;
        state.uploadNotices->waiting(totals.files, totals.bytes, {});
    }
}

namespace {

// The contents a run before left for the item, which the service still has.
void resumeOnto(const std::shared_ptr<FuseMount::State> &state, const WaitingUploads::Entry &entry, const QString &path,
                const ItemPtr &item)
{
    const fuse_ino_t ino = state->nodes.remember(item);
    auto file = WrittenFile::resume(state, ino, path, entry);
    if (!file || state->written.share(ino, file) != file) {
        TLOG_WARN(QStringLiteral("the waiting contents of %1 are kept for the next start").arg(item->filename()));
        return;
    }
    file->setItem(item);
    file->setBaseVersion(entry.baseVersion); // what the change started from, not what is there now
    file->writeBack([](const std::optional<Error> &) {});
}

// A new file a run before left, made in its folder (`folder`, the service's).
void resumeNew(const std::shared_ptr<FuseMount::State> &state, const WaitingUploads::Entry &entry, const QString &path,
               const ItemPtr &folder)
{
    state->nodes.remember(folder); // its inode, which the lookups of the file's name come through
    fuse_ino_t ino = 0;
    {
        std::lock_guard lock(state->nodes.mutex);
        ino = state->nodes.nextInode++;
    }
    auto file = WrittenFile::resume(state, ino, path, entry);
    if (!file)
        return;
    // Its entry names that folder already: written again only to say the present boot (after a
    // power loss, its contents were read whole at the store's opening), or the folder the
    // service answered for it.
    const bool recorded = folder->itemIdentifier() == ItemIdentifier(entry.parent) && entry.boot == state->waiting.boot();
    file->setNew(folder->itemIdentifier(), entry.name, entry.yielded, recorded);
    {
        std::lock_guard lock(state->nodes.mutex);
        const ItemIdentifier identifier = provisionalIdentifier(ino);
        state->nodes.inodes.insert(identifier, ino);
        state->nodes.byInode[ino] = Node{identifier, std::make_shared<NewItem>(identifier, folder->itemIdentifier(), entry.name, ContentType::item(), entry.modified), entry.name};
        state->nodes.addNewFile(ino, folder->itemIdentifier());
        state->written.files[ino] = file;
    }
    if (entry.mode)
        state->record.setMode(ino, nullptr, *entry.mode);
    state->listings.forget({folder->itemIdentifier()});
    file->writeBack([](const std::optional<Error> &) {});
}

// Runs `then` when the last owner lets it go: once each of the entries it went with was taken
// up, or left to a later try.
class WhenTakenUp
{
public:
    explicit WhenTakenUp(std::function<void()> then)
        : m_then(std::move(then))
    {
    }
    ~WhenTakenUp()
    {
        if (m_then)
            m_then();
    }
    WhenTakenUp(const WhenTakenUp &) = delete;
    WhenTakenUp &operator=(const WhenTakenUp &) = delete;

private:
    std::function<void()> m_then;
};

// Takes up entries that wait for one item of the service (the item their new contents are for,
// or the folder of new files), asked for once: thousands of files of one folder wait after a
// tar, and each of their own requests would hold the mount's start.
void resumeEntries(const std::shared_ptr<FuseMount::State> &state, std::vector<WaitingUploads::Entry> entries, int tries,
                   std::shared_ptr<WhenTakenUp> takenUp = nullptr)
{
    if (state->stopping || entries.empty())
        return;
    const bool onto = !entries.front().item.isEmpty();
    const ItemIdentifier asked(onto ? entries.front().item : entries.front().parent);
    state->begin();
    const QString credential = credentialOf(*state);
    state->host->item(asked, [state, entries = std::move(entries), onto, tries, takenUp, credential](const ItemPtr &found,
                                                                                                  const std::optional<Error> &error) mutable {
        // Let go once the entries are taken up here (or left to a later try), whenever the
        // answer itself goes.
        const std::shared_ptr<WhenTakenUp> taken = std::exchange(takenUp, nullptr);
        std::vector<WaitingUploads::Entry> later;
        for (WaitingUploads::Entry &entry : entries) {
            const QString path = state->waiting.folder() + QLatin1Char('/') + entry.file;
            // Not found, or refused, by another account signing in meanwhile: tried again later.
            const bool elsewhere = error && isRefusal(*error) && signedInElsewhere(state, entry.file, credential);
            if (found && onto) {
                resumeOnto(state, entry, path, found);
            } else if (found) {
                resumeNew(state, entry, path, found);
            } else if (!elsewhere && error && errnoForError(*error) == ENOENT && onto && !entry.parent.isEmpty()) {
                // The item went meanwhile: its new contents go into its folder as a new file.
                entry.item.clear();
                entry.baseVersion.clear();
                resumeEntries(state, {entry}, 0, taken);
            } else if (!elsewhere && error && isRefusal(*error)) {
                // Nowhere to put it on the service: kept for the user.
                if (const auto kept = state->waiting.keepRefused(entry.file, state->host->domain().identifier, entry.name)) {
                    TLOG_ERROR(QStringLiteral("%1 has no folder on the service any more; its contents are kept at %2").arg(entry.name, *kept));
                    if (state->uploadNotices)
                        state->uploadNotices->refused(entry.name, *error, *kept);
                }
            } else if (state->retries) {
                // The service cannot be asked now: again later, as an upload would be.
                state->waiting.setFailed(entry.file, true);
                later.push_back(std::move(entry));
            }
        }
        if (!later.empty()) {
            tellWaiting(*state);
            std::chrono::milliseconds wait = state->retryFirst;
            for (int n = 0; n < tries && wait < state->retryMost; ++n)
                wait *= 2;
            state->retries->after(std::min(wait, state->retryMost), [weak = std::weak_ptr(state), later = std::move(later), tries] {
                if (const auto state = weak.lock())
                    fileprovider::Task::run([state, later, tries] { resumeEntries(state, later, tries + 1); });
            });
        }
        state->end();
    });
}

// Takes up entries, those that wait for the same item of the service together.
void resumeAll(const std::shared_ptr<FuseMount::State> &state, std::vector<WaitingUploads::Entry> entries,
               const std::shared_ptr<WhenTakenUp> &takenUp = nullptr)
{
    // New contents of an item by the item, new files by their folder; in the order each was met.
    std::map<std::pair<bool, QString>, size_t> groupOf;
    std::vector<std::vector<WaitingUploads::Entry>> groups;
    for (WaitingUploads::Entry &entry : entries) {
        const bool onto = !entry.item.isEmpty();
        const auto [at, made] = groupOf.try_emplace({onto, onto ? entry.item : entry.parent}, groups.size());
        if (made)
            groups.emplace_back();
        groups[at->second].push_back(std::move(entry));
    }
    entries.clear();
    for (std::vector<WaitingUploads::Entry> &group : groups)
        resumeEntries(state, std::move(group), 0, takenUp);
}

} // namespace

void resumeWaiting(const std::shared_ptr<FuseMount::State> &state, std::function<void()> takenUp)
{
    const auto taken = std::make_shared<WhenTakenUp>(std::move(takenUp));
    // What the store could not account for went where the user can reach it: told.
    for (const WaitingUploads::Kept &kept : state->waiting.kept()) {
        TLOG_ERROR(QStringLiteral("%1 was not uploaded: %2; its contents are kept at %3")
                       .arg(kept.name, kept.reason, kept.path.isEmpty() ? state->waiting.folder() : kept.path));
        if (state->uploadNotices && !kept.path.isEmpty())
            state->uploadNotices->refused(
                kept.name, Error(QStringLiteral("ferrow.mount"), 2, {{Error::LocalizedDescriptionKey, kept.reason}}), kept.path);
    }
    // Written while another account was signed in: they wait in the store for it, never uploaded
    // with this account's credential.
    if (const size_t others = state->waiting.foreign().size(); others > 0) {
        TLOG_WARN(QStringLiteral("%1 files wait for the account that wrote them to sign in here again").arg(others));
        tellWaiting(*state);
    }
    std::vector<WaitingUploads::Entry> entries = state->waiting.takeRecovered();
    if (!entries.empty())
        TLOG_INFO(QStringLiteral("%1 files a run before left waiting are uploaded").arg(entries.size()));
    resumeAll(state, std::move(entries), taken);
}

void followSignedIn(const std::shared_ptr<FuseMount::State> &state)
{
    if (!state->waiting.isOpen())
        return;
    const QString signedIn = accountOf(common::SharedContainer::currentUser());
    if (signedIn == state->waiting.account())
        return;
    // Another account signed in under the running mount: what it left waiting goes up now, and
    // what the other one wrote waits for it.
    TLOG_WARN(QStringLiteral("another account signed in: the files waiting for it are uploaded, the others wait"));
    resumeAll(state, state->waiting.switchAccount(signedIn));
}

QString accountOf(const std::optional<common::KVTUser> &user)
{
    return user && user->id != 0 ? QString::number(user->id) : QString();
}

QString credentialOf(const FuseMount::State &state)
{
    const auto credential = common::OAuthManager::shared().credential(state.host->domain().identifier);
    return credential && credential->accessToken() ? *credential->accessToken() : QString();
}

bool signingIn(const FuseMount::State &state)
{
    const std::optional<common::KVTUser> user = common::SharedContainer::currentUser();
    const auto credential = common::OAuthManager::shared().credential(state.host->domain().identifier);
    const std::optional<QString> login = credential ? credential->login() : std::nullopt;
    return !user || !credential || (login && !login->isEmpty() && *login != user->login);
}

bool signedInElsewhere(const std::shared_ptr<FuseMount::State> &state, const QString &entry, const QString &asked)
{
    if (!state->waiting.isOpen())
        return false;
    if (credentialOf(*state) != asked)
        return true;
    followSignedIn(state);
    if (!entry.isEmpty() && state->waiting.holds(entry) && !state->waiting.isOwn(entry))
        return true;
    return signingIn(*state);
}

Error otherAccountError()
{
    return Error(QStringLiteral("ferrow.mount"), 3,
                 {{Error::LocalizedDescriptionKey, QStringLiteral("It waits for the account that wrote it to sign in here again.")}});
}

void releaseWaiting(FuseMount::State &state)
{
    if (state.retries)
        state.retries->stop();
    std::deque<std::function<void()>> queued;
    {
        std::lock_guard lock(state.behindMutex);
        queued.swap(state.behindWaiting);
    }
    queued.clear(); // their files stay in the store
    std::unordered_map<const WrittenFile *, std::shared_ptr<WrittenFile>> held;
    {
        std::lock_guard lock(state.heldMutex);
        held.swap(state.held);
    }
    held.clear(); // what still waits stays in the store
}

} // namespace ferrow::provider::mount
