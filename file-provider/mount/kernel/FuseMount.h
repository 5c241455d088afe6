#pragma once

#include "fileprovider/DomainHost.h"

#include "core/Clock.h"
#include "core/UserNotifications.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ferrow::provider {

class AuthenticationPrompt;
class DesktopThumbnails;

// One domain's items as a folder tree through the kernel's FUSE (libfuse3's low-level
// interface): lookups and attributes come from the items the provider hands the system, folder
// listings from its enumerations, read by the kernel as their pages come. Inode numbers are ours, one per item identifier (1 is the
// root); names are learnt from listings (items of one name in a folder each get a name of
// their own) and must be UTF-8. Each request is answered from the provider's threads
// once its answer comes, so a slow listing holds up no other request.
//
// Changes go to the extension as the system's would: a file written through the mount is
// uploaded at the close of its last writer, as a creation or as new contents, and close()
// answers a failed upload or write (a reader's close uploads nothing); mkdir creates a folder, rename moves and renames, unlink and rmdir
// trash. Items are writable (files 0600, folders 0700) where their capabilities allow, else
// read-only; the root and its projects are the service's. Symbolic links answer EPERM.
//
// The item identifier and the decorations are read-only extended attributes ("user.ferrow.id",
// "user.ferrow.decorations"). Opening a file starts the provider's download of it and each read
// is answered once its bytes are there, so large files stream. A request that meets a
// signed-out service answers EACCES at once and asks the authentication prompt, when there is
// one, to open its screen.
class FuseMount
{
public:
    // Whether this machine can mount: /dev/fuse opens read-write and fusermount3 exists. The
    // reason when not.
    static bool isAvailable(QString *reason = nullptr);

    // What the mount table holds at a folder: nothing, a mount that answers, or a FUSE mount
    // whose program is gone (every call on it fails with ENOTCONN), with its source
    // ("ferrow:<domain>" for ours).
    struct MountPoint
    {
        enum class Kind { none, live, dead } kind = Kind::none;
        QString source;
    };
    static MountPoint mountPointAt(const QString &folder);
    // Takes away a dead mount of this program at the folder (fusermount3 -u -z), so that the
    // folder can be mounted again; false with the reason for anything else mounted there.
    static bool clearDeadMount(const QString &folder, QString *reason = nullptr);

    explicit FuseMount(std::shared_ptr<fileprovider::DomainHost> host,
                       std::shared_ptr<AuthenticationPrompt> prompt = nullptr);
    ~FuseMount();
    FuseMount(const FuseMount &) = delete;
    FuseMount &operator=(const FuseMount &) = delete;

    // How often the domain's changes are asked for; the kernel keeps names and attributes as
    // long, since every change found invalidates its entries and attributes. Set before mount().
    static constexpr std::chrono::seconds DefaultPollInterval{30};
    void setPollInterval(std::chrono::milliseconds interval, std::shared_ptr<Clock> clock = nullptr);

    // Mounts at an existing empty folder and serves requests on a thread of its own, once what
    // the last run left waiting for its upload is the mount's again (its items asked of the
    // service); false with the reason when the kernel refuses.
    bool mount(const QString &folder, QString *reason = nullptr);
    // Stops serving and takes the mount away, on a thread of the stop's own, and runs `stopped`
    // on the main thread once it is over (at once, queued, when nothing is mounted); the object
    // may be released then. Files being written get WriteGrace to finish their uploads, then
    // those are cancelled (close() fails, the multipart upload is aborted) and no new one
    // starts; a program that still holds something of the mount is not waited for (its calls
    // fail once the session is gone). Each later stage waits at most SettleGrace (the uploads'
    // end, the answers to requests under way, the end of the kernel's connection, the last
    // answers), so the stop's waits add up to at most WriteGrace + 4 × SettleGrace; besides them
    // it takes only the lazy unmount itself, which waits for no user of the mount, and up to
    // 20 ms of polling per wait. `stopped` is then queued, and runs when the main thread's event
    // loop comes round to it. Only a mount this object made is taken away. Call it on the thread
    // that mounted.
    static constexpr std::chrono::seconds WriteGrace{5};
    static constexpr std::chrono::seconds SettleGrace{5};
    void stop(std::function<void()> stopped);
    // The stop, waited for: returns once it is over, without running an event loop (work queued
    // for the calling thread waits until then), within the bound above. A stop already under way
    // is waited for the same way. The destructor does this: it stops a mount not stopped before,
    // or waits for the stop under way.
    void unmount();
    bool isMounted() const;
    // Whether the service is known to be out of reach: the mount answers from what it knows
    // until a request of its own finds the service back.
    bool isOffline() const;
    // Whether anything the mount asked of the service is still under way (for a request of the
    // kernel's, the poll, a look whether the service answers, an upload): a change answered EIO
    // once the service went silent goes on once it answers, and what the service made of it is
    // known only once it is over.
    bool isBusy() const;
    // Where the next poll reads the changes from; none until the first answer.
    std::optional<fileprovider::SyncAnchor> anchor() const;
    // The desktop's thumbnail cache, filled for every folder listed (none: not filled).
    void setDesktopThumbnails(std::shared_ptr<DesktopThumbnails> thumbnails);
    // Where an upload that runs longer than UploadNotices::ShowAfter is shown, with its progress
    // and outcome (none: not shown). Set before mount().
    void setUserNotifications(std::shared_ptr<UserNotifications> notifications);
    // The account signed out, and the mount stops for it: an upload that ends without storing
    // its file from now on waits for the account to sign in here again, and its notice says so.
    // On the thread that mounted.
    void accountSignedOut();

    // A program's close() answers once the file's contents are on the local disk, in a store
    // of the domain's own that outlives the process; they are uploaded behind it. An upload
    // that fails in a way that may pass is tried again after `first`, each time twice as late
    // up to `most`, for as long as it takes. Set before mount().
    static constexpr std::chrono::milliseconds DefaultRetryFirst{2000};
    static constexpr std::chrono::milliseconds DefaultRetryMost{std::chrono::minutes(5)};
    void setUploadRetry(std::chrono::milliseconds first, std::chrono::milliseconds most);
    // How long closed contents wait before their upload starts: a file renamed or removed
    // meanwhile (a lock file renamed over its target, an editor's swap file) costs the service
    // only what is left of it then. Set before mount().
    static constexpr std::chrono::milliseconds DefaultUploadDelay{1000};
    void setUploadDelay(std::chrono::milliseconds delay);
    // How many bytes the store of waiting uploads holds at most: a close that would take it over
    // the bound waits for its own upload instead, as without a store. Nothing waiting is ever
    // evicted; what is stored leaves the store at once. Any time.
    static constexpr quint64 DefaultWaitingLimit = quint64(8) << 30;
    void setWaitingLimit(quint64 bytes);
    // How many files' contents the mount holds open at most (each file written or waiting keeps
    // its contents open): past it, a close waits for its own upload as past the bytes' bound, so
    // that a write never meets the process's limit of open files. Unset, it is what that limit,
    // as the mount raised it, leaves beside a reserve for the rest of the process (a quarter of
    // it, at least `OpenFilesReserve`): none at all where the limit is that low, every close then
    // waiting for its upload. Any time.
    static constexpr quint64 OpenFilesReserve = 512;
    void setOpenContentsLimit(quint64 files);
    // What waits for its upload: files, bytes and the names of those whose last try failed.
    struct Pending
    {
        unsigned files = 0;
        quint64 bytes = 0;
        QStringList failed;
        unsigned otherAccounts = 0; // of the files, those another account wrote: they wait for it
    };
    Pending pendingUploads() const;
    // The kernel's requests served since the mount was made, by FUSE opcode (the index), for the
    // benchmarks that weigh what a file costs.
    std::vector<quint64> requestsServed() const;

    struct State;

private:
    struct Stop;
    std::shared_ptr<State> m_state;
    std::shared_ptr<Stop> m_stop;
};

} // namespace ferrow::provider
