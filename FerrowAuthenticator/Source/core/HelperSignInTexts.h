#pragma once

#include "quorvane/DeviceAuthorizationError.h"
#include "sign-in/SignInTexts.h"

#include <QString>

namespace ferrow::authenticator {

// The sign-in window's texts in the helper's words (its own strings table).
SignInTexts helperSignInTexts();

// The text of a device refusal, as the helper words it; "unknown" (untranslated) for `unknown`
// and for the refusal of an organisation without device restriction.
QString deviceAuthorizationDescription(DeviceAuthorizationError error);

} // namespace ferrow::authenticator
