#pragma once

#include "AppDelegate.h"

#include "sign-in/AuthenticateWindowHost.h"

#include <memory>

namespace ferrow::authenticator {

// The helper's sign-in window: the shared window with the helper's editing text fields and its
// one-time URL screen.
std::unique_ptr<AuthenticateWindowHost> makeProgramWindow(SignInWindowController &controller);

// The application delegate's options of the program: its window and its status item.
AppDelegate::Options standardOptions();

} // namespace ferrow::authenticator
