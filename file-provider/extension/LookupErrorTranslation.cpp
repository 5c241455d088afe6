#include "LookupErrorTranslation.h"

#include "common/CommonError.h"

#include "fileprovider/FileProviderError.h"

namespace ferrow::provider {

using fileprovider::FileProviderError;

LookupFailure translateLookupFailure(const Error &failure, const fileprovider::ItemIdentifier &identifier)
{
    const auto status = common::RailsError::status(failure);
    if (!status)
        return {FileProviderError::error(FileProviderError::ServerUnreachable), QStringLiteral("unknown")};
    if (*status == 401)
        return {FileProviderError::error(FileProviderError::NotAuthenticated), QStringLiteral("(notAuthenticated)")};
    if (*status == 404)
        return {FileProviderError::nonExistentItem(identifier), QStringLiteral("(noSuchItem)")};
    return {FileProviderError::error(FileProviderError::ServerUnreachable), QStringLiteral("(serverUnreachable)")};
}

Error translateChangeFailure(const Error &failure, const fileprovider::ItemIdentifier &identifier)
{
    if (failure.domain() == FileProviderError::Domain || failure.domain() == FileProviderError::CocoaDomain)
        return failure;
    return translateLookupFailure(failure, identifier).error;
}

} // namespace ferrow::provider
