#pragma once

#include "quorvane/DeviceAuthorizationError.h"

#include <QString>

namespace ferrow {

// The text the sign-in screens show for a device refusal; "unknown" (untranslated) for
// `unknown` and `notSetQuorvane`. Also what log lines show for it.
QString localizedMessage(DeviceAuthorizationError error);

} // namespace ferrow
