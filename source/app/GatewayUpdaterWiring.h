#pragma once

#include "application/AppServices.h"

namespace ferrow {

// The gateway's version check and its update window, in place of the shell's stand-ins.
void installGatewayUpdater(AppServices &services);

} // namespace ferrow
