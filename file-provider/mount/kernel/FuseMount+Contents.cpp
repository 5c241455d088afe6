#include "mount/kernel/FuseMountState.h"
#include "mount/upload/WrittenFile.h"

#include "common/CommonError.h"
#include "common/ObjectStorageError.h"

#include <QFile>

#include <fcntl.h>

#include <vector>

FERROW_LOG_TAG("FuseMount");

// Reading a file of the mount streams it: open starts the provider's content fetch and answers
// once the download began, and each read is answered as soon as its own bytes are in the
// download's file, so the first bytes of a large file come long before the last. Only a read
// that reaches the end of the file waits for the whole download, since the size check comes
// last and a file of the wrong size must end in an error, not pass as complete.

namespace ferrow::provider::mount {

namespace {

// fuse_reply_data with the bytes read straight from the file.
void replyFromFile(fuse_req_t req, int fd, size_t size, off_t offset)
{
    fuse_bufvec buffer = FUSE_BUFVEC_INIT(size);
    buffer.buf[0].flags = fuse_buf_flags(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK);
    buffer.buf[0].fd = fd;
    buffer.buf[0].pos = offset;
    fuse_reply_data(req, &buffer, FUSE_BUF_SPLICE_MOVE);
}

// What tells one contents of a file from another: the service's version, a time that contents
// stored within the same one share, with their size.
QByteArray contentsVersionOf(const ItemPtr &item)
{
    return item->itemVersion().contentVersion + '/' + QByteArray::number(item->documentSize().value_or(-1));
}

} // namespace

// One download of a file's contents, shared by the open handles of the file while it goes on.
// Its file is unlinked once complete (the handles read it through the descriptor kept here), and
// a download that ends short is removed by the provider, so nothing is left behind however
// the readers end. When the last handle is released, an unfinished download is cancelled.
class ContentsDownload : public std::enable_shared_from_this<ContentsDownload>
{
    // A descriptor of the download's file, closed when its last user lets it go: a reply or a
    // store made outside the lock holds it, so that a download started over meanwhile cannot
    // close it under them (and another file take its number).
    struct FileDescriptor
    {
        explicit FileDescriptor(int fd)
            : fd(fd)
        {
        }
        ~FileDescriptor() { ::close(fd); }
        FileDescriptor(const FileDescriptor &) = delete;
        FileDescriptor &operator=(const FileDescriptor &) = delete;

        const int fd;
    };

public:
    ContentsDownload(std::shared_ptr<FuseMount::State> state, fuse_ino_t ino, ItemPtr item)
        : m_state(std::move(state))
        , m_ino(ino)
        , m_version(contentsVersionOf(item))
        , m_expected(quint64(std::max<qint64>(item->documentSize().value_or(0), 0)))
        , m_identifier(item->itemIdentifier())
    {
    }

    ~ContentsDownload()
    {
        cancel();
        for (const auto &worker : {m_replier, m_filler}) {
            if (worker)
                worker->stop();
        }
    }

    QByteArray version() const
    {
        std::lock_guard lock(m_mutex);
        return m_version;
    }
    FuseMount::State &state() const { return *m_state; }

    // The kernel asks for the file's attributes again before it reads past the size it has.
    void forgetAttributes()
    {
        fuse_session *session = pinnedSession();
        if (!session)
            return;
        kernel::invalidateInode(session, m_ino, -1, 0);
        m_state->end();
    }

    // The mount's session, kept until end() is called; none once the mount went.
    fuse_session *pinnedSession()
    {
        std::lock_guard lock(m_state->nodes.mutex);
        if (m_state->session)
            m_state->begin();
        return m_state->session;
    }

    bool isUsable() const
    {
        std::lock_guard lock(m_mutex);
        return !m_failure && !m_superseded;
    }

    // The file was written through the mount: what this download brings is no longer its
    // contents, whatever version the service gives the new ones (a version is a time, which
    // a write in the same instant shares).
    void supersede()
    {
        std::lock_guard lock(m_mutex);
        m_superseded = true;
        m_filling = false;
    }
    bool isSuperseded() const
    {
        std::lock_guard lock(m_mutex);
        return m_superseded;
    }

    // Whether a read sent to it still waits for its answer.
    bool hasWaitingReads() const
    {
        std::lock_guard lock(m_mutex);
        return !m_reads.empty() || m_registering != nullptr;
    }

    // Newer contents took its place: it puts no more of its bytes into the kernel's cache, where
    // they would stand in for the newer ones.
    void retire()
    {
        std::lock_guard lock(m_mutex);
        m_filling = false;
    }

    // Starts the download, or starts it over once an interruption cancelled it.
    void start()
    {
        quint64 generation = 0;
        {
            std::lock_guard lock(m_mutex);
            generation = ++m_generation;
            m_file.reset();
            m_arrived = 0;
            m_started = false;
            m_failure.reset();
            m_openFailure.reset();
            m_progress.reset();
        }
        if (!m_replier)
            m_replier = Worker::start(weak_from_this(), &ContentsDownload::serve);
        fileprovider::Request request;
        request.requestingExecutable = QStringLiteral("FerrowFileProvider mount");
        const std::weak_ptr<ContentsDownload> weak = weak_from_this();
        request.contentsArrived = [weak, generation](const QString &path, quint64 bytes) {
            if (const auto self = weak.lock())
                self->arrived(generation, path, bytes);
        };
        request.contentsItem = [weak, generation](const ItemPtr &item) {
            if (const auto self = weak.lock())
                self->fetching(generation, item);
        };
        const auto progress = m_state->host->extension()->fetchContents(
            m_identifier, std::nullopt, request,
            [weak, generation](const std::optional<QString> &path, const ItemPtr &item, const std::optional<Error> &error) {
                if (const auto self = weak.lock())
                    self->finished(generation, path, item, error);
                else if (path)
                    QFile::remove(*path); // the last reader went while the answer was on its way
            });
        bool stopped = false;
        {
            std::lock_guard lock(m_mutex);
            if (generation == m_generation)
                m_progress = progress;
            stopped = m_cancelled || m_stoppedGeneration == generation;
        }
        if (stopped)
            progress->cancel();
    }

    // Whether opens or reads wait for the download to begin.
    bool awaitsStart() const
    {
        std::lock_guard lock(m_mutex);
        return (!m_opens.empty() || !m_reads.empty() || m_registering != nullptr) && !m_started && !m_failure;
    }
    // A service that takes the request and answers nothing: what waits for the download to begin
    // fails once the service counts as out, not after the request's tries (minutes, in which the
    // kernel holds the caller).
    void giveUpWhenSilent()
    {
        const std::weak_ptr<ContentsDownload> weak = weak_from_this();
        m_state->whenUnanswered(
            [weak] {
                const auto download = weak.lock();
                return download && download->awaitsStart();
            },
            nullptr,
            [weak] {
                if (const auto download = weak.lock())
                    download->giveUp(unreachable());
            });
    }
    // The service is out, and the download has not begun: the opens waiting for it fail with
    // `error`, and its fetch is given up (the next open starts another).
    void giveUp(const Error &error)
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_started || m_failure || m_done)
                return;
            m_failure = errnoForError(error);
            m_openFailure = error;
        }
        interrupt();
        m_replier->wake();
    }

    // Ends an unfinished download for good: its readers are gone, or the mount is.
    void cancel() { stop(true); }
    // Ends it for a reader that was interrupted; the next read starts it over.
    void interrupt() { stop(false); }

    // Answers the open once the download began, or with its failure. A file whose pages the
    // kernel keeps opens at once; its download starts only when a read still comes.
    void open(fuse_req_t req, const fuse_file_info &info, OpenFile *file)
    {
        const bool keep = keepsCache();
        // A handle that reads through the kernel's cache finds the bytes there as they come.
        if (!keep && (info.flags & O_DIRECT) == 0) {
            std::lock_guard lock(m_mutex);
            m_filling = true;
        }
        if (!keep)
            startOnce();
        m_state->begin();
        {
            std::lock_guard lock(m_mutex);
            if (!keep && !m_started && !m_failure) {
                m_opens.push_back({req, info, file});
                return;
            }
        }
        answerOpen({req, info, file}, keep);
    }

    // Runs on the session's thread, as the interruptions do.
    void read(fuse_req_t req, size_t size, off_t offset)
    {
        {
            // Known before the fetch can bring the item, whose size is weighed against this read's
            // (fetching()).
            std::lock_guard lock(m_mutex);
            m_asked = std::max(m_asked, quint64(std::max<off_t>(offset, 0)) + size);
            m_readSent = true;
        }
        m_state->contents.readStarted(m_ino);
        // A file opened from the kernel's pages is fetched only once a read finds them gone.
        bool fetching = startOnce();
        m_state->begin();
        {
            std::unique_lock lock(m_mutex);
            if (m_failure == EINTR && !m_cancelled) {
                // The reader tries again after its interruption: so does the download.
                lock.unlock();
                start();
                fetching = true;
                lock.lock();
            }
            if (m_failure || answerable(size, offset)) {
                m_answered = m_answered || !m_failure;
                const std::shared_ptr<const FileDescriptor> file = m_file;
                const int failure = m_failure.value_or(0);
                lock.unlock();
                answerRead({req, size, offset}, file.get(), failure);
                return;
            }
            // Not yet among the waiting reads, so no other thread answers (and frees) it while
            // its interruption is set up.
            m_registering = req;
            m_registeringInterrupted = false;
        }
        fuse_req_interrupt_func(req, &ContentsDownload::interrupted, this);
        bool interruptedAlready = false;
        {
            std::lock_guard lock(m_mutex);
            m_registering = nullptr;
            interruptedAlready = m_registeringInterrupted;
            if (!interruptedAlready)
                m_reads.push_back({req, size, offset});
        }
        if (interruptedAlready) {
            interrupt();
            answerRead({req, size, offset}, nullptr, EINTR);
        } else {
            serve(); // bytes that came meanwhile
            if (fetching)
                giveUpWhenSilent();
        }
    }

private:
    void stop(bool forGood)
    {
        std::shared_ptr<fileprovider::Progress> progress;
        {
            std::lock_guard lock(m_mutex);
            if (forGood)
                m_cancelled = true;
            if (m_done)
                return;
            // A download still being asked for is cancelled as soon as start() has its progress.
            m_stoppedGeneration = m_generation;
            progress = m_progress;
        }
        if (progress)
            progress->cancel();
    }

    struct WaitingOpen
    {
        fuse_req_t req;
        fuse_file_info info;
        OpenFile *file;
    };
    struct WaitingRead
    {
        fuse_req_t req;
        size_t size;
        off_t offset;
    };

    // Whether the bytes of a read are there. Up to the end of the file a read waits for the
    // whole download and its size check.
    bool answerable(size_t size, off_t offset) const
    {
        if (m_done)
            return true;
        const quint64 end = quint64(std::max<off_t>(offset, 0)) + size;
        return m_started && end < m_expected && end <= m_arrived;
    }

    // Whether it started the download now.
    bool startOnce()
    {
        bool started = false;
        {
            std::lock_guard lock(m_mutex);
            started = m_generation != 0;
        }
        if (!started)
            start();
        return !started;
    }

    bool keepsCache() const
    {
        return m_state->contents.keepsCache(m_ino, version());
    }

    void answerOpen(const WaitingOpen &open, bool keep)
    {
        std::optional<Error> failure;
        if (!keep) {
            std::lock_guard lock(m_mutex);
            failure = m_openFailure;
        }
        if (failure) {
            delete open.file;
            replyError(open.req, *failure);
        } else {
            fuse_file_info info = open.info;
            info.fh = reinterpret_cast<uint64_t>(open.file);
            // The pages the kernel keeps of this file stay good while its contents are the ones
            // it read before; a changed file is read anew. A direct reader passes them by.
            info.direct_io = (info.flags & O_DIRECT) != 0;
            info.keep_cache = keep && !info.direct_io;
            if (fuse_reply_open(open.req, &info) != 0)
                delete open.file; // the opener is gone: no release follows
        }
        m_state->end();
    }

    void answerRead(const WaitingRead &read, const FileDescriptor *file, int failure)
    {
        if (failure != 0 || !file)
            fuse_reply_err(read.req, failure != 0 ? failure : EIO);
        else
            replyFromFile(read.req, file->fd, read.size, read.offset);
        readAnswered();
        m_state->end();
    }

    // The invalidation of the inode held back while its reads waited (Contents::reading) goes
    // once they are answered, from a task: the kernel may hold it until a read of the same
    // pages is answered, which may be this thread's to do.
    void readAnswered()
    {
        const std::optional<bool> held = m_state->contents.readEnded(m_ino);
        if (!held)
            return;
        fuse_session *session = pinnedSession();
        if (!session)
            return;
        fileprovider::Task::run([state = m_state, session, ino = m_ino, pages = *held] {
            kernel::invalidateInode(session, ino, pages ? 0 : -1, 0);
            state->end();
        });
    }

    // Answers the opens and the reads that can be answered now.
    void serve()
    {
        std::vector<WaitingOpen> opens;
        std::vector<WaitingRead> reads;
        std::shared_ptr<const FileDescriptor> file;
        int failure = 0;
        {
            std::lock_guard lock(m_mutex);
            if (m_started || m_failure)
                opens.swap(m_opens);
            file = m_file;
            failure = m_failure.value_or(0);
            for (auto it = m_reads.begin(); it != m_reads.end();) {
                if (failure != 0 || answerable(it->size, it->offset)) {
                    m_answered = m_answered || failure == 0;
                    reads.push_back(*it);
                    it = m_reads.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (const WaitingOpen &open : opens)
            answerOpen(open, false);
        for (const WaitingRead &read : reads)
            answerRead(read, file.get(), failure);
    }

    void arrived(quint64 generation, const QString &path, quint64 bytes)
    {
        bool failed = false;
        bool news = false;
        bool fill = false;
        {
            std::lock_guard lock(m_mutex);
            if (generation != m_generation || m_failure)
                return;
            if (!m_file) {
                const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
                if (fd >= 0) {
                    m_file = std::make_shared<const FileDescriptor>(fd);
                } else {
                    TLOG_ERROR(QStringLiteral("the download of %1 could not be read: %2")
                                  .arg(m_identifier.rawValue(), QString::fromLocal8Bit(std::strerror(errno))));
                    m_failure = EIO;
                    m_openFailure = fileprovider::FileProviderError::error(fileprovider::FileProviderError::ServerUnreachable);
                    failed = true;
                }
            }
            if (!failed) {
                m_started = true;
                m_arrived = bytes;
                // The replier is woken only for what it can answer now: most progress finds no
                // read waiting (the reader is behind, or its reads were answered on arrival).
                news = !m_opens.empty()
                    || std::any_of(m_reads.begin(), m_reads.end(), [this](const WaitingRead &read) { return answerable(read.size, read.offset); });
                const auto [first, last] = fillable();
                fill = m_filling && m_readSent && first < last;
                if (fill && !m_filler)
                    m_filler = Worker::start(weak_from_this(), &ContentsDownload::fill);
            }
        }
        if (failed)
            interrupt(); // not started over: the failure is no interruption
        if (failed || news)
            m_replier->wake();
        if (fill)
            m_filler->wake();
    }

    // The fetch has the item as the service has it now: when its contents are another version
    // than the one the reader opened, the download stands for that version from now on (its
    // size is the one waited for and checked), and the mount takes the item. Before the first
    // read, the kernel is made to ask for the size again, whatever it holds (another client's
    // contents, or a size an older version's short reads left): the reader reads the whole of
    // the version that comes, not some other size's worth of it.
    void fetching(quint64 generation, const ItemPtr &fetched)
    {
        // Where a move of it that waits took it, not where the service has it yet.
        const ItemPtr item = m_state->removals.shownAs(fetched);
        const QByteArray version = contentsVersionOf(item);
        const quint64 size = quint64(std::max<qint64>(item->documentSize().value_or(0), 0));
        bool changed = false;
        bool stale = false;
        {
            std::lock_guard lock(m_mutex);
            if (generation != m_generation || m_superseded)
                return;
            changed = version != m_version;
            // A read the kernel sent already was sent for the size it had, which goes beyond the
            // start of the last page it asked for. An answer shorter than it makes the kernel take
            // the smaller size itself, unless its attributes went stale meanwhile: then the rest of
            // the page would read as zeros. So its attributes are dropped only for a size that may
            // be beyond its own; the size of the version opened tells within that last page.
            constexpr quint64 Page = 4096;
            if (!m_readSent)
                stale = true;
            else if (changed)
                stale = size + Page > m_asked && (size >= m_asked || size > m_expected);
            m_version = version;
            m_expected = size;
        }
        if (!changed) {
            if (stale) {
                m_state->fetchedToRead(m_ino);
                forgetAttributes();
            }
            return;
        }
        ItemPtr known;
        {
            std::lock_guard lock(m_state->nodes.mutex);
            if (const auto node = m_state->nodes.byInode.find(m_ino); node != m_state->nodes.byInode.end())
                known = node->second.item;
        }
        if (known && (known->filename() != item->filename() || known->parentItemIdentifier() != item->parentItemIdentifier())) {
            // Renamed or moved as well: the kernel forgets the name, as the poll would have it. Not
            // the inode, whose attributes go here as for contents changed in place: the poll's
            // invalidation would go once the reads sent are answered, just as the reader, given
            // the new contents up to the old size, asks for the size again. The kernel drops an
            // answer that an invalidation crossed, and that reader would end at the old size.
            fileprovider::DomainHost::Changes changes;
            changes.updated.push_back(item);
            m_state->see(changes, m_ino);
        } else {
            m_state->nodes.rememberKnown(item);
            m_state->listings.stored(item);
        }
        if (stale) {
            m_state->fetchedToRead(m_ino);
            forgetAttributes();
        }
    }

    static bool changedMeanwhile(const Error &error)
    {
        using common::ObjectStorageError;
        for (const Error &failure : {error, error.underlyingError()}) {
            if (ObjectStorageError::is(failure, ObjectStorageError::SizeMismatch) || ObjectStorageError::is(failure, ObjectStorageError::HashMismatch))
                return true;
        }
        return false;
    }

    void finished(quint64 generation, const std::optional<QString> &path, const ItemPtr &item, const std::optional<Error> &error)
    {
        bool again = false;
        {
            std::lock_guard lock(m_mutex);
            if (generation != m_generation) {
                if (path)
                    QFile::remove(*path);
                return;
            }
            // New contents were stored while the fetch went on, so that the bytes that came are
            // not those of the size and hash it asked for. No reader took any of them: it reads the
            // contents the service has now, whole, from a fetch started over.
            again = error && changedMeanwhile(*error) && !m_answered && !m_cancelled && !m_superseded && m_startedOver < MostStartsOver;
            if (again) {
                ++m_startedOver;
            } else if (error || !path || !m_file) {
                if (!m_failure) {
                    // Gone (another client removed the file), no longer readable, cancelled, ...
                    m_failure = error ? errnoForError(*error) : EIO;
                    m_openFailure = error.value_or(fileprovider::FileProviderError::error(fileprovider::FileProviderError::ServerUnreachable));
                }
            } else {
                m_done = true;
            }
        }
        if (path) {
            // The readers hold it open; unlinked, it goes with the last of them.
            QFile::remove(*path);
        }
        if (again) {
            TLOG_INFO(QStringLiteral("the contents of %1 changed while they were read: read again").arg(m_identifier.rawValue()));
            start();
            return;
        }
        if (!error && item && path) {
            // Not for contents written over meanwhile: the kernel's pages are the writer's.
            std::lock_guard lock(m_state->contents.mutex);
            std::lock_guard own(m_mutex);
            if (!m_superseded)
                m_state->contents.cachedVersions[m_ino] = m_version;
        }
        if (error && !fileprovider::FileProviderError::isCancellation(*error))
            TLOG_WARN(QStringLiteral("the contents of %1 could not be read: %2")
                         .arg(m_identifier.rawValue(), common::describeFailure(*error)));
        m_replier->wake();
    }

    // A thread of the download's that runs `work` whenever woken: the waiting opens and reads are
    // answered on one (so that the download goes on while the kernel takes the bytes), and the
    // kernel's cache is filled on another. The thread holds the download only while it works,
    // and may be the one that lets it go (a failed open releases its handle): it ends by itself
    // once told the download is gone.
    class Worker
    {
    public:
        static std::shared_ptr<Worker> start(std::weak_ptr<ContentsDownload> download, void (ContentsDownload::*work)())
        {
            auto worker = std::make_shared<Worker>();
            std::thread([worker, download = std::move(download), work] {
                for (;;) {
                    {
                        std::unique_lock lock(worker->m_mutex);
                        worker->m_woken.wait(lock, [&worker] { return worker->m_stopping || worker->m_news; });
                        if (worker->m_stopping)
                            return;
                        worker->m_news = false;
                    }
                    if (const auto self = download.lock())
                        (self.get()->*work)();
                }
            }).detach();
            return worker;
        }

        void wake()
        {
            {
                std::lock_guard lock(m_mutex);
                m_news = true;
            }
            m_woken.notify_one();
        }

        void stop()
        {
            {
                std::lock_guard lock(m_mutex);
                m_stopping = true;
            }
            m_woken.notify_all();
        }

    private:
        std::mutex m_mutex;
        std::condition_variable m_woken;
        bool m_news = false;
        bool m_stopping = false;
    };

    // The bytes the kernel's cache can be given now: from the first not given and not asked for
    // by a read, to the last whole page that came, short of the page that holds the file's end
    // (which is read, and so waits for the whole download and its size check). Only once a read
    // came: what is stored is read at once, and a file read whole by its first read (a small one)
    // needs none, so that its fetch can still start over when its bytes prove to be other
    // contents than the ones asked for.
    std::pair<quint64, quint64> fillable() const
    {
        constexpr quint64 Page = 4096;
        const quint64 lastPage = m_expected > 0 ? (m_expected - 1) / Page * Page : 0;
        return {std::max(m_filled, m_asked), std::min(m_arrived / Page * Page, lastPage)};
    }

    // Gives the kernel's cache the bytes that came, so that a reader behind the download reads
    // them from the cache without a request each. Runs on a thread of its own: the kernel may
    // hold it until a read of the same pages is answered.
    // A store answers no request of the kernel's, so nothing there orders it with a writer's: one
    // that lands after an open for writing goes over the pages the writer filled, and the kernel
    // sends those pages as the bytes written, so the old contents would be uploaded. No store
    // starts once the file is open for writing (decided under nodes.mutex, which `written` is
    // under), and the open is answered only after the stores under way (afterPageStores).
    void fill()
    {
        constexpr quint64 Piece = 512 * 1024; // with its header, within a pipe an unprivileged process can have
        for (;;) {
            quint64 from = 0;
            quint64 to = 0;
            std::shared_ptr<const FileDescriptor> file;
            fuse_session *session = nullptr;
            {
                std::lock_guard lock(m_mutex);
                if (m_failure || m_cancelled || !m_filling || !m_file || m_superseded || !m_readSent)
                    return;
                const auto [first, last] = fillable();
                if (first >= last)
                    return;
                file = m_file;
                from = first;
                to = std::min(last, first + Piece);
                std::lock_guard stateLock(m_state->nodes.mutex);
                if (supersededHeld()) {
                    m_filling = false;
                    return;
                }
                session = m_state->session;
                if (session) {
                    // Readers take these bytes from the cache as soon as they are there.
                    m_answered = true;
                    m_state->begin(); // the session stays until this store is over
                    ++m_state->contents.storing[m_ino].stores;
                }
            }
            if (!session)
                return;
            fuse_bufvec buffer = FUSE_BUFVEC_INIT(to - from);
            buffer.buf[0].flags = fuse_buf_flags(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK);
            buffer.buf[0].fd = file->fd;
            buffer.buf[0].pos = off_t(from);
            const int stored = kernel::store(session, m_ino, off_t(from), &buffer, FUSE_BUF_SPLICE_MOVE);
            bool superseded = false;
            {
                std::lock_guard lock(m_mutex);
                superseded = m_superseded;
            }
            if (!superseded) {
                std::lock_guard lock(m_mutex);
                std::lock_guard stateLock(m_state->nodes.mutex);
                superseded = supersededHeld();
            }
            if (superseded) {
                // The file is being written (or has other contents) meanwhile: what was just
                // stored is of the old contents. The kernel drops it all, before an open for
                // writing waiting for this store is answered, and asks for the current contents.
                kernel::invalidateInode(session, m_ino, 0, 0);
                storeEnded();
                m_state->end();
                std::lock_guard lock(m_mutex);
                m_filling = false;
                return;
            }
            storeEnded();
            m_state->end();
            std::lock_guard lock(m_mutex);
            if (stored != 0) {
                // The kernel forgot the file, or takes no such notice: its reads ask as before.
                m_filling = false;
                return;
            }
            m_filled = std::max(m_filled, to);
        }
    }

    // A store into the kernel's cache is over, and what it may have put over a writer's pages
    // dropped: the opens for writing that waited for it are answered.
    void storeEnded()
    {
        std::vector<std::function<void()>> then;
        {
            std::lock_guard lock(m_state->nodes.mutex);
            const auto storing = m_state->contents.storing.find(m_ino);
            if (--storing->second.stores == 0) {
                then.swap(storing->second.then);
                m_state->contents.storing.erase(storing);
            }
        }
        for (const auto &work : then)
            work();
    }

    // Whether the file's contents are no longer the ones downloaded: it is open for writing, or
    // the service has another version. With m_mutex and the state's mutex held.
    bool supersededHeld() const
    {
        const auto written = m_state->written.files.find(m_ino);
        if (written != m_state->written.files.end() && !written->second.expired())
            return true;
        const auto node = m_state->nodes.byInode.find(m_ino);
        return node != m_state->nodes.byInode.end() && node->second.item && contentsVersionOf(node->second.item) != m_version;
    }

    // A signal reached the process waiting for a read: the download is cancelled and the read
    // answers EINTR. Runs on the session's thread; `data` is the download, which lives while
    // any read of it waits (the kernel releases no file with a read in flight).
    static void interrupted(fuse_req_t req, void *data)
    {
        auto *self = static_cast<ContentsDownload *>(data);
        bool found = false;
        {
            std::lock_guard lock(self->m_mutex);
            if (req == self->m_registering) {
                self->m_registeringInterrupted = true; // answered by read() once set up
                return;
            }
            const auto it = std::find_if(self->m_reads.begin(), self->m_reads.end(), [req](const WaitingRead &read) { return read.req == req; });
            if (it != self->m_reads.end()) {
                self->m_reads.erase(it);
                found = true;
            }
        }
        if (!found)
            return; // answered meanwhile
        self->interrupt();
        fuse_reply_err(req, EINTR);
        self->readAnswered();
        self->m_state->end();
    }

    const std::shared_ptr<FuseMount::State> m_state;
    const fuse_ino_t m_ino;
    QByteArray m_version; // of the contents that come: as opened, or as the fetch found them
    quint64 m_expected; // their size
    const ItemIdentifier m_identifier;

    mutable RequestMutex m_mutex;
    std::shared_ptr<fileprovider::Progress> m_progress;
    quint64 m_generation = 0;
    quint64 m_stoppedGeneration = 0;
    bool m_cancelled = false; // for good: the readers are gone, or the mount
    bool m_superseded = false; // the file was written since: its readers read it anew
    std::shared_ptr<const FileDescriptor> m_file; // of the download's file, once its first bytes came
    quint64 m_arrived = 0;
    bool m_started = false;
    bool m_done = false;
    std::optional<int> m_failure; // the errno of the reads once the download failed
    bool m_readSent = false; // the kernel sent a read, for the size it had then
    bool m_answered = false; // a read was answered with bytes of this download
    // Fetches started over since contents changed while they came.
    static constexpr int MostStartsOver = 3;
    int m_startedOver = 0;
    std::optional<Error> m_openFailure;
    std::vector<WaitingOpen> m_opens;
    std::vector<WaitingRead> m_reads;
    fuse_req_t m_registering = nullptr;
    bool m_registeringInterrupted = false;
    std::shared_ptr<Worker> m_replier; // made by the first start(), on the session's thread
    // Filling the kernel's cache, for readers that read through it.
    bool m_filling = false;
    quint64 m_asked = 0; // the end of the furthest read the kernel sent
    quint64 m_filled = 0;
    std::shared_ptr<Worker> m_filler; // made once there is something to fill
};

namespace {

// The download of the item's contents that the open handles of its inode share: the one under
// way for this version, else a new one.
std::shared_ptr<ContentsDownload> downloadOf(const std::shared_ptr<FuseMount::State> &state, fuse_ino_t ino, const ItemPtr &item)
{
    std::lock_guard lock(state->contents.mutex);
    std::weak_ptr<ContentsDownload> &slot = state->contents.downloads[ino];
    auto download = slot.lock();
    if (!download || !download->isUsable() || download->version() != contentsVersionOf(item)) {
        download = std::make_shared<ContentsDownload>(state, ino, item);
        slot = download;
    }
    return download;
}

// An open handle of a file: reads come from the download it shares. A handle reads what the file
// holds now, as it would on a disk: once another handle writes the file, from what was written,
// and once those are stored, from a download of them. Never the old contents past the writer's
// pages. Contents another client stores meanwhile are read by the handles opened after: an open
// handle reads the version it opened, whole.
class ContentsReader : public OpenFile
{
public:
    ContentsReader(std::shared_ptr<ContentsDownload> download, fuse_ino_t ino)
        : m_download(std::move(download))
        , m_ino(ino)
    {
        m_download->state().contents.addReader(this);
    }
    ~ContentsReader() override
    {
        FuseMount::State &state = m_download->state();
        state.contents.removeReader(this);
        ItemPtr item;
        {
            std::lock_guard lock(state.nodes.mutex);
            if (const auto node = state.nodes.byInode.find(m_ino); node != state.nodes.byInode.end())
                item = node->second.item;
        }
        // It read an older version than the file has now, and the kernel may have taken that
        // version's size from its short reads.
        if (item && !item->contentType().isFolder() && contentsVersionOf(item) != m_download->version())
            refreshAttributes(state, m_ino);
    }

    // Runs on the session's thread, one read at a time.
    void read(fuse_req_t req, size_t size, off_t offset) override
    {
        FuseMount::State &state = m_download->state();
        std::shared_ptr<WrittenFile> written;
        ItemPtr item;
        {
            std::lock_guard lock(state.nodes.mutex);
            if (const auto found = state.written.files.find(m_ino); found != state.written.files.end())
                written = found->second.lock();
            if (const auto node = state.nodes.byInode.find(m_ino); node != state.nodes.byInode.end())
                item = node->second.item;
        }
        // A download whose reads were all answered goes; until then it answers them.
        std::erase_if(m_retired, [](const std::shared_ptr<ContentsDownload> &retired) { return !retired->hasWaitingReads(); });
        if (written) {
            written->read(req, size, offset);
            return;
        }
        if (item && !item->contentType().isFolder() && m_download->isSuperseded()) {
            m_download->retire();
            auto current = downloadOf(state.shared_from_this(), m_ino, item);
            if (m_download->hasWaitingReads())
                m_retired.push_back(std::move(m_download));
            m_download = std::move(current);
        }
        m_download->read(req, size, offset);
    }

private:
    std::shared_ptr<ContentsDownload> m_download;
    const fuse_ino_t m_ino;
    std::vector<std::shared_ptr<ContentsDownload>> m_retired; // older contents with reads still waiting
};

} // namespace

void onOpen(fuse_req_t req, fuse_ino_t ino, fuse_file_info *info)
{
    // A file the mount made, opened again once nobody writes it, is the user's file (an editor
    // reads what it is to save), not a program's lock or partial file renamed into place right
    // after its close: renamed away, its name is taken back (EditorSaves::TemporaryFor).
    {
        FuseMount::State &state = stateOf(req);
        const auto written = state.written.find(ino);
        if (!written || !written->hasWriters())
            state.saves.forgetMade(ino);
    }
    if ((info->flags & O_ACCMODE) != O_RDONLY) {
        onOpenForWriting(req, ino, info);
        return;
    }
    auto state = stateOf(req).shared_from_this();
    const auto node = state->nodes.node(ino);
    if (!node) {
        // Gone, as the mount learnt: the kernel's entry of the name is stale (see onGetattr).
        fuse_reply_err(req, ESTALE);
        return;
    }
    if (!node->item || node->item->contentType().isFolder()) {
        fuse_reply_err(req, EISDIR);
        return;
    }
    // A file being written is read as written, not as the service has it (yet).
    if (openWrittenForReading(req, ino, info))
        return;
    // Out of reach: a file whose pages the kernel keeps opens as ever; any other needs the
    // service, and fails unless it answers again.
    if (state->offline() && !state->contents.keepsCache(ino, contentsVersionOf(node->item))) {
        state->whenReached([state, req, ino, item = node->item, opened = *info](bool reached) {
            if (!reached) {
                replyError(req, unreachable());
                return;
            }
            const auto download = downloadOf(state, ino, item);
            fuse_file_info info = opened;
            download->open(req, info, new ContentsReader(download, ino));
        });
        return;
    }
    const auto download = downloadOf(state, ino, node->item);
    download->open(req, *info, new ContentsReader(download, ino));
    if (download->awaitsStart())
        download->giveUpWhenSilent();
}

void contentsChanged(FuseMount::State &state, fuse_ino_t ino)
{
    std::shared_ptr<ContentsDownload> download; // let go of outside the lock, should it be the last
    std::lock_guard lock(state.contents.mutex);
    if (const auto found = state.contents.downloads.find(ino); found != state.contents.downloads.end()) {
        download = found->second.lock();
        if (download)
            download->supersede();
        state.contents.downloads.erase(found);
    }
    // The pages the kernel has now are the writer's, not those of a version read before.
    state.contents.cachedVersions.erase(ino);
}

void afterPageStores(FuseMount::State &state, fuse_ino_t ino, std::function<void()> then)
{
    {
        std::lock_guard lock(state.nodes.mutex);
        if (const auto storing = state.contents.storing.find(ino); storing != state.contents.storing.end()) {
            storing->second.then.push_back(std::move(then));
            return;
        }
    }
    then();
}

void configureReading(fuse_conn_info *conn)
{
    // Read-ahead goes on in the background while the reader takes the pages before it, and the
    // answers move from the download's file to the kernel by splicing, not through a buffer of
    // ours: together what lets a file stream about as fast as it downloads. The kernel sends no
    // interruption for read-ahead (a fatal signal ends the reader; its release then ends the
    // download); a file opened for direct reads (O_DIRECT) is read past the cache, each read
    // sent while the reader waits, so a signal to it interrupts the read.
    conn->want |= conn->capable & (FUSE_CAP_ASYNC_READ | FUSE_CAP_SPLICE_WRITE | FUSE_CAP_SPLICE_MOVE);
}

void cancelContents(FuseMount::State &state)
{
    const std::vector<std::shared_ptr<ContentsDownload>> running = state.contents.running();
    for (const auto &download : running)
        download->cancel();
}

void releaseReaders(FuseMount::State &state)
{
    const std::vector<OpenFile *> left = state.contents.openReaders();
    if (!left.empty())
        TLOG_INFO(QStringLiteral("%1 read handles were still open at the unmount").arg(left.size()));
    for (OpenFile *reader : left)
        delete reader;
}

} // namespace ferrow::provider::mount
