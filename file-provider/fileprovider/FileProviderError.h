#pragma once

#include "fileprovider/ItemIdentifier.h"

#include "core/Error.h"

#include <optional>

namespace ferrow::fileprovider {

// The errors the system understands from an extension: its own domain, and the general
// ("Cocoa") file errors it shares with every program.
class FileProviderError
{
public:
    FileProviderError() = delete;

    static const QString Domain;      // "NSFileProviderErrorDomain"
    static const QString CocoaDomain; // "NSCocoaErrorDomain"
    // The identifier (text) of the item a non-existent-item or rejected-deletion error names.
    static const QString ItemIdentifierKey;

    enum Code : int {
        NotAuthenticated = -1000,
        FilenameCollision = -1001,
        SyncAnchorExpired = -1002,
        PageExpired = -1002,
        InsufficientQuota = -1003,
        ServerUnreachable = -1004,
        NoSuchItem = -1005,
        DeletionRejected = -1006,
        DirectoryNotEmpty = -1007,
    };

    enum CocoaCode : int {
        FileReadUnknown = 256,
        FileReadNoPermission = 257,
        FileReadNoSuchFile = 260,
        FileWriteNoPermission = 513,
        UserCancelled = 3072,
        FeatureUnsupported = 3328,
    };

    // The errors carry no user info of their own (the system words them); describe() gives the
    // text a person reads.
    // An error of the provider domain with no further details.
    static Error error(Code code);
    // The system's answer for an item that does not exist (any more).
    static Error nonExistentItem(const ItemIdentifier &identifier);
    // The system's answer for an item whose deletion the extension refuses.
    static Error rejectedDeletion(const ItemIdentifier &identifier);
    static Error cocoa(CocoaCode code);

    static QString describe(const Error &error);
    static bool isCancellation(const Error &error);
    // The item a non-existent-item or rejected-deletion error names.
    static std::optional<ItemIdentifier> itemIdentifier(const Error &error);
};

} // namespace ferrow::fileprovider
