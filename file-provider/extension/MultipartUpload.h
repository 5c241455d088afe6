#pragma once

#include "common/MultiPartUploadParameter.h"
#include "common/Records.h"
#include "common/WebConnection.h"

#include "fileprovider/Progress.h"
#include "fileprovider/Result.h"

#include <QDateTime>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

namespace ferrow::provider {

// Puts a local file's contents on the service as a multipart upload: start (the storage key),
// the parts (PartUploadGroup, each streamed by PartTransfer), then complete with the ETags in
// part order (a completion whose answer was lost counts when the service holds the file);
// a new file's folder is looked at right before the completion, and a name another item took
// meanwhile gives way to a free one (the item answered says so: `nameClash`); a new file that
// replaces nothing and may be renamed is completed under a placeholder instead and then takes
// its name, or a free one, by a rename, which the service refuses onto a taken name;
// a part that fails in a way that may pass (no answer, a 5xx, 408 or 429) is sent again after
// the upload engine's back-off, up to PartRetries times; after a failed part or completion the
// upload is aborted, so the storage keeps no orphaned parts. The completion goes only as the
// account the upload began as: the service stores a completion as the credential's, a new file
// of the home into that account's home. Blocks the calling task.
//
// `progress` counts the file's bytes, with one child per part. Cancelling it aborts the upload
// (once) and ends the parts in flight; once the upload completed or was aborted, its
// cancellation no longer reaches the service. With `recordFolder` (the domain's temporary
// folder) the open upload is recorded there until it is completed or its abort answered, so
// that the next run aborts what a killed one left open (TemporaryFolder).
class MultipartUpload
{
public:
    MultipartUpload() = delete;

    static constexpr quint64 PartSize = 314572800;
    // How often a part that failed in a way that may pass is sent again (after the upload
    // engine's delays: about 1, 1.2, 1.3 and 1.5 s, each plus up to 1 s) before the upload fails.
    static constexpr qint64 PartRetries = 4;

    static fileprovider::Result<common::KVTItem> upload(const common::WebConnection &connection,
                                                        const common::MultiPartUploadParameter &requests, const QString &path,
                                                        const std::optional<QDateTime> &mtime,
                                                        const std::shared_ptr<fileprovider::Progress> &progress,
                                                        quint64 partSize = PartSize, const QString &recordFolder = {});
    // The file the service holds where the upload was to put it, when it has the local file's
    // size and SHA-1: what a completion whose answer was lost stored. None otherwise.
    static std::optional<common::KVTItem> storedCopy(const common::WebConnection &connection,
                                                     const common::MultiPartUploadParameter &requests, const QString &path,
                                                     quint64 size);
    // The file of `folder` that an upload of a new file named `name` stored before the run that
    // sent it ended without hearing the answer (a kill after the completion): a file under the
    // name, under a free name it gave way to ("<stem> (<n>)<extension>") or under a placeholder,
    // of `size` bytes whose SHA-1 is `sha1`. One still under a placeholder takes its name first
    // (nameLeftOver). None when the folder holds no such file; an error when it could not be
    // looked at. Blocks; call it from a task.
    static fileprovider::Result<std::optional<common::KVTItem>> earlierCopy(const common::WebConnection &connection, const QString &folder,
                                                                            const QString &name, quint64 size, const QString &sha1);
    // The files of `folder` as earlierCopy looks through them. Blocks.
    using FolderFiles = std::vector<common::LSItem>;
    static fileprovider::Result<FolderFiles> folderFiles(const common::WebConnection &connection, const QString &folder);
    // earlierCopy among `files`, the folder's files listed since the run that sent the file
    // ended: one listing serves the looks for many files (after a power loss every new file
    // waiting is looked for). A copy under a placeholder is looked for in a fresh listing, since
    // the look for another file may have named it meanwhile.
    static fileprovider::Result<std::optional<common::KVTItem>> earlierCopy(const common::WebConnection &connection, const QString &folder,
                                                                            const QString &name, quint64 size, const QString &sha1,
                                                                            const FolderFiles &files);
    // The SHA-1 of the file the service holds as `identifier` (GET /files/{id}/hash). Blocks.
    static fileprovider::Result<QString> storedSha1(const common::WebConnection &connection, const QString &identifier);
    // The name a new file takes in place of `name` (composed) when an item of the folder has it:
    // "<stem> (<n>)<extension>" with the smallest n from 2 that `taken` does not hold, the
    // extension from the last dot that does not lead the name.
    static QString freeName(const QString &name, const QSet<QString> &taken);
    // Whether `name` is a new file's placeholder (".ferrow-upload-<32 hex><extension>"), the
    // name it has between its completion and the rename to its own, which nobody else gives a
    // file: a listing shows the file under its own name, never under that.
    static bool isPlaceholderName(const QString &name);
    // A placeholder for a file of `name`: a name no other client gives a file, for it to be
    // stored (or moved) under before it takes its own.
    static QString placeholderName(const QString &name);
    // The size of a file an upload can read, or the file system's error.
    static fileprovider::Result<quint64> readableSize(const QString &path);

    // Ends the uploads of this process recorded in `recordFolder` that put `target` (new contents
    // of that file, or a new file into that folder): each is cancelled and its abort sent, or
    // the one already on its way waited for. A deletion calls it before the item goes to the
    // trash, since the service takes no abort of an upload whose item it no longer shows.
    // Blocks; call it from a task.
    static void abortUploadsOf(const QString &recordFolder, const QString &target);
    // Sends the abort of an upload recorded at `recordPath` (none: not recorded) and lets the
    // record go once the upload is known to be gone: the abort was answered, or the service
    // said it knows no such upload while it still shows the item the upload puts. Anything else
    // (no answer, a failure of the service, the item gone too) keeps the record, so that a
    // later run tries again.
    static void abortRecorded(const common::WebConnection &connection, const common::MultiPartUploadParameter &requests,
                              const QString &s3Key, const QString &recordPath);
    // A new file that a killed run stored under `placeholder` in `folder` and had not given its
    // name yet takes `name`, or a free one beside an item that holds it. True once nothing is
    // left under the placeholder; false when the folder or the rename failed (the next run
    // tries again).
    static bool nameLeftOver(const common::WebConnection &connection, const QString &folder, const QString &placeholder,
                             const QString &name);
};

} // namespace ferrow::provider
