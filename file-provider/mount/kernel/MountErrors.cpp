/*
 * Reduces a provider error to an errno by its domain and code, or by its HTTP status when it is of
 * neither known domain. The refusal test reuses that errno once the sign-in cases are taken out,
 * so a changed mapping also changes what counts as refused. The outage test ignores the errno and
 * walks the chain of underlying errors instead.
 */
#include "MountErrors.h"

#include "common/CommonError.h"
#include "common/WebConnection.h"

#include "fileprovider/FileProviderError.h"

#include <cerrno>

namespace ferrow::provider {

using fileprovider::FileProviderError;

int errnoForError(const Error &error)
{
    if (error.domain() == FileProviderError::Domain) {
        // "Try again later" to the system; the service's refusal it stands for says more.
        if (error.code() == FileProviderError::ServerUnreachable && error.hasUnderlyingError()) {
            // Without a status, 0 takes the default and the code decides below: a 409 underneath
            // gives EEXIST, a 503 ends as EIO.
            switch (common::RailsError::status(error.underlyingError()).value_or(0)) {
            case 400: return EINVAL; // a name or value the service does not take
            case 403: return EACCES;
            case 409: return EEXIST;
            case 413: return EFBIG;
            default: break;
            }
        }
        switch (error.code()) {
        case FileProviderError::NotAuthenticated: return EACCES;
        case FileProviderError::ServerUnreachable: return EIO;
        case FileProviderError::NoSuchItem: return ENOENT;
        case FileProviderError::DeletionRejected: return EPERM;
        case FileProviderError::FilenameCollision: return EEXIST;
        default: return EIO;
        }
    }
    if (error.domain() == FileProviderError::CocoaDomain) {
        switch (error.code()) {
        case FileProviderError::FileReadNoPermission: return EACCES;
        case FileProviderError::FileWriteNoPermission: return EACCES;
        case FileProviderError::FeatureUnsupported: return ENOTSUP;
        case FileProviderError::UserCancelled: return EINTR;
        default: return EIO;
        }
    }
    // Only errors of neither domain above get here, as both blocks return in every case.
    if (const auto status = common::RailsError::status(error)) {
        if (*status == 401)
            return EACCES;
        if (*status == 404)
            return ENOENT;
    }
    return EIO;
}

bool needsAuthentication(const Error &error)
{
    return (error.domain() == FileProviderError::Domain && error.code() == FileProviderError::NotAuthenticated)
        || common::RailsError::status(error) == 401;
}

bool isRefusal(const Error &error)
{
    // Must come first: a sign-in error also maps to EACCES, which the switch below takes for a
    // refusal.
    if (needsAuthentication(error))
        return false;
    switch (errnoForError(error)) {
    case EACCES:
    case EINVAL:
    case EEXIST:
    case EFBIG:
    case EPERM:
    case ENOENT:
        return true;
    default:
        return false;
    }
}

bool isOutage(const Error &error)
{
    // The provider passes the failure on behind its own "try again later".
    for (Error cause = error;; cause = cause.underlyingError()) {
        // One error that may pass is enough, at whatever depth; the walk ends at the first without
        // an underlying error.
        if (common::WebConnection::mayPassWhenRepeated(cause))
            return true;
        if (!cause.hasUnderlyingError())
            return false;
    }
}

} // namespace ferrow::provider
