#pragma once

#include "core/Error.h"
#include "core/Result.h"

namespace ferrow::fileprovider {

// A value or the error that took its place; what a throwing call of the extension's design
// returns here.
template <class T>
using Result = ferrow::Result<T, Error>;

} // namespace ferrow::fileprovider
