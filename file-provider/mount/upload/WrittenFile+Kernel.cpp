#include "WrittenFile.h"

// A written file and the kernel: the provisional identifiers of new files, the kernel told to
// read an inode again or forget a name, and a new file the service does not have forgotten.

#include <typeinfo>

FERROW_LOG_TAG("WrittenFile");

namespace ferrow::provider::mount {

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
    // Those kept move down over those dropped as the walk goes, in their order; the walk's
    // end closes the gap behind them once.
    std::vector<fuse_ino_t> &inodes = files->second;
    bool found = false;
    size_t kept = 0;
    size_t next = 0;
    for (; next < inodes.size(); ++next) {
        const fuse_ino_t ino = inodes[next];
        const auto node = nodes.byInode.find(ino);
        if (node == nodes.byInode.end() || !isProvisional(node->second.item) || node->second.item->parentItemIdentifier() != folder)
            continue;
        inodes[kept++] = ino;
        if (test(ino, node->second)) {
            found = true;
            ++next;
            break;
        }
    }
    inodes.erase(inodes.begin() + std::ptrdiff_t(kept), inodes.begin() + std::ptrdiff_t(next));
    if (inodes.empty())
        nodes.newFiles.erase(files);
    else if (inodes.capacity() > 2 * inodes.size() + 16)
        inodes.shrink_to_fit(); // a burst whose files went up leaves its room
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

} // namespace ferrow::provider::mount
