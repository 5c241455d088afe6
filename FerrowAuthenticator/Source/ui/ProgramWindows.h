#pragma once

#include "AppDelegate.h"

namespace ferrow::authenticator {

// The application delegate's options of the program: its window and its status item.
AppDelegate::Options standardOptions();

} // namespace ferrow::authenticator
