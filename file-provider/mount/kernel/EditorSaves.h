#pragma once

// Saves by renaming the original away, as vim and Emacs make them with their defaults: the file
// `f` is renamed to a backup name of its folder (`f~`), a new `f` is written, and the backup is
// removed (vim) or kept (Emacs). The new `f` takes back the item the name left, so that the
// item keeps its identifier (its comments, share links and versions) and gets the new contents
// as a new version; the backup name holds the old contents as a new file of the mount's own,
// stored as an item of its own only if it is still there a while later. Private to the mount
// library (FuseMount+Saves.cpp).

#include "fileprovider/Item.h"

#define FUSE_USE_VERSION 34
#include <fuse_lowlevel.h>

#include <QString>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace ferrow::provider::mount {

class WrittenFile;

// The tables of the saves under way, guarded by a lock of their own taken alone: no other lock
// of the mount is taken while it is held, and it is not held while calling out.
class EditorSaves
{
public:
    // How soon after a file was renamed away a new file under the name it left takes its item
    // back. Editors write the new file at once; a later one is a file of its own.
    static constexpr std::chrono::seconds TakeBackWithin{10};

    // A file made through the mount this long before it is renamed away, and not opened again
    // since its close, is a program's temporary file (a lock renamed over what it locks, a copy's
    // partial file), and the name it leaves is not taken back: the next one of that name is a
    // new file too.
    static constexpr std::chrono::seconds TemporaryFor{60};

    // A stored file renamed to another name of its folder.
    struct RenamedAway
    {
        fileprovider::ItemIdentifier folder;
        QString name; // the name it left
        fileprovider::ItemIdentifier item;
        fuse_ino_t ino = 0;
        QString to; // the name it went to
        std::chrono::steady_clock::time_point at;
        // The item's contents as they went: another client's contents since are not the ones the
        // program renamed away, and the item stays theirs.
        QByteArray contentVersion;
    };

    // The old contents under the backup name, a new file not made on the service yet (`file`
    // holds them), while the item that left that name (`item`) gets the new contents.
    struct Backup
    {
        fuse_ino_t ino = 0;
        std::shared_ptr<WrittenFile> file;
        fileprovider::ItemIdentifier item;
        // The new contents were found stored at the last poll: at the next one, the backup still
        // there is stored as an item of its own.
        bool settling = false;
    };

    // A new file made through the mount (not one taking an item back).
    void made(fuse_ino_t ino, std::chrono::steady_clock::time_point at)
    {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_made, [&](const auto &earlier) { return at - earlier.second > TemporaryFor; });
        m_made.emplace_back(ino, at);
    }

    // The file made as `ino` stands for a stored item now (renamed over it), or was opened again
    // after its close (the user's file, which an editor reads before it saves): renamed away
    // later, it is that item, not a temporary file.
    void forgetMade(fuse_ino_t ino)
    {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_made, [&](const auto &made) { return made.first == ino; });
    }

    void renamedAway(RenamedAway away)
    {
        std::lock_guard lock(m_mutex);
        // A name left earlier, or long ago, is taken back by nobody any more: another file held
        // it since (even a temporary one, which is not taken back itself).
        std::erase_if(m_away, [&](const RenamedAway &earlier) {
            return (earlier.folder == away.folder && earlier.name == away.name) || earlier.ino == away.ino || away.at - earlier.at > TakeBackWithin;
        });
        const bool temporary = std::any_of(m_made.begin(), m_made.end(), [&](const auto &made) {
            return made.first == away.ino && away.at - made.second <= TemporaryFor;
        });
        if (!temporary)
            m_away.push_back(std::move(away));
    }

    // The file renamed away from the name in the folder no longer than TakeBackWithin before
    // `now`, taken out of the table; none when there is none.
    std::optional<RenamedAway> takeRenamedAway(const fileprovider::ItemIdentifier &folder, const QString &name, std::chrono::steady_clock::time_point now)
    {
        std::lock_guard lock(m_mutex);
        const auto found = std::find_if(m_away.begin(), m_away.end(), [&](const RenamedAway &away) { return away.folder == folder && away.name == name; });
        if (found == m_away.end())
            return std::nullopt;
        RenamedAway away = std::move(*found);
        m_away.erase(found);
        if (now - away.at > TakeBackWithin)
            return std::nullopt;
        return away;
    }

    // Whether the file `ino` is a backup the mount keeps, not stored yet: listed as the folder's.
    bool keeps(fuse_ino_t ino)
    {
        std::lock_guard lock(m_mutex);
        return std::any_of(m_backups.begin(), m_backups.end(), [ino](const Backup &backup) { return backup.ino == ino; });
    }

    void keep(Backup backup)
    {
        std::lock_guard lock(m_mutex);
        m_backups.push_back(std::move(backup));
    }

    enum class Settling { keep, store, drop };

    // The backups `settle` (called at each poll for each one) says are to be stored now, taken
    // out of the table with those it says are gone.
    template <class Settle>
    std::vector<Backup> settled(Settle settle)
    {
        std::vector<Backup> kept;
        {
            std::lock_guard lock(m_mutex);
            kept.swap(m_backups);
        }
        std::vector<Backup> still;
        std::vector<Backup> store;
        for (Backup &backup : kept) {
            switch (settle(backup)) {
            case Settling::keep:
                still.push_back(std::move(backup));
                break;
            case Settling::store:
                store.push_back(std::move(backup));
                break;
            case Settling::drop:
                break;
            }
        }
        std::lock_guard lock(m_mutex);
        // Kept meanwhile: after these.
        still.insert(still.end(), std::make_move_iterator(m_backups.begin()), std::make_move_iterator(m_backups.end()));
        m_backups.swap(still);
        return store;
    }

    // Every backup and renamed file, taken out of the tables (the mount stops).
    std::vector<Backup> takeAll()
    {
        std::lock_guard lock(m_mutex);
        m_away.clear();
        m_made.clear();
        return std::exchange(m_backups, {});
    }

private:
    std::mutex m_mutex;
    std::vector<std::pair<fuse_ino_t, std::chrono::steady_clock::time_point>> m_made;
    std::vector<RenamedAway> m_away;
    std::vector<Backup> m_backups;
};

} // namespace ferrow::provider::mount
