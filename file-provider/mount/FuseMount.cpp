#define FUSE_USE_VERSION 34
#include "FuseMount.h"

#include "extension/FerrowItemIdentifier.h"
#include "mount/AuthenticationPrompt.h"
#include "mount/MountErrors.h"

#include "fileprovider/FileProviderError.h"

#include "core/Log.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <fuse_lowlevel.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace ferrow::provider {

using fileprovider::ItemIdentifier;
using fileprovider::ItemPtr;

namespace {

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


// A name the kernel can take as one directory entry.
bool isEntryName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") && !name.contains(QLatin1Char('/'))
        && !name.contains(QChar(0));
}

} // namespace

struct FuseMount::State : std::enable_shared_from_this<FuseMount::State>
{
    struct Node
    {
        ItemIdentifier identifier;
        ItemPtr item; // none for the root
    };

    std::shared_ptr<fileprovider::DomainHost> host;
    std::shared_ptr<AuthenticationPrompt> prompt;
    std::mutex mutex;
    std::unordered_map<fuse_ino_t, Node> nodes;
    QHash<ItemIdentifier, fuse_ino_t> inodes;
    fuse_ino_t nextInode = FUSE_ROOT_ID + 1;

    fuse_session *session = nullptr;
    std::thread loop;
    QString folder;

    std::chrono::milliseconds pollInterval = FuseMount::DefaultPollInterval;
    std::shared_ptr<Clock> clock;
    std::unique_ptr<Timer> pollTimer;
    std::optional<fileprovider::SyncAnchor> anchor;
    bool polling = false; // guarded by `mutex`

    double timeout() const { return std::chrono::duration<double>(pollInterval).count(); }

    // Requests whose answer is still to come from the provider's threads.
    std::mutex pendingMutex;
    std::condition_variable pendingCondition;
    int pending = 0;

    void begin()
    {
        std::lock_guard lock(pendingMutex);
        ++pending;
    }
    void end()
    {
        {
            std::lock_guard lock(pendingMutex);
            --pending;
        }
        pendingCondition.notify_all();
    }

    std::optional<Node> node(fuse_ino_t ino)
    {
        std::lock_guard lock(mutex);
        const auto found = nodes.find(ino);
        if (found == nodes.end())
            return std::nullopt;
        return found->second;
    }

    // The item's inode, made on first sight; its item kept as the latest answer.
    fuse_ino_t remember(const ItemPtr &item)
    {
        std::lock_guard lock(mutex);
        const ItemIdentifier identifier = item->itemIdentifier();
        fuse_ino_t ino = inodes.value(identifier, 0);
        if (ino == 0) {
            ino = nextInode++;
            inodes.insert(identifier, ino);
        }
        nodes[ino] = Node{identifier, item};
        return ino;
    }

    static struct stat attributes(fuse_ino_t ino, const ItemPtr &item)
    {
        struct stat st;
        std::memset(&st, 0, sizeof st);
        st.st_ino = ino;
        st.st_uid = getuid();
        st.st_gid = getgid();
        const bool folder = !item || item->contentType().isFolder();
        st.st_mode = folder ? (S_IFDIR | 0500) : (S_IFREG | 0400);
        st.st_nlink = folder ? 2 : 1;
        if (item && !folder)
            st.st_size = item->documentSize().value_or(0);
        if (item) {
            if (const auto modified = item->contentModificationDate())
                st.st_mtime = st.st_ctime = st.st_atime = modified->toSecsSinceEpoch();
        }
        st.st_blksize = 4096;
        st.st_blocks = (st.st_size + 511) / 512;
        return st;
    }

    // The kernel forgets what it keeps of a changed item: its attributes, and its name in the
    // folder it was in (under its old name, when renamed or moved).
    void invalidate(const ItemIdentifier &identifier)
    {
        fuse_ino_t ino = 0;
        fuse_ino_t parent = 0;
        QByteArray name;
        fuse_session *se = nullptr;
        {
            std::lock_guard lock(mutex);
            se = session;
            ino = inodes.value(identifier, 0);
            const auto known = nodes.find(ino);
            if (ino == 0 || known == nodes.end() || !known->second.item)
                return;
            parent = inodes.value(known->second.item->parentItemIdentifier(), 0);
            name = known->second.item->filename().toUtf8();
        }
        // The session stays until the poll that called this has ended (it counts as pending).
        if (!se)
            return;
        fuse_lowlevel_notify_inval_inode(se, ino, 0, 0);
        if (parent != 0)
            fuse_lowlevel_notify_inval_entry(se, parent, name.constData(), size_t(name.size()));
    }

    void poll()
    {
        {
            std::lock_guard lock(mutex);
            if (polling || !session)
                return;
            polling = true;
        }
        begin();
        const auto done = [weak = weak_from_this()](const std::optional<fileprovider::SyncAnchor> &next) {
            if (const auto self = weak.lock()) {
                {
                    std::lock_guard lock(self->mutex);
                    if (next)
                        self->anchor = next;
                    self->polling = false;
                }
                self->end();
            }
        };
        if (!anchor) {
            host->currentSyncAnchor(ItemIdentifier::workingSet(), done);
            return;
        }
        host->changes(ItemIdentifier::workingSet(), *anchor,
                      [weak = weak_from_this(), done](const fileprovider::DomainHost::Changes &changes, const std::optional<Error> &error) {
                          const auto self = weak.lock();
                          if (!self)
                              return;
                          if (error) {
                              LOG_WARN(QStringLiteral("[FuseMount] the changes could not be read: %1")
                                           .arg(fileprovider::FileProviderError::describe(*error)));
                              done(std::nullopt);
                              return;
                          }
                          for (const ItemIdentifier &identifier : changes.deleted)
                              self->invalidate(identifier);
                          for (const ItemPtr &item : changes.updated) {
                              self->invalidate(item->itemIdentifier());
                              bool known = false;
                              {
                                  std::lock_guard lock(self->mutex);
                                  known = self->inodes.contains(item->itemIdentifier());
                              }
                              if (known)
                                  self->remember(item);
                          }
                          done(changes.anchor);
                      });
    }
};

namespace {

FuseMount::State &stateOf(fuse_req_t req)
{
    return *static_cast<FuseMount::State *>(fuse_req_userdata(req));
}

void replyError(fuse_req_t req, const Error &error)
{
    FuseMount::State &state = stateOf(req);
    fuse_reply_err(req, errnoForError(error));
    if (state.prompt && needsAuthentication(error))
        state.prompt->request(state.host->domain().identifier);
}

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
    state->host->list(folder->identifier, std::nullopt, [state, req, wanted](const std::vector<ItemPtr> &items, const std::optional<Error> &error) {
        if (error) {
            replyError(req, *error);
        } else {
            const auto found = std::find_if(items.begin(), items.end(), [&wanted](const ItemPtr &item) { return item->filename() == wanted; });
            if (found == items.end()) {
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

void onOpen(fuse_req_t req, fuse_ino_t, fuse_file_info *)
{
    fuse_reply_err(req, ENOTSUP);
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
        ops.lookup = onLookup;
        ops.getattr = onGetattr;
        ops.opendir = onOpendir;
        ops.readdir = onReaddir;
        ops.releasedir = onReleasedir;
        ops.open = onOpen;
        ops.getxattr = onGetxattr;
        ops.listxattr = onListxattr;
        return ops;
    }();
    const QByteArray fsname = "-ofsname=ferrow:" + m_state->host->domain().identifier.toUtf8();
    const char *arguments[] = {"FerrowFileProvider", "-oro", "-odefault_permissions", fsname.constData()};
    fuse_args args = FUSE_ARGS_INIT(4, const_cast<char **>(arguments));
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
    // Answers still on their way from the provider go to a session that is still there.
    {
        std::unique_lock lock(m_state->pendingMutex);
        m_state->pendingCondition.wait_for(lock, std::chrono::seconds(30), [this] { return m_state->pending == 0; });
    }
    fuse_session_destroy(session);
    LOG_INFO(QStringLiteral("[FuseMount] unmounted %1").arg(m_state->folder));
}

} // namespace ferrow::provider
