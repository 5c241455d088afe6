#pragma once

// The fifteen permission flags of one volume as a plain value, in the order the large-file
// transfer's destination chooser expects them.
struct VolumePermissions
{
    bool canComment = false;
    bool canCopy = false;
    bool canDelete = false;
    bool canDeleteVolume = false;
    bool canDownload = false;
    bool canEditContents = false;
    bool canEditMetadata = false;
    bool canInvite = false;
    bool canMove = false;
    bool canPreview = false;
    bool canRename = false;
    bool canRenameVolume = false;
    bool canSendItemBox = false;
    bool canShare = false;
    bool canUpload = false;

    friend bool operator==(const VolumePermissions &, const VolumePermissions &) = default;
};
