#include "mount/FuseMountState.h"

// The mount is read-only so far: every change is refused.

namespace ferrow::provider::mount {

void onOpenForWriting(fuse_req_t req, fuse_ino_t, fuse_file_info *)
{
    fuse_reply_err(req, EROFS);
}

void onCreate(fuse_req_t req, fuse_ino_t, const char *, mode_t, fuse_file_info *)
{
    fuse_reply_err(req, EROFS);
}

void onMkdir(fuse_req_t req, fuse_ino_t, const char *, mode_t)
{
    fuse_reply_err(req, EROFS);
}

void onRename(fuse_req_t req, fuse_ino_t, const char *, fuse_ino_t, const char *, unsigned int)
{
    fuse_reply_err(req, EROFS);
}

void onUnlink(fuse_req_t req, fuse_ino_t, const char *)
{
    fuse_reply_err(req, EROFS);
}

void onRmdir(fuse_req_t req, fuse_ino_t, const char *)
{
    fuse_reply_err(req, EROFS);
}

void onSetattr(fuse_req_t req, fuse_ino_t, struct stat *, int, fuse_file_info *)
{
    fuse_reply_err(req, EROFS);
}

void onSymlink(fuse_req_t req, const char *, fuse_ino_t, const char *)
{
    fuse_reply_err(req, EPERM);
}

} // namespace ferrow::provider::mount
