// Saves by renaming the original away (EditorSaves.h). vim (backupcopy=auto, writebackup) and
// Emacs save `f` so: rename(f, f~), a new f created and written, then vim removes f~ and Emacs
// keeps it. On the service that would trash the item (as f~) and make f a new one, leaving the
// item's comments, share links and versions behind. Here the new f takes the item back: the
// item is renamed back to f when f is created, and f's contents go to it as a new version. The
// backup name holds the old contents as a new file of the mount's own, readable while it is
// there: removing it touches the service not at all, and one still there a poll after the new
// contents were stored (or when the mount stops) is stored as an item of its own. When Emacs
// renames f over the backup an earlier save left, that backup goes to the trash and f is renamed
// as in the first save. A program's temporary file renamed into place leaves no name to take
// back (EditorSaves::TemporaryFor), nor does a create with O_EXCL take one.

#include "mount/upload/WrittenFile.h"

#include "common/CommonError.h"
#include "extension/Extension.h"
#include "fileprovider/FileProviderError.h"

#include <QFile>

FERROW_LOG_TAG("FuseMount");

namespace ferrow::provider::mount {

using fileprovider::ContentType;
using fileprovider::ItemCapability;
using fileprovider::ItemField;

namespace {

// The backup name takes the old contents (at `path`), as a new file not made on the service yet,
// and the inode the kernel keeps under that name stands for it.
void keepOldContents(const std::shared_ptr<FuseMount::State> &state, const EditorSaves::RenamedAway &away, const ItemPtr &old, const QString &path)
{
    int error = 0;
    const auto file = WrittenFile::make(state, away.ino, &error, path);
    if (!file) {
        // Nothing stands for the name any more: the kernel forgets it. The old contents are
        // the item's earlier version on the service.
        QFile::remove(path);
        TLOG_ERROR(QStringLiteral("the old contents of %1 could not be kept under %2: %3")
                       .arg(away.name, away.to, QString::fromLocal8Bit(std::strerror(error))));
        state->nodes.forget(away.ino);
        fuse_ino_t parent = 0;
        {
            std::lock_guard lock(state->nodes.mutex);
            parent = state->nodes.inodes.value(away.folder, 0);
        }
        if (parent != 0)
            forgetEntry(*state, parent, away.to);
        return;
    }
    const QDateTime modified = old->contentModificationDate().value_or(QDateTime::currentDateTimeUtc());
    file->setNew(away.folder, away.to);
    file->setModified(modified);
    const ItemIdentifier provisional = provisionalIdentifier(away.ino);
    {
        std::lock_guard lock(state->nodes.mutex);
        if (state->nodes.inodes.value(away.item, 0) == away.ino)
            state->nodes.inodes.remove(away.item);
        state->nodes.inodes.insert(provisional, away.ino);
        state->nodes.byInode[away.ino] =
            Node{provisional, std::make_shared<NewItem>(provisional, away.folder, away.to, ContentType::item(), modified), away.to};
        state->nodes.addNewFile(away.ino, away.folder);
        state->written.files[away.ino] = file;
    }
    state->saves.keep({away.ino, file, away.item, false});
}

// Stores a backup as an item of its own; the file lives until its upload has answered.
// Kept in the store of waiting uploads first, as a closed file is: the backup holds the contents
// the file had before the save, which a stop before its upload would lose.
void storeBackup(const EditorSaves::Backup &backup, const QString &name)
{
    backup.file->writeBack([file = backup.file, name](const std::optional<Error> &failure) {
        if (failure)
            TLOG_ERROR(QStringLiteral("the backup %1 could not be stored: %2").arg(name, common::describeFailure(*failure)));
    });
}

} // namespace

void renamedAway(FuseMount::State &state, fuse_ino_t ino, const ItemPtr &before, const ItemPtr &after)
{
    if (!before || !after || before->contentType().isFolder() || isProvisional(before) || before->parentItemIdentifier() != after->parentItemIdentifier()
        || before->filename() == after->filename())
        return;
    state.saves.renamedAway({after->parentItemIdentifier(), before->filename(), after->itemIdentifier(), ino, after->filename(), state.now(),
                             after->itemVersion().contentVersion});
}

void takeBackRenamedAway(const std::shared_ptr<FuseMount::State> &state, const ItemIdentifier &folder, const QString &name,
                         std::function<void(const ItemPtr &taken)> then)
{
    const auto away = state->saves.takeRenamedAway(folder, name, state->now());
    const auto node = away ? state->nodes.node(away->ino) : std::nullopt;
    // Still as it was left: the same item under the name it went to, which nobody writes (a
    // writer's bytes are its own) and the user may rename.
    if (!node || node->identifier != away->item || !node->item || node->item->filename() != away->to
        || node->item->parentItemIdentifier() != folder || !(node->item->capabilities() & ItemCapability::Renaming)
        || state->written.find(away->ino)) {
        then(nullptr);
        return;
    }
    const ItemPtr item = node->item;
    state->begin();
    // The old contents first: once the new ones are stored, the service gives only those.
    state->host->extension()->fetchContents(
        item->itemIdentifier(), std::nullopt, fileprovider::Request{},
        [state, away = *away, item, then](const std::optional<QString> &path, const ItemPtr &fetched, const std::optional<Error> &failure) {
            if (failure || !path) {
                TLOG_WARN(QStringLiteral("%1 is a new item: the contents of %2 could not be kept to take its item back: %3")
                              .arg(away.name, away.to, failure ? common::describeFailure(*failure) : QStringLiteral("no contents")));
                then(nullptr);
                state->end();
                return;
            }
            if (fetched && fetched->itemVersion().contentVersion != away.contentVersion) {
                QFile::remove(*path);
                TLOG_INFO(QStringLiteral("%1 is a new item: %2 has had other contents stored since it was renamed away")
                              .arg(away.name, away.to));
                then(nullptr);
                state->end();
                return;
            }
            const ItemPtr old = fetched ? fetched : item;
            const auto back = std::make_shared<ChangedItem>(old, away.folder, away.name, std::nullopt);
            state->host->modifyItem(back, ItemField::Filename, std::nullopt,
                                    [state, away, old, path = *path, then](const ItemPtr &renamed, const std::optional<Error> &failure) {
                                        state->listings.forget({away.folder});
                                        if (failure || !renamed) {
                                            QFile::remove(path);
                                            TLOG_WARN(QStringLiteral("%1 is a new item: %2 could not be renamed back: %3")
                                                          .arg(away.name, away.to,
                                                               failure ? common::describeFailure(*failure) : QStringLiteral("no item")));
                                            then(nullptr);
                                            state->end();
                                            return;
                                        }
                                        keepOldContents(state, away, old, path);
                                        then(renamed);
                                        state->end();
                                    });
        });
}

bool renameOverOwnBackup(const std::shared_ptr<FuseMount::State> &state, fuse_req_t req, fuse_ino_t ino, const ItemPtr &item, fuse_ino_t folderIno,
                         fuse_ino_t backupIno, const ItemPtr &backup)
{
    // Both stored files of one folder, neither being written (a writer's bytes would be lost
    // with the backup, or come after the rename), and the user may do both.
    if (isProvisional(item) || isProvisional(backup) || item->contentType().isFolder() || backup->contentType().isFolder()
        || item->parentItemIdentifier() != backup->parentItemIdentifier() || backup->filename() != item->filename() + QLatin1Char('~')
        || !(item->capabilities() & ItemCapability::Renaming) || !(backup->capabilities() & ItemCapability::Deleting) || state->written.find(ino)
        || state->written.find(backupIno))
        return false;
    const ItemIdentifier folder = item->parentItemIdentifier();
    const QString name = backup->filename();
    state->begin();
    state->host->deleteItem(backup->itemIdentifier(), [=](const std::optional<Error> &failure) {
        if (failure) {
            replyError(req, *failure);
            state->end();
            return;
        }
        state->listings.forget({folder, backup->itemIdentifier()});
        state->nodes.forget(backupIno);
        const auto renamed = std::make_shared<ChangedItem>(item, folder, name, std::nullopt);
        state->host->modifyItem(renamed, ItemField::Filename, std::nullopt, [=](const ItemPtr &moved, const std::optional<Error> &failure) {
            state->listings.forget({folder});
            if (failure || !moved) {
                // The file stays; the old backup is gone all the same: the kernel is told so,
                // after the answer.
                replyError(req, failure.value_or(fileprovider::FileProviderError::error(fileprovider::FileProviderError::ServerUnreachable)));
                forgetEntry(*state, folderIno, name);
            } else {
                // The file keeps its inode; the kernel moved its entry itself.
                state->nodes.remember(moved);
                renamedAway(*state, ino, item, moved);
                fuse_reply_err(req, 0);
                refreshAttributes(*state, ino);
            }
            state->end();
        });
    });
    return true;
}

void settleBackups(FuseMount::State &state)
{
    using Settling = EditorSaves::Settling;
    const auto store = state.saves.settled([&state](EditorSaves::Backup &backup) {
        const auto node = state.nodes.node(backup.ino);
        // Removed (vim's save), stored already (written to since) or replaced.
        if (!node || !isProvisional(node->item) || backup.file->item())
            return Settling::drop;
        fuse_ino_t replacing = 0;
        {
            std::lock_guard lock(state.nodes.mutex);
            replacing = state.nodes.inodes.value(backup.item, 0);
        }
        // The new contents are still being written or stored: the program may still remove the
        // backup once they are.
        const auto written = replacing != 0 ? state.written.find(replacing) : nullptr;
        if (written && (written->hasWriters() || written->isUploading())) {
            backup.settling = false;
            return Settling::keep;
        }
        return std::exchange(backup.settling, true) ? Settling::store : Settling::keep;
    });
    for (const EditorSaves::Backup &backup : store) {
        if (const auto node = state.nodes.node(backup.ino))
            storeBackup(backup, node->name);
    }
}

void storeBackups(FuseMount::State &state)
{
    for (const EditorSaves::Backup &backup : state.saves.takeAll()) {
        const auto node = state.nodes.node(backup.ino);
        if (node && isProvisional(node->item) && !backup.file->item())
            storeBackup(backup, node->name);
    }
}

} // namespace ferrow::provider::mount
