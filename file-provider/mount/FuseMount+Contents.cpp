#include "mount/FuseMountState.h"

#include <fcntl.h>

namespace ferrow::provider::mount {

void onOpen(fuse_req_t req, fuse_ino_t ino, fuse_file_info *info)
{
    if ((info->flags & O_ACCMODE) != O_RDONLY) {
        onOpenForWriting(req, ino, info);
        return;
    }
    fuse_reply_err(req, ENOTSUP);
}

} // namespace ferrow::provider::mount
