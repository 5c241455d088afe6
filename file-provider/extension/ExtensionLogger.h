#pragma once

#include "common/Bundle.h"

namespace ferrow::provider {

// The log category of the extension's free functions and helpers without a logger of their own.
const common::Logger &logger();

} // namespace ferrow::provider
