#include "mount/FuseMountState.h"

namespace ferrow::provider::mount {

void onOpen(fuse_req_t req, fuse_ino_t, fuse_file_info *)
{
    fuse_reply_err(req, ENOTSUP);
}

} // namespace ferrow::provider::mount
