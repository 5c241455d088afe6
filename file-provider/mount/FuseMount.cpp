#include "mount/FuseMountState.h"

#include "extension/FerrowItemIdentifier.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <fcntl.h>

#include <vector>

namespace ferrow::provider {

using namespace mount;

namespace {

// How long a listing waits for its pictures' thumbnails at most.
constexpr std::chrono::milliseconds ThumbnailWait{1500};

// A listing handed out by opendir and read by readdir until releasedir.
struct Listing
{
    struct Entry
    {
        std::string name;
        fuse_ino_t ino;
        bool folder;
    };
    std::vector<Entry> entries;
};

const char *const IdentifierAttribute = "user.ferrow.id";
const char *const DecorationsAttribute = "user.ferrow.decorations";

// The item's extended attributes, as the kernel asks for them by name.
std::optional<QByteArray> attribute(const FuseMount::State::Node &node, const char *name)
{
    if (std::strcmp(name, IdentifierAttribute) == 0)
        return FerrowItemIdentifier(node.identifier).id().toUtf8();
    if (std::strcmp(name, DecorationsAttribute) == 0 && node.item && !node.item->decorations().isEmpty())
        return node.item->decorations().join(QLatin1Char(',')).toUtf8();
    return std::nullopt;
}

// A value, or its size when the caller asks for the size (0).
void replyValue(fuse_req_t req, const QByteArray &value, size_t size)
{
    if (size == 0)
        fuse_reply_xattr(req, size_t(value.size()));
    else if (size < size_t(value.size()))
        fuse_reply_err(req, ERANGE);
    else
        fuse_reply_buf(req, value.constData(), size_t(value.size()));
}

void onGetxattr(fuse_req_t req, fuse_ino_t ino, const char *name, size_t size)
{
    const auto node = stateOf(req).node(ino);
    if (!node) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    const auto value = attribute(*node, name);
    if (!value) {
        fuse_reply_err(req, ENODATA);
        return;
    }
    replyValue(req, *value, size);
}

void onListxattr(fuse_req_t req, fuse_ino_t ino, size_t size)
{
    const auto node = stateOf(req).node(ino);
    if (!node) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    QByteArray names;
    for (const char *name : {IdentifierAttribute, DecorationsAttribute}) {
        if (attribute(*node, name)) {
            names += name;
            names += '\0';
        }
    }
    replyValue(req, names, size);
}

// The service keeps no extended attributes; ours are read-only.
void onSetxattr(fuse_req_t req, fuse_ino_t, const char *name, const char *, size_t, int)
{
    const bool ours = std::strcmp(name, IdentifierAttribute) == 0 || std::strcmp(name, DecorationsAttribute) == 0;
    fuse_reply_err(req, ours ? EPERM : ENOTSUP);
}

void onRemovexattr(fuse_req_t req, fuse_ino_t, const char *name)
{
    const bool ours = std::strcmp(name, IdentifierAttribute) == 0 || std::strcmp(name, DecorationsAttribute) == 0;
    fuse_reply_err(req, ours ? EPERM : ENOTSUP);
}

void onLookup(fuse_req_t req, fuse_ino_t parent, const char *name)
{
    auto state = stateOf(req).shared_from_this();
    const auto folder = state->node(parent);
    if (!folder) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    const QString wanted = QString::fromUtf8(name);
    state->begin();
    state->host->list(folder->identifier, std::nullopt, [state, req, parent, wanted](const std::vector<ItemPtr> &items, const std::optional<Error> &error) {
        if (error) {
            replyError(req, *error);
        } else {
            const auto found = std::find_if(items.begin(), items.end(), [&wanted](const ItemPtr &item) { return item->filename() == wanted; });
            if (found == items.end()) {
                if (const auto created = newFileEntry(*state, parent, wanted))
                    fuse_reply_entry(req, &*created);
                else
                    fuse_reply_err(req, ENOENT);
            } else {
                fuse_entry_param entry;
                std::memset(&entry, 0, sizeof entry);
                entry.ino = state->remember(*found);
                entry.attr = FuseMount::State::attributes(entry.ino, *found);
                entry.attr_timeout = state->timeout();
                entry.entry_timeout = state->timeout();
                fuse_reply_entry(req, &entry);
            }
        }
        state->end();
    });
}

void onGetattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info *)
{
    if (replyWrittenAttributes(req, ino))
        return;
    auto state = stateOf(req).shared_from_this();
    const auto node = state->node(ino);
    if (!node) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    if (!node->item) {
        const struct stat st = FuseMount::State::attributes(ino, nullptr);
        fuse_reply_attr(req, &st, state->timeout());
        return;
    }
    state->begin();
    state->host->item(node->identifier, [state, req, ino](const ItemPtr &item, const std::optional<Error> &error) {
        if (error || !item) {
            replyError(req, error.value_or(fileprovider::FileProviderError::error(fileprovider::FileProviderError::NoSuchItem)));
        } else {
            state->remember(item);
            const struct stat st = FuseMount::State::attributes(ino, item);
            fuse_reply_attr(req, &st, state->timeout());
        }
        state->end();
    });
}

void onOpendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info *info)
{
    auto state = stateOf(req).shared_from_this();
    const auto node = state->node(ino);
    if (!node) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    fuse_file_info opened = *info;
    state->begin();
    state->host->list(node->identifier, std::nullopt, [state, req, ino, opened](const std::vector<ItemPtr> &items, const std::optional<Error> &error) mutable {
        if (error) {
            replyError(req, *error);
        } else {
            auto *listing = new Listing;
            listing->entries.push_back({".", ino, true});
            listing->entries.push_back({"..", ino, true}); // the kernel knows the parent itself
            for (const ItemPtr &item : items) {
                if (!isEntryName(item->filename()))
                    continue;
                listing->entries.push_back({item->filename().toStdString(), state->remember(item), item->contentType().isFolder()});
            }
            // The pictures' thumbnails in the desktop's cache before the file manager has the
            // listing, so that it does not read (download) the pictures to draw its own; a slow
            // service holds the listing up a moment at most.
            if (const auto thumbnails = state->thumbnails) {
                if (const auto path = state->pathOf(ino))
                    thumbnails->folderListed(*path, items, ThumbnailWait);
            }
            opened.fh = reinterpret_cast<uint64_t>(listing);
            if (fuse_reply_open(req, &opened) != 0)
                delete listing;
        }
        state->end();
    });
}

void onReaddir(fuse_req_t req, fuse_ino_t, size_t size, off_t offset, fuse_file_info *info)
{
    const auto *listing = reinterpret_cast<const Listing *>(info->fh);
    std::vector<char> buffer(size);
    size_t used = 0;
    for (size_t index = size_t(std::max<off_t>(offset, 0)); index < listing->entries.size(); ++index) {
        const Listing::Entry &entry = listing->entries[index];
        struct stat st;
        std::memset(&st, 0, sizeof st);
        st.st_ino = entry.ino;
        st.st_mode = entry.folder ? S_IFDIR : S_IFREG;
        const size_t needed = fuse_add_direntry(req, buffer.data() + used, size - used, entry.name.c_str(), &st, off_t(index + 1));
        if (needed > size - used)
            break;
        used += needed;
    }
    fuse_reply_buf(req, buffer.data(), used);
}

void onReleasedir(fuse_req_t req, fuse_ino_t, fuse_file_info *info)
{
    delete reinterpret_cast<Listing *>(info->fh);
    fuse_reply_err(req, 0);
}

void onInit(void *, fuse_conn_info *conn)
{
    configureReading(conn);
}

void onRead(fuse_req_t req, fuse_ino_t, size_t size, off_t offset, fuse_file_info *info)
{
    openFileOf(info)->read(req, size, offset);
}

void onWrite(fuse_req_t req, fuse_ino_t, const char *data, size_t size, off_t offset, fuse_file_info *info)
{
    openFileOf(info)->write(req, data, size, offset);
}

void onFlush(fuse_req_t req, fuse_ino_t, fuse_file_info *info)
{
    openFileOf(info)->flush(req);
}

void onRelease(fuse_req_t req, fuse_ino_t, fuse_file_info *info)
{
    delete openFileOf(info);
    fuse_reply_err(req, 0);
}

} // namespace

bool FuseMount::isAvailable(QString *reason)
{
    const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        if (reason)
            *reason = QStringLiteral("/dev/fuse does not open read-write");
        return false;
    }
    ::close(fd);
    if (QStandardPaths::findExecutable(QStringLiteral("fusermount3")).isEmpty()) {
        if (reason)
            *reason = QStringLiteral("fusermount3 is not installed");
        return false;
    }
    return true;
}

FuseMount::FuseMount(std::shared_ptr<fileprovider::DomainHost> host, std::shared_ptr<AuthenticationPrompt> prompt)
    : m_state(std::make_shared<State>())
{
    m_state->host = std::move(host);
    m_state->prompt = std::move(prompt);
    m_state->nodes.emplace(FUSE_ROOT_ID, State::Node{ItemIdentifier::rootContainer(), nullptr});
    m_state->inodes.insert(ItemIdentifier::rootContainer(), FUSE_ROOT_ID);
}

FuseMount::~FuseMount()
{
    unmount();
}

void FuseMount::setPollInterval(std::chrono::milliseconds interval, std::shared_ptr<Clock> clock)
{
    m_state->pollInterval = std::max(interval, std::chrono::milliseconds(1000));
    m_state->clock = std::move(clock);
}

std::optional<fileprovider::SyncAnchor> FuseMount::anchor() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->anchor;
}

void FuseMount::setDesktopThumbnails(std::shared_ptr<DesktopThumbnails> thumbnails)
{
    m_state->thumbnails = std::move(thumbnails);
}

bool FuseMount::isMounted() const
{
    return m_state->session != nullptr;
}

bool FuseMount::mount(const QString &folder, QString *reason)
{
    if (isMounted())
        return true;
    static const fuse_lowlevel_ops operations = [] {
        fuse_lowlevel_ops ops;
        std::memset(&ops, 0, sizeof ops);
        ops.init = onInit;
        ops.lookup = onLookup;
        ops.getattr = onGetattr;
        ops.opendir = onOpendir;
        ops.readdir = onReaddir;
        ops.releasedir = onReleasedir;
        ops.open = onOpen;
        ops.read = onRead;
        ops.write = onWrite;
        ops.flush = onFlush;
        ops.release = onRelease;
        ops.create = onCreate;
        ops.mkdir = onMkdir;
        ops.rename = onRename;
        ops.unlink = onUnlink;
        ops.rmdir = onRmdir;
        ops.setattr = onSetattr;
        ops.symlink = onSymlink;
        ops.getxattr = onGetxattr;
        ops.listxattr = onListxattr;
        ops.setxattr = onSetxattr;
        ops.removexattr = onRemovexattr;
        return ops;
    }();
    const QByteArray fsname = "-ofsname=ferrow:" + m_state->host->domain().identifier.toUtf8();
    const char *arguments[] = {"FerrowFileProvider", "-odefault_permissions", fsname.constData()};
    fuse_args args = FUSE_ARGS_INIT(3, const_cast<char **>(arguments));
    fuse_session *session = fuse_session_new(&args, &operations, sizeof operations, m_state.get());
    if (!session) {
        if (reason)
            *reason = QStringLiteral("the FUSE session could not be made");
        return false;
    }
    const QByteArray path = QFile::encodeName(folder);
    if (fuse_session_mount(session, path.constData()) != 0) {
        fuse_session_destroy(session);
        if (reason)
            *reason = QStringLiteral("the kernel refused to mount %1").arg(folder);
        return false;
    }
    {
        std::lock_guard lock(m_state->mutex);
        m_state->session = session;
    }
    m_state->folder = folder;
    m_state->loop = std::thread([session] { fuse_session_loop(session); });
    // Changes are read from the anchor of the mount's start on.
    const auto clock = m_state->clock ? m_state->clock : Clock::shared();
    m_state->pollTimer = clock->repeating(m_state->pollInterval, [weak = std::weak_ptr<State>(m_state)] {
        if (const auto state = weak.lock())
            state->poll();
    });
    m_state->poll();
    LOG_INFO(QStringLiteral("[FuseMount] mounted %1 at %2").arg(m_state->host->domain().identifier, folder));
    return true;
}

void FuseMount::unmount()
{
    m_state->pollTimer.reset();
    fuse_session *session = nullptr;
    {
        std::lock_guard lock(m_state->mutex);
        session = std::exchange(m_state->session, nullptr);
    }
    if (!session)
        return;
    fuse_session_exit(session);
    fuse_session_unmount(session);
    if (m_state->loop.joinable())
        m_state->loop.join();
    cancelContents(*m_state);
    // Answers still on their way from the provider go to a session that is still there.
    {
        std::unique_lock lock(m_state->pendingMutex);
        m_state->pendingCondition.wait_for(lock, std::chrono::seconds(30), [this] { return m_state->pending == 0; });
    }
    fuse_session_destroy(session);
    LOG_INFO(QStringLiteral("[FuseMount] unmounted %1").arg(m_state->folder));
}

} // namespace ferrow::provider
