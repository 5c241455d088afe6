#pragma once

#include "core/Error.h"

namespace ferrow::provider {

// The errno a file-system request answers for an error of the provider: not authenticated and
// no read permission EACCES, server unreachable EIO, no such item ENOENT, rejected deletion
// EPERM, unsupported ENOTSUP, cancelled EINTR, name clash EEXIST; a service error the provider
// passed on untranslated by its status (401 EACCES, 404 ENOENT); anything else EIO.
int errnoForError(const Error &error);
// Whether the error asks the user to sign in (not authenticated, or the service's 401), which
// the mount answers with the authentication screen beside EACCES.
bool needsAuthentication(const Error &error);
// Whether the service refused a change for good (a permission, a name or a size it does not
// take, a folder that is gone), so that sending it again changes nothing; a signed-out
// service, a cancellation and anything that may pass are not.
bool isRefusal(const Error &error);
// Whether the error says the service could not be reached: no answer came, or one that may pass
// (a 5xx, 408 or 429), after every try. The mount then works from what it knows until a request
// is answered again.
bool isOutage(const Error &error);

} // namespace ferrow::provider
