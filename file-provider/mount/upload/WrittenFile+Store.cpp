#include "WrittenFile.h"

// A written file in the store of waiting uploads (WaitingUploads): its entry, the closed version
// a reopened file is written beside, the write-back behind a close and its outcome.

#include "common/CommonError.h"
#include "common/ObjectStorageError.h"
#include "fileprovider/Task.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

FERROW_LOG_TAG("WrittenFile");

namespace ferrow::provider::mount {

bool WrittenFile::journal(bool sync)
{
    quint64 size = 0;
    if (!putEntry(contentsPath(), sync, &size))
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
    const bool current = path == contentsPath();
    WaitingUploads::Entry entry;
    entry.file = current ? m_file : QFileInfo(path).fileName(); // (its own name's string, shared)
    entry.modified = path == activeOrNone().closedPath ? activeOrNone().closedModified : m_modified;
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
        entry.yielded = activeOrNone().yieldedName;
        entry.mode = m_state->record.of(m_ino, nullptr).mode;
    }
    entry.sha1 = path == activeOrNone().closedPath ? activeOrNone().closedSha1 : currentSha1();
    if (current)
        m_entrySha1 = entry.sha1;
    // A creation that went may be on the service: the next start looks for it there first.
    if (!m_item && activeOrNone().creationSent) {
        entry.sentParent = activeOrNone().creationSent->parent.rawValue();
        entry.sentName = activeOrNone().creationSent->name;
        entry.sentSha1 = activeOrNone().creationSent->sha1;
        entry.sentSize = activeOrNone().creationSent->size;
    }
    // New contents of a closed version that waits take its place: the store drops that version's
    // entry with this one written, also when a crash comes between.
    if (current && !activeOrNone().closedPath.isEmpty())
        entry.supersedes = QFileInfo(activeOrNone().closedPath).fileName();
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
    QByteArray copy = QFile::encodeName(m_folder + QStringLiteral("/contents-XXXXXX"));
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
    active().closedPath = contentsPath();
    active().closedGeneration = m_generation;
    active().closedModified = m_modified;
    active().closedSha1 = currentSha1();
    active().closedDigests = std::exchange(m_digestsRemembered, false);
    active().oldFds.push_back(m_fd.exchange(fd));
    m_file = QFile::decodeName(copy.mid(copy.lastIndexOf('/') + 1));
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
    const bool closed = path == activeOrNone().closedPath;
    const QString known = closed ? activeOrNone().closedSha1 : currentSha1();
    if (!known.isEmpty())
        return known;
    lock.unlock();
    const std::optional<QString> read = StoreFiles::system().digest(path);
    lock.lock();
    if (!read)
        return {};
    if (closed && activeOrNone().closedPath == path && activeOrNone().closedGeneration == generation) {
        active().closedSha1 = *read;
        return *read;
    }
    if (!closed && contentsPath() == path && m_generation == generation) {
        m_pathSha1 = *read;
        m_pathSha1At = generation;
        return *read;
    }
    return {}; // written meanwhile
}

void WrittenFile::dropClosed()
{
    if (activeOrNone().closedPath.isEmpty())
        return;
    active().closedSha1.clear();
    const QString closed = std::exchange(active().closedPath, QString());
    m_state->waiting.remove(QFileInfo(closed).fileName()); // the entry first, then what it names
    if (std::exchange(active().closedDigests, false))
        KnownPartDigests::forget(closed);
    if (uploading() && activeOrNone().sentPath == closed)
        active().retired.push_back(closed); // removed once its upload ends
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
    if (!m_state->waiting.isOpen() || m_folder != m_state->waiting.folder())
        return false;
    if (abandoned()) {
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
    if (m_sent == m_generation && !uploading() && !m_journaled) {
        lock.unlock();
        kept(std::nullopt); // nothing new to store
        return true;
    }
    // A store at its bound takes nothing new, nor more of contents it holds already (written
    // again, or synced before): the close waits for the upload. So when the mount holds as many
    // files' contents open as it may: a new one would stay open, waiting.
    const quint64 open = m_state->openContents;
    const quint64 openLimit = m_state->openContentsLimit;
    const bool tooManyOpen = !m_journaled && open > openLimit;
    if (wouldPassBound() || tooManyOpen) {
        const bool journaled = m_journaled;
        const QString name = currentName();
        lock.unlock();
        if (tooManyOpen)
            TLOG_INFO(QStringLiteral("%1 files' contents are open, of at most %2: the close of %3 waits for its upload").arg(open).arg(openLimit).arg(name));
        else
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
        } else {
            // A rewrite of closed contents that wait: kept for the user when its upload fails,
            // before the close answers.
            kept = [self = shared_from_this(), kept = std::move(kept)](const std::optional<Error> &error) {
                if (error)
                    self->setAsideRewrite(*error);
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
    // Into a folder where a removal waits: after it (upload()), without holding a turn meanwhile.
    ItemIdentifier folder;
    {
        std::lock_guard lock(m_mutex);
        if (!abandoned())
            folder = m_item ? m_item->parentItemIdentifier() : m_parent;
    }
    if (!folder.isEmpty()
        && m_state->removals.after(folder, [self = shared_from_this()] { fileprovider::Task::run([self] { self->sendBehind(); }); }))
        return;
    m_state->runBehind([self = shared_from_this()] {
        self->sendFailedAgain();
        self->upload([self](const std::optional<Error> &error) {
            self->wroteBack(error);
            self->m_state->endBehind();
        });
    });
}

void WrittenFile::sendFailedAgain()
{
    std::lock_guard lock(m_mutex);
    // Contents whose last upload failed (a rename's, or a close's that waited for its own) are
    // not stored: they go again, not answered as sent already.
    if (m_sentFailed && m_sent == m_generation && !uploading())
        m_sent = m_generation - 1;
}

void WrittenFile::sendNow(Done done)
{
    sendFailedAgain();
    upload([self = shared_from_this(), done = std::move(done)](const std::optional<Error> &error) {
        self->wroteBack(error);
        done(error);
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
    m_state->dueUploads.add(DueUploads::Clock::now() + m_state->uploadDelay, weak_from_this(),
                            [this](DueUploads::Clock::time_point at) { armDueUploads(m_state, at); });
}

void WrittenFile::armDueUploads(const std::shared_ptr<FuseMount::State> &state, DueUploads::Clock::time_point at)
{
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(at - DueUploads::Clock::now());
    state->retries->after(std::max(wait, std::chrono::milliseconds(0)), [weak = std::weak_ptr(state)] {
        const auto state = weak.lock();
        if (!state || state->stopping)
            return;
        const auto due = state->dueUploads.takeDue(DueUploads::Clock::now(), [&state](DueUploads::Clock::time_point next) {
            armDueUploads(state, next);
        });
        for (const std::weak_ptr<WrittenFile> &file : due)
            uploadDue(file);
    });
}

void WrittenFile::uploadDue(const std::weak_ptr<WrittenFile> &weak)
{
    const auto self = weak.lock();
    if (!self || self->m_state->stopping)
        return;
    {
        std::lock_guard lock(self->m_mutex);
        self->m_uploadDue = false;
        // Removed meanwhile, or stored by another road (a rename over a stored file).
        if (self->m_fate == Fate::removed || !self->waitsInStore())
            return;
    }
    // Not on the timer's thread, which the other files' waits run on.
    fileprovider::Task::run([self] { self->sendBehind(); });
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
    if (m_fate == Fate::removed || !m_state->waiting.isOpen() || m_folder != m_state->waiting.folder())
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
        gone = m_fate == Fate::removed || !waitsInStore();
        // Changed since (written again and closed, or being written): that close sends it.
        again = !error && m_generation != m_sent;
        sent = activeOrNone().sentPath.isEmpty() ? m_file : QFileInfo(activeOrNone().sentPath).fileName();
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
        asked = activeOrNone().sentCredential;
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
            if (m_item && m_fate == Fate::wanted) {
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
        if (m_fate == Fate::removed)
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
    bool due = false;
    {
        std::lock_guard lock(m_mutex);
        wait = m_state->retryFirst;
        for (int n = 0; n < m_tries && wait < m_state->retryMost; ++n)
            wait *= 2;
        wait = std::min(wait, m_state->retryMost);
        ++m_tries;
        due = std::exchange(m_retryDue, m_state->retries != nullptr);
    }
    if (due)
        return; // the try already due goes first
    TLOG_INFO(QStringLiteral("%1 is uploaded again in %2 ms").arg(shownName()).arg(wait.count()));
    if (m_state->retries)
        tryAgainIn(wait);
}

void WrittenFile::tryAgainIn(std::chrono::milliseconds wait)
{
    m_state->retries->after(wait, [weak = weak_from_this(), wait] {
        const auto self = weak.lock();
        if (!self || self->m_state->stopping)
            return;
        bool later = false;
        {
            std::lock_guard lock(self->m_mutex);
            // Another upload of the file runs: a try behind a close, whose failure would set the
            // next one, or one that sets none (a close or a rename that waits for its own upload,
            // the store having had no room for it). The try stays due, and goes after it unless
            // the file is stored by then.
            later = self->m_fate != Fate::removed && self->waitsInStore() && self->uploading();
            if (!later) {
                self->m_retryDue = false;
                // Removed meanwhile, or stored: by the upload this try waited for, its entry not
                // let go yet.
                if (self->m_fate == Fate::removed || !self->waitsInStore() || (self->m_sent == self->m_generation && !self->m_sentFailed))
                    return;
            }
        }
        if (later)
            self->tryAgainIn(wait);
        else // not on the timer's thread, which the next tries wait on; the failed contents go again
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
        if (!activeOrNone().sentPath.isEmpty() && activeOrNone().sentPath != contentsPath())
            closed = activeOrNone().sentPath;
        else if (!made)
            endAs(Fate::givenUp);
    }
    if (!closed.isEmpty()) {
        // Kept for the user as any refused contents; what is written since goes at its close.
        std::optional<QString> kept;
        {
            std::lock_guard lock(m_mutex);
            if (activeOrNone().closedPath == closed) {
                kept = m_state->waiting.keepRefused(QFileInfo(closed).fileName(), m_state->host->domain().identifier, name);
                if (kept) {
                    active().closedPath.clear();
                    if (std::exchange(active().closedDigests, false))
                        KnownPartDigests::forget(closed);
                }
            }
        }
        TLOG_ERROR(QStringLiteral("the service refused %1 (%2); its closed contents are kept at %3")
                       .arg(name, common::describeFailure(error), kept.value_or(closed)));
        std::shared_ptr<UploadNotices::Upload> notice;
        {
            std::lock_guard lock(m_mutex);
            notice = std::exchange(active().notice, nullptr);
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
            notice = std::exchange(active().notice, nullptr);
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
        m_journaled = false; // its contents' file is gone; nothing is left to remove
        notice = std::exchange(active().notice, nullptr);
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
        path = contentsPath();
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

void WrittenFile::setAsideRewrite(const Error &error)
{
    QString name;
    std::optional<QString> kept;
    bool restored = false;
    bool waits = false;
    {
        std::lock_guard lock(m_mutex);
        // Only contents that no entry names, of a file still wanted that has a version to show
        // instead (a closed one that waits, or the service's), and that no other handle writes on.
        // (A new file with neither is given up, as its close tells.)
        if (m_fate != Fate::wanted || (m_journaled && m_journaledAt == m_generation) || (activeOrNone().closedPath.isEmpty() && !m_item)
            || m_writers - m_closing > 0)
            return;
        if (uploading()) {
            active().idle.push_back([self = shared_from_this(), error] { self->setAsideRewrite(error); });
            return;
        }
        name = currentName();
        kept = m_state->waiting.keepRefused(m_file, m_state->host->domain().identifier, name);
        if (!kept) {
            TLOG_ERROR(QStringLiteral("the new contents of %1 were not uploaded (%2) and could not be kept aside; they stay in the store")
                           .arg(name, common::describeFailure(error)));
            return;
        }
        restored = restoreClosed();
        waits = waitsInStore();
    }
    TLOG_ERROR(QStringLiteral("the new contents of %1 were not uploaded (%2): they are kept at %3")
                   .arg(name, common::describeFailure(error), *kept));
    if (m_state->uploadNotices)
        m_state->uploadNotices->refused(name, error, *kept);
    // The closed version that waits is the file again, and goes up as it was closed; else the
    // stored item is.
    showAgain(restored, waits, true, name);
}

bool WrittenFile::restoreClosed()
{
    if (activeOrNone().closedPath.isEmpty())
        return false;
    const int fd = ::open(QFile::encodeName(activeOrNone().closedPath).constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    // A read may still use the spoilt copy's descriptor: closed with the file.
    active().oldFds.push_back(m_fd.exchange(fd));
    if (std::exchange(m_digestsRemembered, false))
        KnownPartDigests::forget(contentsPath());
    QFile::remove(contentsPath()); // never had an entry
    setContentsPath(std::exchange(active().closedPath, QString()));
    m_digestsRemembered = std::exchange(active().closedDigests, false);
    m_modified = activeOrNone().closedModified;
    // The contents its entry names again: not sent yet, whatever a failed try counted.
    m_generation = activeOrNone().closedGeneration;
    // What was known of the copy's contents is not of these, whose generation the copy's later
    // changes count through again: their own SHA-1, where known.
    m_pathSha1 = std::exchange(active().closedSha1, QString());
    m_pathSha1At = m_generation;
    m_hashedParts = std::vector<PartDigest>();
    m_sent = std::min(m_sent, m_generation - 1);
    m_journaled = true;
    m_journaledAt = m_generation;
    m_entryClosed = true;
    m_writeError = 0;
    active().failureTold = false;
    // Read whole for its digests when it is sent.
    m_inOrder = false;
    m_hasher.reset();
    ++m_hashEpoch;
    return true;
}

} // namespace ferrow::provider::mount
