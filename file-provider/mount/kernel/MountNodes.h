#pragma once

// The mount's inodes: the item and the name behind each inode the kernel knows, and the inode of
// each item. Private to the mount library.

#define FUSE_USE_VERSION 34
#include "mount/listings/FolderListings.h"
#include "mount/kernel/KernelNotices.h"

#include "fileprovider/Item.h"

#include <fuse_lowlevel.h>

#include <QHash>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace ferrow::provider::mount {

struct Node
{
    fileprovider::ItemIdentifier identifier;
    fileprovider::ItemPtr item; // none for the root
    // The name the kernel knows it by: its filename, or the one a listing gave it to tell it
    // from an item of the same name before it (entryNames).
    QString name;
};

// What the kernel is told to forget of a changed item: its attributes, and its name in the
// folder it was in (under its old name, when renamed or moved).
struct Forgotten
{
    fuse_ino_t ino = 0; // 0: the name only
    fuse_ino_t parent = 0;
    QByteArray name;
};

// The inode of each item, with the calls of a QHash the mount makes, over a standard table: a
// folder's thousands of items go in several times faster.
class InodesByItem
{
public:
    fuse_ino_t value(const fileprovider::ItemIdentifier &identifier, fuse_ino_t otherwise) const
    {
        const auto found = m_table.find(identifier);
        return found == m_table.end() ? otherwise : found->second;
    }
    bool contains(const fileprovider::ItemIdentifier &identifier) const { return m_table.contains(identifier); }
    // Replaces the inode the item had.
    void insert(const fileprovider::ItemIdentifier &identifier, fuse_ino_t ino) { m_table.insert_or_assign(identifier, ino); }
    void remove(const fileprovider::ItemIdentifier &identifier) { m_table.erase(identifier); }
    // 0 for an item without one, which then has an entry.
    fuse_ino_t &operator[](const fileprovider::ItemIdentifier &identifier) { return m_table[identifier]; }

private:
    std::unordered_map<fileprovider::ItemIdentifier, fuse_ino_t> m_table;
};

// The inode table. `mutex` guards it, and with it what the mount reads together with the nodes
// (FuseMount::State says which). The methods take `mutex` themselves; code that changes several
// entries at once holds it and works on the tables.
class Nodes
{
public:
    RequestMutex mutex;
    std::unordered_map<fuse_ino_t, Node> byInode;
    InodesByItem inodes;
    fuse_ino_t nextInode = FUSE_ROOT_ID + 1;
    // Names (folder inode, name) an item left, as the mount learnt from a listing or the item
    // itself: the kernel may still hold its entry under them, where another client moved it.
    std::set<std::pair<fuse_ino_t, QByteArray>> left;
    // Names (folder inode, name) answered ESTALE because several entries went by them, with when:
    // the kernel has looked the name up again before it asks once more, and means what the
    // lookup gave it.
    std::map<std::pair<fuse_ino_t, QByteArray>, std::chrono::steady_clock::time_point> relooked;
    // The inodes of new files not made on the service yet, and of some that were made or moved
    // since, by the folder they were made in: every node whose item is one such file is among its
    // folder's (those that make one add it), so that looking for one in a folder needs no walk over
    // every inode, nor over the new files of other folders (tar makes thousands while their uploads
    // wait). Walks drop the others as they pass (anyNewFile). Each folder's are in order, without
    // repeats: inodes are made in order, so a new file goes at the end, and each costs its 8 bytes
    // (a set's entry took some 40).
    std::unordered_map<fileprovider::ItemIdentifier, std::vector<fuse_ino_t>> newFiles;

    void addNewFile(fuse_ino_t ino, const fileprovider::ItemIdentifier &folder)
    {
        std::vector<fuse_ino_t> &files = newFiles[folder];
        if (files.empty() || files.back() < ino) {
            files.push_back(ino);
            return;
        }
        const auto at = std::lower_bound(files.begin(), files.end(), ino);
        if (*at != ino)
            files.insert(at, ino);
    }

    std::optional<Node> node(fuse_ino_t ino)
    {
        std::lock_guard lock(mutex);
        const auto found = byInode.find(ino);
        if (found == byInode.end())
            return std::nullopt;
        return found->second;
    }

    // The folder's path as the desktop sees it below the mount's `folder`, from the names of the
    // items above it; none while one of them is not known.
    std::optional<QString> pathOf(fuse_ino_t ino, const QString &folder)
    {
        std::lock_guard lock(mutex);
        QStringList names;
        fuse_ino_t current = ino;
        // Deeper than any folder tree the service keeps: a loop of parents ends here.
        for (int depth = 0; depth < 1024; ++depth) {
            if (current == FUSE_ROOT_ID) {
                std::reverse(names.begin(), names.end());
                return names.isEmpty() ? folder : folder + QLatin1Char('/') + names.join(QLatin1Char('/'));
            }
            const auto found = byInode.find(current);
            if (found == byInode.end() || !found->second.item)
                return std::nullopt;
            names.append(found->second.name);
            current = inodes.value(found->second.item->parentItemIdentifier(), 0);
            if (current == 0)
                return std::nullopt;
        }
        return std::nullopt;
    }

    // The item's inode, made on first sight; its item kept as the latest answer. It is shown
    // under `shown` when a listing named it, else under the name it had while its filename and
    // folder stay, else under its filename. The name it leaves, if any, is added to `leftNames`
    // (as an entry without inode) when given.
    fuse_ino_t remember(const fileprovider::ItemPtr &item, const std::optional<QString> &shown = std::nullopt,
                        std::vector<Forgotten> *leftNames = nullptr)
    {
        std::lock_guard lock(mutex);
        return rememberHeld(item, shown, leftNames);
    }

    // remember() of a listing's items, each shown under its name in `names`, in one hold of the
    // lock; their inodes in the same order.
    std::vector<fuse_ino_t> rememberShown(const std::vector<fileprovider::ItemPtr> &items, const std::vector<QString> &names,
                                          std::vector<Forgotten> *leftNames = nullptr)
    {
        std::vector<fuse_ino_t> made;
        made.reserve(items.size());
        std::lock_guard lock(mutex);
        for (size_t index = 0; index < items.size(); ++index)
            made.push_back(rememberHeld(items[index], names[index], leftNames));
        return made;
    }

    // remember() of an item only when it has an inode already.
    void rememberKnown(const fileprovider::ItemPtr &item)
    {
        bool known = false;
        {
            std::lock_guard lock(mutex);
            known = inodes.contains(item->itemIdentifier());
        }
        if (known)
            remember(item);
    }

    std::optional<Forgotten> forgettingOf(const fileprovider::ItemIdentifier &identifier)
    {
        std::lock_guard lock(mutex);
        const fuse_ino_t ino = inodes.value(identifier, 0);
        const auto known = byInode.find(ino);
        if (ino == 0 || known == byInode.end() || !known->second.item)
            return std::nullopt;
        return Forgotten{ino, inodes.value(known->second.item->parentItemIdentifier(), 0), known->second.name.toUtf8()};
    }

    // Forgets an entry that went, and the identifier it stood for while it is this inode's.
    void forget(fuse_ino_t ino)
    {
        std::lock_guard lock(mutex);
        const auto node = byInode.find(ino);
        if (node == byInode.end())
            return;
        if (inodes.value(node->second.identifier, 0) == ino)
            inodes.remove(node->second.identifier);
        byInode.erase(node);
    }

    // The folder the item was last seen in; none for an item not known.
    std::optional<fileprovider::ItemIdentifier> knownParentOf(const fileprovider::ItemIdentifier &identifier)
    {
        std::lock_guard lock(mutex);
        const auto known = byInode.find(inodes.value(identifier, 0));
        if (known == byInode.end() || !known->second.item)
            return std::nullopt;
        return known->second.item->parentItemIdentifier();
    }

    // The names the mount showed the folder's items under (FolderListings, EntryNamer).
    ShownNames shownNamesIn(const fileprovider::ItemIdentifier &folder)
    {
        ShownNames names;
        std::lock_guard lock(mutex);
        for (const auto &[ino, node] : byInode) {
            if (node.item && !node.name.isEmpty() && node.item->parentItemIdentifier() == folder)
                names.insert(node.identifier, ShownName{node.name, node.item->filename()});
        }
        return names;
    }

    // The node no longer goes by its name, which the kernel may still hold for it: the name is
    // among those `left` and, when given, `leftNames` (as an entry without inode). With `mutex`
    // held; the caller gives the node its new name, or none.
    void leaveName(const Node &node, std::vector<Forgotten> *leftNames)
    {
        // A few are enough: one the kernel no longer holds costs a request one more lookup.
        if (left.size() >= 256)
            left.clear();
        const fuse_ino_t folder = inodes.value(node.item->parentItemIdentifier(), 0);
        left.emplace(folder, node.name.toUtf8());
        if (leftNames && folder != 0)
            leftNames->push_back(Forgotten{0, folder, node.name.toUtf8()});
    }

private:
    // remember(), with `mutex` held.
    fuse_ino_t rememberHeld(const fileprovider::ItemPtr &item, const std::optional<QString> &shown, std::vector<Forgotten> *leftNames)
    {
        const fileprovider::ItemIdentifier identifier = item->itemIdentifier();
        fuse_ino_t &known = inodes[identifier];
        if (known == 0) {
            // First sight: the node is made in place, with nothing earlier to keep.
            known = nextInode++;
            byInode.try_emplace(known, Node{identifier, item, shown.value_or(item->filename())});
            return known;
        }
        const fuse_ino_t ino = known;
        Node &node = byInode[ino];
        QString name = shown.value_or(item->filename());
        if (!shown && node.item && node.item->filename() == item->filename() && node.item->parentItemIdentifier() == item->parentItemIdentifier()
            && !node.name.isEmpty())
            name = node.name;
        if (node.item && !node.name.isEmpty() && (node.name != name || node.item->parentItemIdentifier() != item->parentItemIdentifier()))
            leaveName(node, leftNames);
        node = Node{identifier, item, std::move(name)};
        return ino;
    }
};

} // namespace ferrow::provider::mount
