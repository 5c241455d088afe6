#pragma once

// The folders made in the mount that the service is to make (their entries are in the store of
// waiting uploads). Private to the mount library.

#include "fileprovider/Item.h"
#include "mount/store/WaitingUploads.h"

#include "core/Error.h"

#define FUSE_USE_VERSION 34
#include <fuse_lowlevel.h>

#include <QHash>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace ferrow::provider::mount {

// The mount's folders to be made, parents before what they hold, one made at a time. Each is a
// node of the mount under its store identifier (WaitingUploads::folderIdentifier()) until then;
// what waits for one (the uploads of the files written into it, the folders in it) runs once it
// is made, or not to be. Thread-safe; no callback runs under its lock.
class WaitingFolders
{
public:
    struct Folder
    {
        WaitingUploads::Entry entry;
        fuse_ino_t ino = 0;
    };

    void add(Folder folder)
    {
        std::lock_guard lock(m_mutex);
        m_anyWaiting = true;
        m_waiting.push_back(std::move(folder));
    }

    // Whether `identifier` names a folder of this mount's still to be made. (Asked of many
    // requests: without the lock while none waits.)
    bool waits(const fileprovider::ItemIdentifier &identifier) const
    {
        if (!m_anyWaiting)
            return false;
        std::lock_guard lock(m_mutex);
        return findHeld(identifier) != m_waiting.end();
    }
    std::optional<Folder> find(const fileprovider::ItemIdentifier &identifier) const
    {
        if (!m_anyWaiting)
            return std::nullopt;
        std::lock_guard lock(m_mutex);
        const auto found = findHeld(identifier);
        return found == m_waiting.end() ? std::nullopt : std::optional(*found);
    }
    bool empty() const
    {
        std::lock_guard lock(m_mutex);
        return m_waiting.empty();
    }
    // The folders to be made in `parent`.
    std::vector<Folder> in(const fileprovider::ItemIdentifier &parent) const
    {
        std::vector<Folder> found;
        if (!m_anyWaiting)
            return found;
        std::lock_guard lock(m_mutex);
        for (const Folder &folder : m_waiting) {
            if (fileprovider::ItemIdentifier(folder.entry.parent) == parent)
                found.push_back(folder);
        }
        return found;
    }

    // Runs `then` once `folder` is made (or is not to be): false, with nothing kept, when it is
    // not a folder to be made.
    bool after(const fileprovider::ItemIdentifier &folder, std::function<void()> then)
    {
        if (!m_anyWaiting)
            return false;
        std::lock_guard lock(m_mutex);
        if (findHeld(folder) == m_waiting.end())
            return false;
        m_after.insert(folder, std::move(then));
        return true;
    }

    // The first folder of `account` that waits, parents first, unless one is being made: it is
    // being made from now on. (Another account's wait for it to sign in again.)
    std::optional<Folder> next(const QString &account)
    {
        std::lock_guard lock(m_mutex);
        if (m_making || account.isEmpty())
            return std::nullopt;
        const auto found = std::find_if(m_waiting.begin(), m_waiting.end(), [&](const Folder &folder) {
            return folder.entry.account == account && findHeld(fileprovider::ItemIdentifier(folder.entry.parent)) == m_waiting.end();
        });
        if (found == m_waiting.end())
            return std::nullopt;
        m_making = true;
        m_makingFile = found->entry.file;
        return *found;
    }
    // Whether the folder is being made (its creation may be on its way).
    bool making(const fileprovider::ItemIdentifier &identifier) const
    {
        std::lock_guard lock(m_mutex);
        return m_making && WaitingUploads::folderFileOf(identifier.rawValue()) == m_makingFile;
    }
    // The folder being made waits on (the service could not be asked).
    void again()
    {
        std::lock_guard lock(m_mutex);
        m_making = false;
        m_anySent = false;
    }
    // The creation of the folder being made goes to the service, into `parent` under `name`.
    // Until the mount stands for the folder the service made (over()), the listings show no
    // folder of the name there: the mount's own shows under its inode, never twice.
    void sending(const fileprovider::ItemIdentifier &parent, const QString &name)
    {
        std::lock_guard lock(m_mutex);
        m_sentParent = parent;
        m_sentName = name;
        m_anySent = true;
    }
    // Whether `item`, as a listing of the service brings it, may be the folder whose creation
    // went, which the mount does not stand for yet. (Asked for each item of every listing:
    // without the lock while none went.)
    bool hides(const fileprovider::ItemPtr &item) const
    {
        if (!m_anySent)
            return false;
        std::lock_guard lock(m_mutex);
        return m_anySent && item->contentType().isFolder() && item->parentItemIdentifier() == m_sentParent && item->filename() == m_sentName;
    }
    // Writes the folder's entry as `entry` has it now (its creation sent).
    void update(const WaitingUploads::Entry &entry)
    {
        std::lock_guard lock(m_mutex);
        const auto found = findHeld(fileprovider::ItemIdentifier(WaitingUploads::folderIdentifier(entry.file)));
        if (found != m_waiting.end())
            found->entry = entry;
    }
    // The folder goes (made, not to be made, or removed before): `madeAs` is the service's
    // folder when it was made, and the folders that waited in it are in that one from now on.
    // Answers what waited for it.
    std::vector<std::function<void()>> over(const fileprovider::ItemIdentifier &identifier, const fileprovider::ItemIdentifier &madeAs,
                                            bool making = true)
    {
        std::lock_guard lock(m_mutex);
        if (making) {
            m_making = false;
            m_anySent = false;
        }
        const auto found = findHeld(identifier);
        if (found == m_waiting.end())
            return {};
        m_waiting.erase(found);
        m_anyWaiting = !m_waiting.empty();
        if (!madeAs.isEmpty()) {
            m_madeAs.insert(identifier, madeAs);
            m_anyMade = true;
            for (Folder &folder : m_waiting) {
                if (fileprovider::ItemIdentifier(folder.entry.parent) == identifier)
                    folder.entry.parent = madeAs.rawValue();
            }
        }
        std::vector<std::function<void()>> then;
        for (auto it = m_after.find(identifier); it != m_after.end() && it.key() == identifier; it = m_after.erase(it))
            then.push_back(std::move(it.value()));
        return then;
    }
    // The service refused to make the folder being made (`identifier`): it goes, with the folders
    // to be made in it, and what waited for any of them goes on, to meet the refusal (refusal()).
    // Their entries stay in the store while entries of what they held name them (refusedFiles()).
    struct Refused
    {
        std::vector<Folder> folders;
        std::vector<std::function<void()>> then;
    };
    Refused refuse(const fileprovider::ItemIdentifier &identifier, const Error &error, const QString &asked)
    {
        std::lock_guard lock(m_mutex);
        m_making = false;
        m_anySent = false;
        Refused refused;
        QSet<fileprovider::ItemIdentifier> gone{identifier};
        // Parents first: what is in a folder comes after it.
        for (auto folder = m_waiting.begin(); folder != m_waiting.end();) {
            const fileprovider::ItemIdentifier own(WaitingUploads::folderIdentifier(folder->entry.file));
            if (own != identifier && !gone.contains(fileprovider::ItemIdentifier(folder->entry.parent))) {
                ++folder;
                continue;
            }
            gone.insert(own);
            m_refused.insert(own, {{error, asked}, folder->entry.file});
            for (auto it = m_after.find(own); it != m_after.end() && it.key() == own; it = m_after.erase(it))
                refused.then.push_back(std::move(it.value()));
            refused.folders.push_back(std::move(*folder));
            folder = m_waiting.erase(folder);
        }
        m_anyWaiting = !m_waiting.empty();
        m_anyRefused = !m_refused.isEmpty();
        return refused;
    }
    // The service's folder that a folder to be made became, this run; none for any other. (A
    // request that took the folder's node just before it was made names it so.)
    std::optional<fileprovider::ItemIdentifier> madeAs(const fileprovider::ItemIdentifier &identifier) const
    {
        if (!m_anyMade)
            return std::nullopt;
        std::lock_guard lock(m_mutex);
        const auto found = m_madeAs.find(identifier);
        return found == m_madeAs.end() ? std::nullopt : std::optional(found.value());
    }
    // The service's refusal of the folder, when it refused to make it, with the credential it
    // was refused to.
    struct Refusal
    {
        Error error;
        QString asked;
    };
    std::optional<Refusal> refusal(const fileprovider::ItemIdentifier &folder) const
    {
        if (!m_anyRefused)
            return std::nullopt;
        std::lock_guard lock(m_mutex);
        const auto found = m_refused.find(folder);
        return found == m_refused.end() ? std::nullopt : std::optional(found->refusal);
    }
    // The entry files of the folders refused whose entries may still be in the store.
    QStringList refusedFiles() const
    {
        QStringList files;
        if (!m_anyRefused)
            return files;
        std::lock_guard lock(m_mutex);
        for (const RefusedFolder &folder : m_refused)
            files.append(folder.file);
        return files;
    }

    // The mount stops: nothing more is made, what waits stays in the store. Answers what waited,
    // which goes on now (to the stop's outcome).
    std::vector<std::function<void()>> clear()
    {
        std::lock_guard lock(m_mutex);
        m_waiting.clear();
        m_anyWaiting = false;
        m_making = false;
        m_anySent = false;
        std::vector<std::function<void()>> then;
        for (auto it = m_after.begin(); it != m_after.end(); it = m_after.erase(it))
            then.push_back(std::move(it.value()));
        return then;
    }

private:
    std::vector<Folder>::const_iterator findHeld(const fileprovider::ItemIdentifier &identifier) const
    {
        const QString file = WaitingUploads::folderFileOf(identifier.rawValue());
        if (file.isEmpty())
            return m_waiting.end();
        return std::find_if(m_waiting.begin(), m_waiting.end(), [&file](const Folder &folder) { return folder.entry.file == file; });
    }
    std::vector<Folder>::iterator findHeld(const fileprovider::ItemIdentifier &identifier)
    {
        const auto found = std::as_const(*this).findHeld(identifier);
        return m_waiting.begin() + (found - m_waiting.cbegin());
    }

    mutable std::mutex m_mutex;
    std::vector<Folder> m_waiting; // parents first, then in the order made
    std::atomic<bool> m_anyWaiting{false};
    QMultiHash<fileprovider::ItemIdentifier, std::function<void()>> m_after;
    bool m_making = false;
    QString m_makingFile;
    struct RefusedFolder
    {
        Refusal refusal;
        QString file;
    };
    QHash<fileprovider::ItemIdentifier, RefusedFolder> m_refused;
    std::atomic<bool> m_anyRefused{false};
    QHash<fileprovider::ItemIdentifier, fileprovider::ItemIdentifier> m_madeAs;
    std::atomic<bool> m_anyMade{false};
    std::atomic<bool> m_anySent{false};
    fileprovider::ItemIdentifier m_sentParent;
    QString m_sentName;
};

} // namespace ferrow::provider::mount
