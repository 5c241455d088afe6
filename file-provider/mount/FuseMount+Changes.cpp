// Changes made through the mount: new files and new contents (uploaded when the file is
// flushed), folders, renames and moves, deletions into the service's trash, and attributes.
//
// A file open for writing is a scratch file of the mount's own in the domain's temporary
// folder, never inside the mount: a new or truncated file starts empty, any other starts as a
// copy of the item's contents. Writes go to the scratch file; flush (each close()) uploads it
// when it changed since the last upload, as a creation for a new file and as new contents for
// an existing one, and answers the upload's failure, so that a copy into the mount fails where
// the service did not take the file. A change not flushed yet is uploaded once the file is
// released, where nobody can be told about a failure but the log.

#include "mount/FuseMountState.h"

#include "fileprovider/Task.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <vector>

namespace ferrow::provider::mount {

using fileprovider::ContentType;
using fileprovider::Item;
using fileprovider::ItemCapability;
using fileprovider::ItemField;
using fileprovider::ItemFields;
using fileprovider::Progress;

namespace {

// A new item as the system describes it to the extension before the service has it.
class NewItem : public Item
{
public:
    NewItem(ItemIdentifier identifier, ItemIdentifier parent, QString name, ContentType type, QDateTime modified)
        : m_identifier(std::move(identifier))
        , m_parent(std::move(parent))
        , m_name(std::move(name))
        , m_type(std::move(type))
        , m_modified(std::move(modified))
    {
    }
    ItemIdentifier itemIdentifier() const override { return m_identifier; }
    ItemIdentifier parentItemIdentifier() const override { return m_parent; }
    QString filename() const override { return m_name; }
    ContentType contentType() const override { return m_type; }
    fileprovider::ItemVersion itemVersion() const override { return {}; }
    fileprovider::ItemCapabilities capabilities() const override
    {
        return ItemCapability::Reading | ItemCapability::Writing | ItemCapability::Renaming | ItemCapability::Reparenting
            | ItemCapability::Deleting;
    }
    std::optional<qint64> documentSize() const override { return 0; }
    std::optional<QDateTime> contentModificationDate() const override { return m_modified; }

private:
    ItemIdentifier m_identifier;
    ItemIdentifier m_parent;
    QString m_name;
    ContentType m_type;
    QDateTime m_modified;
};

// An item of the service as the user changed it: another place, name or modification time.
class ChangedItem : public Item
{
public:
    ChangedItem(ItemPtr item, ItemIdentifier parent, QString name, std::optional<QDateTime> modified)
        : m_item(std::move(item))
        , m_parent(std::move(parent))
        , m_name(std::move(name))
        , m_modified(std::move(modified))
    {
    }
    ItemIdentifier itemIdentifier() const override { return m_item->itemIdentifier(); }
    ItemIdentifier parentItemIdentifier() const override { return m_parent; }
    QString filename() const override { return m_name; }
    ContentType contentType() const override { return m_item->contentType(); }
    fileprovider::ItemVersion itemVersion() const override { return m_item->itemVersion(); }
    fileprovider::ItemCapabilities capabilities() const override { return m_item->capabilities(); }
    std::optional<qint64> documentSize() const override { return m_item->documentSize(); }
    std::optional<QDateTime> contentModificationDate() const override
    {
        return m_modified ? m_modified : m_item->contentModificationDate();
    }

private:
    ItemPtr m_item;
    ItemIdentifier m_parent;
    QString m_name;
    std::optional<QDateTime> m_modified;
};

// New files get an identifier of the mount's own until the service has made theirs; it never
// looks like one of the service's.
ItemIdentifier provisionalIdentifier(fuse_ino_t ino)
{
    return ItemIdentifier(QStringLiteral("ferrow.mount.new.%1").arg(ino));
}

bool isProvisional(const ItemPtr &item)
{
    return dynamic_cast<const NewItem *>(item.get()) != nullptr;
}

// Tells the kernel to read an inode's attributes again. Called from the provider's threads
// after the request is answered, never from the loop, which the kernel may be waiting on.
void refreshAttributes(FuseMount::State &state, fuse_ino_t ino)
{
    std::lock_guard lock(state.mutex);
    if (state.session)
        fuse_lowlevel_notify_inval_inode(state.session, ino, -1, 0);
}

void forgetEntry(FuseMount::State &state, fuse_ino_t parent, const QString &name)
{
    const QByteArray bytes = name.toUtf8();
    std::lock_guard lock(state.mutex);
    if (state.session)
        fuse_lowlevel_notify_inval_entry(state.session, parent, bytes.constData(), size_t(bytes.size()));
}

// The child of a folder the kernel asks about by name, as the mount last saw it.
std::optional<std::pair<fuse_ino_t, FuseMount::State::Node>> childOf(FuseMount::State &state, fuse_ino_t parent, const QString &name)
{
    std::lock_guard lock(state.mutex);
    const auto folder = state.nodes.find(parent);
    if (folder == state.nodes.end())
        return std::nullopt;
    const ItemIdentifier parentIdentifier = folder->second.identifier;
    for (const auto &[ino, node] : state.nodes) {
        if (node.item && node.item->parentItemIdentifier() == parentIdentifier && node.item->filename() == name)
            return std::make_pair(ino, node);
    }
    return std::nullopt;
}

// Whether the user may add items to a folder (the root holds the projects, which only the
// service makes). Checked here too, as the kernel's mode check passes a privileged caller.
bool canAddTo(const FuseMount::State::Node &folder)
{
    return folder.item && folder.item->contentType().isFolder() && (folder.item->capabilities() & ItemCapability::AddingSubItems);
}

fuse_entry_param entryOf(const FuseMount::State &state, fuse_ino_t ino, const struct stat &attributes)
{
    fuse_entry_param entry;
    std::memset(&entry, 0, sizeof entry);
    entry.ino = ino;
    entry.attr = attributes;
    entry.attr_timeout = state.timeout();
    entry.entry_timeout = state.timeout();
    return entry;
}

QString scratchFolder(FuseMount::State &state)
{
    const auto temporary = state.host->manager()->temporaryDirectory();
    if (!temporary)
        return {};
    const QString folder = *temporary + QStringLiteral("/Writing");
    if (!QDir().mkpath(folder))
        return {};
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return folder;
}

} // namespace

// The contents of one file open for writing, shared by every handle open on its inode.
class WrittenFile : public std::enable_shared_from_this<WrittenFile>
{
public:
    using Done = std::function<void(const std::optional<Error> &)>;

    // A new empty scratch file, or the file at `adopt` moved into the scratch folder; none when
    // the scratch folder cannot be used (errno in `error`).
    static std::shared_ptr<WrittenFile> make(const std::shared_ptr<FuseMount::State> &state, fuse_ino_t ino, int *error,
                                             const std::optional<QString> &adopt = std::nullopt)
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
        if (adopt) {
            // The scratch file was opened before the fetched one took its name.
            ::close(file->m_fd);
            file->m_fd = ::open(path.constData(), O_RDWR | O_CLOEXEC);
            if (file->m_fd < 0) {
                *error = errno;
                return nullptr;
            }
        }
        return file;
    }

    ~WrittenFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        QFile::remove(m_path);
        std::lock_guard lock(m_state->mutex);
        const auto found = m_state->written.find(m_ino);
        if (found != m_state->written.end() && found->second.expired())
            m_state->written.erase(found);
    }

    fuse_ino_t ino() const { return m_ino; }

    // The file is new: it is made on the service at its first upload, in `parent`.
    void setNew(const ItemIdentifier &parent, const QString &name)
    {
        std::lock_guard lock(m_mutex);
        m_parent = parent;
        m_name = name;
        ++m_generation;
    }
    void setItem(const ItemPtr &item)
    {
        std::lock_guard lock(m_mutex);
        m_item = item;
    }
    // A new file not uploaded yet moves without the service.
    bool moveNew(const ItemIdentifier &parent, const QString &name)
    {
        std::lock_guard lock(m_mutex);
        if (m_item || m_gone)
            return false;
        m_parent = parent;
        m_name = name;
        return true;
    }
    // A new file removed before it was uploaded: nothing of it reaches the service.
    void discard()
    {
        std::lock_guard lock(m_mutex);
        m_gone = true;
    }

    void read(fuse_req_t req, size_t size, off_t offset)
    {
        std::vector<char> buffer(size);
        const ssize_t got = ::pread(m_fd, buffer.data(), size, offset);
        if (got < 0)
            fuse_reply_err(req, errno);
        else
            fuse_reply_buf(req, buffer.data(), size_t(got));
    }

    void write(fuse_req_t req, const char *data, size_t size, off_t offset)
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_gone) {
                fuse_reply_err(req, EIO);
                return;
            }
        }
        const ssize_t written = ::pwrite(m_fd, data, size, offset);
        if (written < 0) {
            fuse_reply_err(req, errno);
            return;
        }
        changed();
        fuse_reply_write(req, size_t(written));
    }

    int truncate(off_t size)
    {
        if (::ftruncate(m_fd, size) != 0)
            return errno;
        changed();
        return 0;
    }

    void setModified(const QDateTime &when)
    {
        std::lock_guard lock(m_mutex);
        m_modified = when;
    }

    struct stat attributes()
    {
        std::lock_guard lock(m_mutex);
        const ItemPtr shown = m_item ? m_item : std::make_shared<NewItem>(ItemIdentifier(), m_parent, m_name, ContentType::item(), m_modified);
        struct stat st = FuseMount::State::attributes(m_ino, shown);
        struct stat scratch;
        if (::fstat(m_fd, &scratch) == 0) {
            st.st_size = scratch.st_size;
            st.st_blocks = (st.st_size + 511) / 512;
        }
        st.st_mtime = st.st_ctime = m_modified.toSecsSinceEpoch();
        return st;
    }

    // Uploads the contents when they changed since the last upload (or the last failed one);
    // `done` gets the upload's failure.
    void upload(Done done)
    {
        std::unique_lock lock(m_mutex);
        if (m_gone && !m_item) {
            lock.unlock();
            done(m_failure);
            return;
        }
        if (!m_uploading && m_sent == m_generation) {
            lock.unlock();
            done(std::nullopt);
            return;
        }
        m_waiting.push_back(std::move(done));
        if (m_uploading)
            return; // the next upload starts when this one ends
        start(lock);
    }

    // What flush answers: the upload's outcome, unless the kernel interrupts the wait, which
    // cancels the upload.
    void flush(fuse_req_t req)
    {
        auto state = m_state;
        state->begin();
        fuse_req_interrupt_func(req, &WrittenFile::interrupted, this);
        upload([req, state](const std::optional<Error> &error) {
            if (error)
                replyError(req, *error);
            else
                fuse_reply_err(req, 0);
            state->end();
        });
    }

    // The last handle went: what no flush uploaded goes now; a failure only reaches the log.
    void release()
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_sent == m_generation || (m_gone && !m_item))
                return;
        }
        upload([self = shared_from_this()](const std::optional<Error> &error) {
            if (error)
                LOG_ERROR(QStringLiteral("[FuseMount] the contents of %1 could not be uploaded: %2")
                              .arg(self->m_name, fileprovider::FileProviderError::describe(*error)));
        });
    }

private:
    WrittenFile(std::shared_ptr<FuseMount::State> state, fuse_ino_t ino, int fd, QString path)
        : m_state(std::move(state))
        , m_ino(ino)
        , m_fd(fd)
        , m_path(std::move(path))
    {
    }

    void changed()
    {
        std::lock_guard lock(m_mutex);
        ++m_generation;
        m_modified = QDateTime::currentDateTimeUtc();
    }

    // Runs on the loop thread, with the file still open (release comes after flush's answer).
    static void interrupted(fuse_req_t, void *data)
    {
        auto *file = static_cast<WrittenFile *>(data);
        std::shared_ptr<Progress> progress;
        {
            std::lock_guard lock(file->m_mutex);
            progress = file->m_progress;
        }
        // The cancellation answers the request; not on the loop thread, which libfuse holds.
        if (progress)
            fileprovider::Task::run([progress] { progress->cancel(); });
    }

    void start(std::unique_lock<std::mutex> &lock)
    {
        m_uploading = true;
        const quint64 generation = m_generation;
        const ItemPtr item = m_item;
        const ItemIdentifier parent = m_parent;
        const QString name = m_name;
        const QDateTime modified = m_modified;
        lock.unlock();

        m_state->begin();
        auto self = shared_from_this();
        const auto answered = [self, generation](const ItemPtr &uploaded, const std::optional<Error> &error) {
            self->finished(generation, uploaded, error);
        };
        std::shared_ptr<Progress> progress;
        if (!item) {
            const auto made = std::make_shared<NewItem>(ItemIdentifier(), parent, name, ContentType::item(), modified);
            progress = m_state->host->createItem(made, ItemField::Contents, m_path, [answered, made](const ItemPtr &uploaded, const std::optional<Error> &error) {
                // The template itself comes back when nothing was made.
                answered(uploaded == made ? nullptr : uploaded, error);
            });
        } else {
            const auto changedItem = std::make_shared<ChangedItem>(item, item->parentItemIdentifier(), item->filename(), modified);
            progress = m_state->host->modifyItem(changedItem, ItemFields(ItemField::Contents) | ItemField::ContentModificationDate, m_path, answered);
        }
        lock.lock();
        if (m_uploading)
            m_progress = progress;
    }

    void finished(quint64 generation, const ItemPtr &uploaded, std::optional<Error> error)
    {
        if (!error && !uploaded)
            error = fileprovider::FileProviderError::error(fileprovider::FileProviderError::ServerUnreachable);
        bool created = false;
        bool refused = false;
        QString name;
        std::vector<Done> waiting;
        {
            std::unique_lock lock(m_mutex);
            m_uploading = false;
            m_progress.reset();
            m_sent = std::max(m_sent, generation);
            name = m_name;
            if (!error) {
                created = !m_item;
                m_item = uploaded;
                m_failure.reset();
            } else if (!m_item) {
                // A new file the service did not take is gone: close() told the user.
                refused = true;
                m_gone = true;
                m_failure = error;
            }
            waiting.swap(m_waiting);
            if (!waiting.empty() && m_generation != m_sent && !m_gone) {
                // Changed while uploading: the ones waiting want the newest contents.
                m_waiting.swap(waiting);
                start(lock);
            }
        }

        fuse_ino_t parent = 0;
        {
            std::lock_guard lock(m_state->mutex);
            if (!error) {
                // The inode stands for the service's item from now on; a new file keeps its own.
                const ItemIdentifier identifier = uploaded->itemIdentifier();
                if (created) {
                    m_state->inodes.remove(provisionalIdentifier(m_ino));
                    if (!m_state->inodes.contains(identifier))
                        m_state->inodes.insert(identifier, m_ino);
                }
                m_state->nodes[m_ino] = FuseMount::State::Node{identifier, uploaded};
            } else if (refused) {
                const auto node = m_state->nodes.find(m_ino);
                if (node != m_state->nodes.end() && node->second.item)
                    parent = m_state->inodes.value(node->second.item->parentItemIdentifier(), 0);
                m_state->inodes.remove(provisionalIdentifier(m_ino));
                m_state->nodes.erase(m_ino);
            }
        }
        for (const Done &done : waiting)
            done(error);
        if (!error)
            refreshAttributes(*m_state, m_ino);
        else if (refused && parent != 0)
            forgetEntry(*m_state, parent, name);
        m_state->end();
    }

    std::shared_ptr<FuseMount::State> m_state;
    const fuse_ino_t m_ino;
    int m_fd;
    const QString m_path;

    mutable std::mutex m_mutex;
    ItemPtr m_item; // the service's; none for a new file until its creation
    ItemIdentifier m_parent;
    QString m_name;
    QDateTime m_modified = QDateTime::currentDateTimeUtc();
    quint64 m_generation = 0; // counts the changes
    quint64 m_sent = 0;       // the last generation uploaded, or failed to be
    bool m_uploading = false;
    bool m_gone = false; // a new file that was removed or refused
    std::optional<Error> m_failure;
    std::shared_ptr<Progress> m_progress; // of the upload in flight
    std::vector<Done> m_waiting;
};

namespace {

// One open handle of a written file.
class WritingHandle : public OpenFile
{
public:
    explicit WritingHandle(std::shared_ptr<WrittenFile> file)
        : m_file(std::move(file))
    {
    }
    ~WritingHandle() override { m_file->release(); }

    void read(fuse_req_t req, size_t size, off_t offset) override { m_file->read(req, size, offset); }
    void write(fuse_req_t req, const char *data, size_t size, off_t offset) override { m_file->write(req, data, size, offset); }
    void flush(fuse_req_t req) override { m_file->flush(req); }

    const std::shared_ptr<WrittenFile> &file() const { return m_file; }

private:
    std::shared_ptr<WrittenFile> m_file;
};

std::shared_ptr<WrittenFile> writtenFile(FuseMount::State &state, fuse_ino_t ino)
{
    std::lock_guard lock(state.mutex);
    const auto found = state.written.find(ino);
    return found == state.written.end() ? nullptr : found->second.lock();
}

// The inode's written file: the one already open, or `made` from now on.
std::shared_ptr<WrittenFile> share(FuseMount::State &state, const std::shared_ptr<WrittenFile> &made)
{
    std::lock_guard lock(state.mutex);
    auto &slot = state.written[made->ino()];
    if (auto open = slot.lock())
        return open;
    slot = made;
    return made;
}

// The contents of an item to write to: empty when `empty`, else fetched from the service first.
void loadContents(const std::shared_ptr<FuseMount::State> &state, fuse_ino_t ino, const ItemPtr &item, bool empty,
                  std::function<void(const std::shared_ptr<WrittenFile> &, int error)> done)
{
    if (auto open = writtenFile(*state, ino)) {
        done(open, empty ? open->truncate(0) : 0);
        return;
    }
    int error = 0;
    if (empty) {
        auto file = WrittenFile::make(state, ino, &error);
        if (file) {
            file->setItem(item);
            file->truncate(0); // an upload is due even when nothing is written
            file = share(*state, file);
        }
        done(file, error);
        return;
    }
    state->begin();
    state->host->extension()->fetchContents(
        item->itemIdentifier(), std::nullopt, fileprovider::Request{},
        [state, ino, item, done](const std::optional<QString> &path, const ItemPtr &, const std::optional<Error> &failure) {
            if (failure || !path) {
                const Error reason = failure.value_or(fileprovider::FileProviderError::error(fileprovider::FileProviderError::ServerUnreachable));
                done(nullptr, errnoForError(reason));
                if (state->prompt && needsAuthentication(reason))
                    state->prompt->request(state->host->domain().identifier);
            } else {
                int error = 0;
                auto file = WrittenFile::make(state, ino, &error, path);
                if (file) {
                    file->setItem(item);
                    file = share(*state, file);
                } else {
                    QFile::remove(*path);
                }
                done(file, error);
            }
            state->end();
        });
}

} // namespace

bool replyWrittenAttributes(fuse_req_t req, fuse_ino_t ino)
{
    FuseMount::State &state = stateOf(req);
    if (const auto file = writtenFile(state, ino)) {
        const struct stat st = file->attributes();
        fuse_reply_attr(req, &st, state.timeout());
        return true;
    }
    const auto node = state.node(ino);
    if (node && isProvisional(node->item)) {
        fuse_reply_err(req, ENOENT); // closed without having been made on the service
        return true;
    }
    return false;
}

std::optional<fuse_entry_param> newFileEntry(FuseMount::State &state, fuse_ino_t parent, const QString &name)
{
    const auto child = childOf(state, parent, name);
    if (!child || !isProvisional(child->second.item))
        return std::nullopt;
    const auto file = writtenFile(state, child->first);
    if (!file)
        return std::nullopt;
    return entryOf(state, child->first, file->attributes());
}

void onOpenForWriting(fuse_req_t req, fuse_ino_t ino, fuse_file_info *info)
{
    auto state = stateOf(req).shared_from_this();
    const auto node = state->node(ino);
    if (!node) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    if (!node->item || node->item->contentType().isFolder()) {
        fuse_reply_err(req, EISDIR);
        return;
    }
    if (!isProvisional(node->item) && !(node->item->capabilities() & ItemCapability::Writing)) {
        fuse_reply_err(req, EACCES);
        return;
    }
    fuse_file_info opened = *info;
    loadContents(state, ino, node->item, (info->flags & O_TRUNC) != 0, [req, opened](const std::shared_ptr<WrittenFile> &file, int error) mutable {
        if (!file || error != 0) {
            fuse_reply_err(req, error != 0 ? error : EIO);
            return;
        }
        auto *handle = new WritingHandle(file);
        opened.fh = reinterpret_cast<uint64_t>(static_cast<OpenFile *>(handle));
        if (fuse_reply_open(req, &opened) != 0)
            delete handle;
    });
}

void onCreate(fuse_req_t req, fuse_ino_t parent, const char *name, mode_t, fuse_file_info *info)
{
    auto state = stateOf(req).shared_from_this();
    const QString wanted = QString::fromUtf8(name);
    const auto folder = state->node(parent);
    if (!folder) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    if (!isEntryName(wanted)) {
        fuse_reply_err(req, EINVAL);
        return;
    }
    if (!canAddTo(*folder)) {
        fuse_reply_err(req, EACCES);
        return;
    }
    fuse_ino_t ino = 0;
    {
        std::lock_guard lock(state->mutex);
        ino = state->nextInode++;
    }
    int error = 0;
    auto file = WrittenFile::make(state, ino, &error);
    if (!file) {
        fuse_reply_err(req, error);
        return;
    }
    file->setNew(folder->identifier, wanted);
    {
        std::lock_guard lock(state->mutex);
        const ItemIdentifier provisional = provisionalIdentifier(ino);
        state->inodes.insert(provisional, ino);
        state->nodes[ino] = FuseMount::State::Node{
            provisional, std::make_shared<NewItem>(provisional, folder->identifier, wanted, ContentType::item(), QDateTime::currentDateTimeUtc())};
        state->written[ino] = file;
    }
    const fuse_entry_param entry = entryOf(*state, ino, file->attributes());
    auto *handle = new WritingHandle(file);
    info->fh = reinterpret_cast<uint64_t>(static_cast<OpenFile *>(handle));
    if (fuse_reply_create(req, &entry, info) != 0)
        delete handle;
}

void onMkdir(fuse_req_t req, fuse_ino_t parent, const char *name, mode_t)
{
    auto state = stateOf(req).shared_from_this();
    const QString wanted = QString::fromUtf8(name);
    const auto folder = state->node(parent);
    if (!folder) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    if (!isEntryName(wanted)) {
        fuse_reply_err(req, EINVAL);
        return;
    }
    if (!canAddTo(*folder)) {
        fuse_reply_err(req, EACCES);
        return;
    }
    const auto made = std::make_shared<NewItem>(ItemIdentifier(), folder->identifier, wanted, ContentType::folder(), QDateTime::currentDateTimeUtc());
    state->begin();
    state->host->createItem(made, {}, std::nullopt, [state, req, made](const ItemPtr &item, const std::optional<Error> &error) {
        if (error || !item || item == made) {
            replyError(req, error.value_or(fileprovider::FileProviderError::error(fileprovider::FileProviderError::ServerUnreachable)));
        } else {
            const fuse_ino_t ino = state->remember(item);
            const fuse_entry_param entry = entryOf(*state, ino, FuseMount::State::attributes(ino, item));
            fuse_reply_entry(req, &entry);
        }
        state->end();
    });
}

void onRename(fuse_req_t req, fuse_ino_t parent, const char *name, fuse_ino_t newparent, const char *newname, unsigned int flags)
{
    auto state = stateOf(req).shared_from_this();
    // The service moves and renames one item; it cannot swap two or leave a replaced one behind.
    if (flags & ~unsigned(RENAME_NOREPLACE)) {
        fuse_reply_err(req, EINVAL);
        return;
    }
    const QString from = QString::fromUtf8(name);
    const QString to = QString::fromUtf8(newname);
    const auto target = state->node(newparent);
    const auto source = childOf(*state, parent, from);
    if (!target || !source) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    if (!isEntryName(to)) {
        fuse_reply_err(req, EINVAL);
        return;
    }
    const fuse_ino_t ino = source->first;
    const ItemPtr item = source->second.item;
    const bool moving = target->identifier != item->parentItemIdentifier();
    const bool renaming = to != item->filename();
    if ((moving && !canAddTo(*target)) || (moving && !(item->capabilities() & ItemCapability::Reparenting))
        || (renaming && !(item->capabilities() & ItemCapability::Renaming))) {
        fuse_reply_err(req, EACCES);
        return;
    }
    if (isProvisional(item)) {
        const auto file = writtenFile(*state, ino);
        if (!file || !file->moveNew(target->identifier, to)) {
            fuse_reply_err(req, ENOENT);
            return;
        }
        {
            std::lock_guard lock(state->mutex);
            state->nodes[ino].item = std::make_shared<NewItem>(item->itemIdentifier(), target->identifier, to, ContentType::item(), QDateTime::currentDateTimeUtc());
        }
        fuse_reply_err(req, 0);
        return;
    }
    ItemFields fields;
    if (moving)
        fields |= ItemField::ParentItemIdentifier;
    if (renaming)
        fields |= ItemField::Filename;
    if (!fields) {
        fuse_reply_err(req, 0);
        return;
    }
    const auto changed = std::make_shared<ChangedItem>(item, target->identifier, to, std::nullopt);
    state->begin();
    // The service keeps one item of a name in a folder: a name taken answers EEXIST, with or
    // without RENAME_NOREPLACE, as replacing cannot be done in one step.
    state->host->list(target->identifier, std::nullopt, [state, req, ino, item, changed, fields, to](const std::vector<ItemPtr> &items, const std::optional<Error> &error) {
        if (error) {
            replyError(req, *error);
            state->end();
            return;
        }
        const bool taken = std::any_of(items.begin(), items.end(), [&](const ItemPtr &other) {
            return other->filename() == to && other->itemIdentifier() != item->itemIdentifier();
        });
        if (taken) {
            fuse_reply_err(req, EEXIST);
            state->end();
            return;
        }
        state->host->modifyItem(changed, fields, std::nullopt, [state, req, ino](const ItemPtr &moved, const std::optional<Error> &failure) {
            if (failure || !moved) {
                replyError(req, failure.value_or(fileprovider::FileProviderError::error(fileprovider::FileProviderError::ServerUnreachable)));
            } else {
                // The item keeps its inode; the kernel moved its entry itself.
                state->remember(moved);
                if (const auto file = writtenFile(*state, ino))
                    file->setItem(moved);
                fuse_reply_err(req, 0);
                refreshAttributes(*state, ino);
            }
            state->end();
        });
    });
}

namespace {

void removeEntry(fuse_req_t req, fuse_ino_t parent, const char *name, bool folder)
{
    auto state = stateOf(req).shared_from_this();
    const auto child = childOf(*state, parent, QString::fromUtf8(name));
    if (!child) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    const auto [ino, node] = *child;
    if (node.item->contentType().isFolder() != folder) {
        fuse_reply_err(req, folder ? ENOTDIR : EISDIR);
        return;
    }
    if (isProvisional(node.item)) {
        if (const auto file = writtenFile(*state, ino))
            file->discard();
        {
            std::lock_guard lock(state->mutex);
            state->inodes.remove(node.identifier);
            state->nodes.erase(ino);
        }
        fuse_reply_err(req, 0);
        return;
    }
    const auto trash = [state, req, ino, identifier = node.identifier] {
        state->host->deleteItem(identifier, [state, req, ino, identifier](const std::optional<Error> &error) {
            if (error) {
                replyError(req, *error);
            } else {
                {
                    std::lock_guard lock(state->mutex);
                    state->nodes.erase(ino);
                    state->inodes.remove(identifier);
                }
                fuse_reply_err(req, 0);
            }
            state->end();
        });
    };
    state->begin();
    if (!folder) {
        trash();
        return;
    }
    // The service trashes a folder with everything in it; rmdir takes empty folders only.
    state->host->list(node.identifier, std::nullopt, [state, req, trash](const std::vector<ItemPtr> &items, const std::optional<Error> &error) {
        if (error || !items.empty()) {
            if (error)
                replyError(req, *error);
            else
                fuse_reply_err(req, ENOTEMPTY);
            state->end();
            return;
        }
        trash();
    });
}

} // namespace

void onUnlink(fuse_req_t req, fuse_ino_t parent, const char *name)
{
    removeEntry(req, parent, name, false);
}

void onRmdir(fuse_req_t req, fuse_ino_t parent, const char *name)
{
    removeEntry(req, parent, name, true);
}

void onSetattr(fuse_req_t req, fuse_ino_t ino, struct stat *attr, int to_set, fuse_file_info *info)
{
    auto state = stateOf(req).shared_from_this();
    const auto node = state->node(ino);
    if (!node) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    // Owners are the user's own: the service has no other.
    if (((to_set & FUSE_SET_ATTR_UID) && attr->st_uid != getuid()) || ((to_set & FUSE_SET_ATTR_GID) && attr->st_gid != getgid())) {
        fuse_reply_err(req, EPERM);
        return;
    }
    // A folder's handle is a listing, never a file's.
    const bool isFile = node->item && !node->item->contentType().isFolder();
    std::shared_ptr<WrittenFile> file;
    if (isFile && info && info->fh) {
        if (const auto *handle = dynamic_cast<const WritingHandle *>(openFileOf(info)))
            file = handle->file();
    }
    if (!file && isFile)
        file = writtenFile(*state, ino);
    // A time set on a file being written goes with its upload; the service keeps no other
    // attribute, so the rest answers the attributes as they are.
    if (file && (to_set & (FUSE_SET_ATTR_MTIME | FUSE_SET_ATTR_MTIME_NOW))) {
        file->setModified((to_set & FUSE_SET_ATTR_MTIME_NOW) ? QDateTime::currentDateTimeUtc()
                                                             : QDateTime::fromSecsSinceEpoch(attr->st_mtim.tv_sec, Qt::UTC).addMSecs(attr->st_mtim.tv_nsec / 1000000));
    }
    if (!(to_set & FUSE_SET_ATTR_SIZE)) {
        const struct stat st = file ? file->attributes() : FuseMount::State::attributes(ino, node->item);
        fuse_reply_attr(req, &st, state->timeout());
        return;
    }
    if (!isFile) {
        fuse_reply_err(req, EISDIR);
        return;
    }
    if (file) {
        if (const int error = file->truncate(attr->st_size)) {
            fuse_reply_err(req, error);
            return;
        }
        const struct stat st = file->attributes();
        fuse_reply_attr(req, &st, state->timeout());
        return;
    }
    // truncate() of a file nobody has open: new contents of the item, uploaded at once.
    if (!(node->item->capabilities() & ItemCapability::Writing)) {
        fuse_reply_err(req, EACCES);
        return;
    }
    const off_t size = attr->st_size;
    state->begin();
    loadContents(state, ino, node->item, size == 0, [state, req, size](const std::shared_ptr<WrittenFile> &loaded, int error) {
        if (error == 0 && loaded)
            error = loaded->truncate(size);
        if (!loaded || error != 0) {
            fuse_reply_err(req, error != 0 ? error : EIO);
            state->end();
            return;
        }
        loaded->upload([state, req, loaded](const std::optional<Error> &failure) {
            if (failure) {
                replyError(req, *failure);
            } else {
                const struct stat st = loaded->attributes();
                fuse_reply_attr(req, &st, state->timeout());
            }
            state->end();
        });
    });
}

void onSymlink(fuse_req_t req, const char *, fuse_ino_t, const char *)
{
    // The service keeps files and folders only.
    fuse_reply_err(req, EPERM);
}

} // namespace ferrow::provider::mount
