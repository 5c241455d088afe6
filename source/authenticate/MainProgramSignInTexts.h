#pragma once

#include "sign-in/SignInTexts.h"

namespace ferrow {

// The sign-in window's texts in the main program's words (its localized strings table).
SignInTexts mainProgramSignInTexts();

} // namespace ferrow
