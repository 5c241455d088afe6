#pragma once

#include "AppDelegate.h"

#include "sign-in/AuthenticateWindowHost.h"

#include <functional>
#include <memory>

namespace ferrow::authenticator {

// The helper's sign-in window: the shared window with the helper's editing text fields and its
// one-time URL screen.
std::unique_ptr<AuthenticateWindowHost> makeProgramWindow(SignInWindowController &controller);

// The application delegate's options of the program: its window and its status item, and Ctrl+Q
// in its every window. Without a status area the window holds the status menu's commands and
// closing it ends the program. `quit` ends the program (QCoreApplication::quit() when none).
AppDelegate::Options standardOptions(std::function<void()> quit = {});

} // namespace ferrow::authenticator
