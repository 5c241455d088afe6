#include "LookupErrorTranslation.h"

#include "common/CommonError.h"

#include "fileprovider/FileProviderError.h"

#include <QVariant>

namespace ferrow::provider {

using fileprovider::FileProviderError;

LookupFailure translateLookupFailure(const Error &failure, const fileprovider::ItemIdentifier &identifier)
{
    // The system only needs to know to try again; what really happened goes along with it, so
    // that a person reading the error learns it.
    const Error unreachable = FileProviderError::error(FileProviderError::ServerUnreachable)
                                  .withUserInfo(Error::UnderlyingErrorKey, QVariant::fromValue(failure));
    const auto status = common::RailsError::status(failure);
    if (!status)
        return {unreachable, QStringLiteral("unknown")};
    if (*status == 401)
        return {FileProviderError::error(FileProviderError::NotAuthenticated), QStringLiteral("(notAuthenticated)")};
    if (*status == 404)
        return {FileProviderError::nonExistentItem(identifier), QStringLiteral("(noSuchItem)")};
    return {unreachable, QStringLiteral("(serverUnreachable)")};
}

Error translateChangeFailure(const Error &failure, const fileprovider::ItemIdentifier &identifier)
{
    if (failure.domain() == FileProviderError::Domain || failure.domain() == FileProviderError::CocoaDomain)
        return failure;
    return translateLookupFailure(failure, identifier).error;
}

} // namespace ferrow::provider
