#pragma once

#include "fileprovider/DomainHost.h"

#include <QString>

#include <memory>

namespace ferrow::provider {

// One domain's items as a read-only folder tree through the kernel's FUSE (libfuse3's low-level
// interface): lookups and attributes come from the items the provider hands the system, folder
// listings from its enumerations. Inode numbers are ours, one per item identifier (1 is the
// root); names are learnt from listings. Each request is answered from the provider's threads
// once its answer comes, so a slow listing holds up no other request.
//
// Contents cannot be opened yet: opening a file answers ENOTSUP, and every change EROFS.
class FuseMount
{
public:
    // Whether this machine can mount: /dev/fuse opens read-write and fusermount3 exists. The
    // reason when not.
    static bool isAvailable(QString *reason = nullptr);

    explicit FuseMount(std::shared_ptr<fileprovider::DomainHost> host);
    ~FuseMount();
    FuseMount(const FuseMount &) = delete;
    FuseMount &operator=(const FuseMount &) = delete;

    // Mounts at an existing empty folder and serves requests on a thread of its own; false with
    // the reason when the kernel refuses.
    bool mount(const QString &folder, QString *reason = nullptr);
    // Unmounts (fusermount3 -u) and ends the thread. Only a mount this object made is unmounted.
    void unmount();
    bool isMounted() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace ferrow::provider
