#include "WrittenFile.h"

#include "common/CommonError.h"
#include "extension/MultipartUpload.h"
#include "fileprovider/Task.h"

#include "core/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

FERROW_LOG_TAG("WrittenFile");

namespace ferrow::provider::mount {

using fileprovider::ContentType;

namespace {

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

Error WrittenFile::writeFailedError(int error)
{
    return Error(QStringLiteral("FerrowFileProvider.Mount"), 2,
                 {{Error::LocalizedDescriptionKey,
                   QStringLiteral("The file was not stored, since a write to it failed: %1").arg(QString::fromLocal8Bit(std::strerror(error)))}});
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
    const QString name = QFile::decodeName(path.mid(path.lastIndexOf('/') + 1));
    auto file = std::shared_ptr<WrittenFile>(new WrittenFile(state, ino, fd, folder, name));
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

std::shared_ptr<WrittenFile> WrittenFile::resume(const std::shared_ptr<FuseMount::State> &state, fuse_ino_t ino, const QString &folder,
                                                 int opened, const WaitingUploads::Entry &entry)
{
    // Not through a link, as the store opens its files.
    const int fd = opened >= 0 ? ::openat(opened, QFile::encodeName(entry.file).constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC)
                               : ::open(QFile::encodeName(folder + QLatin1Char('/') + entry.file).constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    auto file = std::shared_ptr<WrittenFile>(new WrittenFile(state, ino, fd, folder, entry.file));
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
        file->active().creationSent = SentCreation{ItemIdentifier(entry.sentParent), entry.sentName, entry.sentSha1, entry.sentSize};
        file->active().lookFirst = true;
    } else if (entry.item.isEmpty() && entry.unsettled && !entry.sha1.isEmpty()) {
        // A power loss may have taken the entry's record of the creation that went: looked for
        // on the service as if it said so.
        file->active().creationSent = SentCreation{ItemIdentifier(entry.parent), entry.name, entry.sha1, entry.size};
        file->active().lookFirst = true;
    }
    return file;
}

WrittenFile::WrittenFile(std::shared_ptr<FuseMount::State> state, fuse_ino_t ino, int fd, QString folder, QString file)
    : m_state(std::move(state))
    , m_ino(ino)
    , m_folder(std::move(folder))
    , m_file(std::move(file))
    , m_fd(fd)
{
    ++m_state->openContents;
}

void WrittenFile::setContentsPath(const QString &path)
{
    // (Every copy of the contents is made beside them.)
    m_file = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

const WrittenFile::Active &WrittenFile::activeOrNone() const
{
    static const Active none;
    return m_active ? *m_active : none;
}

WrittenFile::~WrittenFile()
{
    --m_state->openContents;
    if (m_digestsRemembered)
        KnownPartDigests::forget(contentsPath());
    if (activeOrNone().closedDigests)
        KnownPartDigests::forget(activeOrNone().closedPath);
    if (m_fd >= 0)
        ::close(m_fd);
    for (const int fd : activeOrNone().oldFds)
        ::close(fd);
    // Contents still waiting for their upload stay in the store for the next start, and so does
    // a closed version written anew since (Active::closedPath).
    if (!m_journaled)
        QFile::remove(contentsPath());
    for (const QString &retired : activeOrNone().retired)
        QFile::remove(retired);
    m_state->written.forgetGone(m_ino);
}

void WrittenFile::setNew(const ItemIdentifier &parent, const QString &name, const QString &yielded, bool recorded)
{
    std::lock_guard lock(m_mutex);
    m_parent = parent;
    m_name = name;
    if (!yielded.isEmpty() || m_active)
        active().yieldedName = yielded;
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
    return contentsPath();
}

ItemPtr WrittenFile::item() const
{
    std::lock_guard lock(m_mutex);
    return m_item;
}

bool WrittenFile::moveNew(const ItemIdentifier &parent, const QString &name)
{
    std::lock_guard lock(m_mutex);
    if (m_item || m_fate != Fate::wanted)
        return false;
    m_parent = parent;
    m_name = name;
    // A move of a file whose upload waits changes what is uploaded, not what was asked before.
    if (m_journaled)
        journal(false);
    else if (!activeOrNone().closedPath.isEmpty())
        putEntry(activeOrNone().closedPath, false);
    return true;
}

bool WrittenFile::yieldName(const QString &name, const QString &taken)
{
    std::lock_guard lock(m_mutex);
    // A file whose creation was ever sent (in this run, or one before) may be that stored item
    // itself, its answer not in yet, or lost.
    if (m_item || m_fate != Fate::wanted || uploading() || !activeOrNone().sentName.isEmpty() || activeOrNone().creationSent)
        return false;
    if (activeOrNone().yieldedName.isEmpty())
        active().yieldedName = taken;
    m_name = name;
    if (m_journaled)
        journal(false);
    else if (!activeOrNone().closedPath.isEmpty())
        putEntry(activeOrNone().closedPath, false);
    return true;
}

ItemPtr WrittenFile::discard()
{
    bool underWay = false;
    ItemPtr stored;
    {
        std::lock_guard lock(m_mutex);
        endAs(Fate::removed);
        underWay = uploading();
        stored = m_item;
    }
    // The upload under way is not wanted any more; an item a creation made all the same is
    // removed when its answer comes.
    if (underWay)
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
    if (m_fate == Fate::givenUp) {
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
        if (m_active)
            m_active->failureTold = false;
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
    active().keptTime = when;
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
    if (activeOrNone().keptTime)
        st.st_mtim = st.st_ctim = *activeOrNone().keptTime;
    // cp sizes its writes by the target's preferred block size: at 1 MiB, what a FUSE request
    // carries at most, a copy takes one request per MiB where it took eight.
    st.st_blksize = 1 << 20;
    return st;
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
        settleHash();
        if (m_writeError != 0) {
            // Not on the loop thread, which the kernel may wait on while the mount forgets.
            fileprovider::Task::run([self = shared_from_this()] { self->abandon(); });
            return;
        }
        if (m_sent == m_generation || abandoned())
            return;
    }
    writeBack([self = shared_from_this()](const std::optional<Error> &error) {
        if (error)
            TLOG_ERROR(QStringLiteral("the contents of %1 could not be uploaded: %2")
                          .arg(self->shownName(), common::describeFailure(*error)));
    });
}

bool WrittenFile::isWaiting() const
{
    std::lock_guard lock(m_mutex);
    return waitsInStore();
}

bool WrittenFile::hasUnsentContents() const
{
    std::lock_guard lock(m_mutex);
    return uploading() || !activeOrNone().waiting.empty() || waitsInStore() || m_generation != m_sent;
}

bool WrittenFile::isUploading() const
{
    std::lock_guard lock(m_mutex);
    return uploading() || !activeOrNone().waiting.empty();
}

void WrittenFile::whenIdle(std::function<void()> idle)
{
    {
        std::lock_guard lock(m_mutex);
        if (uploading()) {
            active().idle.push_back(std::move(idle));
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
    // Sent to the item, whatever went before under the file's own name. The contents stay what
    // they are: their SHA-1 and digests, where known (settleHash()), hold for the new generation.
    const bool known = m_pathSha1At == m_generation;
    ++m_generation;
    if (known)
        m_pathSha1At = m_generation;
    if (m_journaled)
        journal(false);
}

QString WrittenFile::baseVersion() const
{
    std::lock_guard lock(m_mutex);
    return m_baseVersion;
}

void WrittenFile::changed()
{
    if (m_active)
        m_active->keptTime.reset();
    m_hashedParts = std::vector<PartDigest>();
    if (std::exchange(m_digestsRemembered, false))
        KnownPartDigests::forget(contentsPath());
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
    settleHash();
    if (m_stage == Stage::waitingForHash)
        send(lock);
}

void WrittenFile::settleHash()
{
    if (m_writers > 0 || m_hashing || !m_inOrder || !m_hasher || m_hashed != m_written)
        return;
    const QString sha1 = currentSha1();
    std::optional<std::vector<PartDigest>> parts = m_hasher->parts();
    if (sha1.isEmpty() || !parts)
        return; // (the contents are not what was hashed: the hasher stays as it is)
    m_pathSha1 = sha1 == m_entrySha1 ? m_entrySha1 : sha1; // (one string with the entry's, mostly)
    m_pathSha1At = m_generation;
    m_hashedParts = std::move(*parts);
    m_hasher.reset();
    m_inOrder = false;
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

bool WrittenFile::toldFailure()
{
    // Told once for each rewrite of a waiting file that failed, however often its closed version
    // is tried meanwhile.
    return !activeOrNone().closedPath.isEmpty() && !std::exchange(active().failureTold, true);
}

void WrittenFile::tellNotWritten(const QString &name, int error)
{
    const QString reason = QString::fromLocal8Bit(std::strerror(error));
    TLOG_ERROR(QStringLiteral("the new contents of %1 could not be written on the local disk (%2): its closed version goes up as it was")
                   .arg(name, reason));
    if (m_state->uploadNotices)
        m_state->uploadNotices->notWritten(name, reason);
}

void WrittenFile::abandon()
{
    QString name;
    bool made = false;
    bool restored = false;
    bool waits = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_writeError == 0 || m_fate != Fate::wanted)
            return; // emptied since, or abandoned already
        if (uploading()) {
            // Once the upload under way ended: it may be the closed version's, which is kept.
            active().idle.push_back([self = shared_from_this()] { self->abandon(); });
            return;
        }
        // A rewrite of closed contents that wait spoilt only the copy it wrote: the closed version
        // is the file again, and goes up as it was closed.
        restored = restoreClosed();
        made = m_item != nullptr;
        if (!restored && !made)
            endAs(Fate::givenUp);
        name = m_name;
        waits = waitsInStore();
    }
    showAgain(restored, waits, made, name);
}

void WrittenFile::showAgain(bool restored, bool waits, bool made, const QString &name)
{
    if (restored) {
        // What the kernel keeps of the file is the copy's written since.
        refreshContents(*m_state, m_ino);
        if (!m_state->stopping)
            uploadBehind();
        return;
    }
    // The file is what the service has again: its attributes are the item's, and the next
    // open starts from the service's contents.
    m_state->written.forget(m_ino, this);
    // Held for an upload behind an earlier close, stored since: the copy written since goes
    // with the last owner.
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

} // namespace ferrow::provider::mount
