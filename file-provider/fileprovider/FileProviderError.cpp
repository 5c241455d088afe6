#include "FileProviderError.h"

namespace ferrow::fileprovider {

const QString FileProviderError::Domain = QStringLiteral("NSFileProviderErrorDomain");
const QString FileProviderError::CocoaDomain = QStringLiteral("NSCocoaErrorDomain");
const QString FileProviderError::ItemIdentifierKey = QStringLiteral("NSFileProviderErrorItemIdentifier");

namespace {

QString describeProvider(int code)
{
    switch (code) {
    case FileProviderError::NotAuthenticated:
        return QStringLiteral("The service needs you to sign in again.");
    case FileProviderError::FilenameCollision:
        return QStringLiteral("An item with the same name already exists.");
    case FileProviderError::SyncAnchorExpired:
        return QStringLiteral("The list of changes is out of date.");
    case FileProviderError::InsufficientQuota:
        return QStringLiteral("There is not enough space on the service.");
    case FileProviderError::ServerUnreachable:
        return QStringLiteral("The service cannot be reached.");
    case FileProviderError::NoSuchItem:
        return QStringLiteral("The item does not exist.");
    case FileProviderError::DeletionRejected:
        return QStringLiteral("The item may not be deleted.");
    case FileProviderError::DirectoryNotEmpty:
        return QStringLiteral("The folder is not empty.");
    default:
        return {};
    }
}

QString describeCocoa(int code)
{
    switch (code) {
    case FileProviderError::FileReadUnknown:
        return QStringLiteral("The file couldn\u2019t be read.");
    case FileProviderError::FileReadNoPermission:
        return QStringLiteral("You don\u2019t have permission to read the file.");
    case FileProviderError::FileReadNoSuchFile:
        return QStringLiteral("The file doesn\u2019t exist.");
    case FileProviderError::FileWriteNoPermission:
        return QStringLiteral("You don\u2019t have permission to save the file there.");
    case FileProviderError::UserCancelled:
        return QStringLiteral("The operation was cancelled.");
    case FileProviderError::FeatureUnsupported:
        return QStringLiteral("The operation is not supported.");
    default:
        return {};
    }
}

} // namespace

Error FileProviderError::error(Code code)
{
    return Error(Domain, code);
}

Error FileProviderError::nonExistentItem(const ItemIdentifier &identifier)
{
    return error(NoSuchItem).withUserInfo(ItemIdentifierKey, identifier.rawValue());
}

Error FileProviderError::rejectedDeletion(const ItemIdentifier &identifier)
{
    return error(DeletionRejected).withUserInfo(ItemIdentifierKey, identifier.rawValue());
}

Error FileProviderError::cocoa(CocoaCode code)
{
    return Error(CocoaDomain, code);
}

QString FileProviderError::describe(const Error &error)
{
    QString text;
    if (error.domain() == Domain)
        text = describeProvider(int(error.code()));
    else if (error.domain() == CocoaDomain)
        text = describeCocoa(int(error.code()));
    return text.isEmpty() ? error.localizedDescription() : text;
}

bool FileProviderError::isCancellation(const Error &error)
{
    return error.domain() == CocoaDomain && error.code() == UserCancelled;
}

std::optional<ItemIdentifier> FileProviderError::itemIdentifier(const Error &error)
{
    if (!error.userInfo().contains(ItemIdentifierKey))
        return std::nullopt;
    return ItemIdentifier(error.userInfo().value(ItemIdentifierKey).toString());
}

} // namespace ferrow::fileprovider
