#pragma once

#include "fileprovider/DomainHost.h"

#include "core/Clock.h"

#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace ferrow::provider {

class AuthenticationPrompt;
class DesktopThumbnails;

// One domain's items as a folder tree through the kernel's FUSE (libfuse3's low-level
// interface): lookups and attributes come from the items the provider hands the system, folder
// listings from its enumerations. Inode numbers are ours, one per item identifier (1 is the
// root); names are learnt from listings. Each request is answered from the provider's threads
// once its answer comes, so a slow listing holds up no other request.
//
// Changes go to the extension as the system's would: a file written through the mount is
// uploaded when it is flushed (each close()), as a creation or as new contents, and close()
// answers a failed upload; mkdir creates a folder, rename moves and renames, unlink and rmdir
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

    explicit FuseMount(std::shared_ptr<fileprovider::DomainHost> host,
                       std::shared_ptr<AuthenticationPrompt> prompt = nullptr);
    ~FuseMount();
    FuseMount(const FuseMount &) = delete;
    FuseMount &operator=(const FuseMount &) = delete;

    // How often the domain's changes are asked for; the kernel keeps names and attributes as
    // long, since every change found invalidates its entries and attributes. Set before mount().
    static constexpr std::chrono::seconds DefaultPollInterval{30};
    void setPollInterval(std::chrono::milliseconds interval, std::shared_ptr<Clock> clock = nullptr);

    // Mounts at an existing empty folder and serves requests on a thread of its own; false with
    // the reason when the kernel refuses.
    bool mount(const QString &folder, QString *reason = nullptr);
    // Unmounts (fusermount3 -u) and ends the thread. Only a mount this object made is unmounted.
    void unmount();
    bool isMounted() const;
    // Where the next poll reads the changes from; none until the first answer.
    std::optional<fileprovider::SyncAnchor> anchor() const;
    // The desktop's thumbnail cache, filled for every folder listed (none: not filled).
    void setDesktopThumbnails(std::shared_ptr<DesktopThumbnails> thumbnails);

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace ferrow::provider
