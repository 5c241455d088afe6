#pragma once

#include "quorvane/DeviceAuthorizationError.h"

namespace ferrow {

// What one check of the approval wait found out. Each program asks the service its own way (the
// current enterprise, the one-time URL) and words the answer so.
struct DeviceApprovalAnswer
{
    enum class Kind {
        // The device is permitted: the sign-in goes on.
        approved,
        // Not yet, or no answer that says otherwise (no connection, a server error): wait on.
        waiting,
        // A device refusal: `error` says which.
        refused,
        // The service no longer takes the sign-in itself.
        signedOut,
    };

    Kind kind = Kind::waiting;
    DeviceAuthorizationError error = DeviceAuthorizationError::unknown;
};

} // namespace ferrow
