#pragma once

#include "core/Error.h"

#include <QString>

#include <optional>

// User-facing texts for common network errors, from the host program's "NSURLErrorDomainTable".

namespace kvt {

// True for the seven network errors that have a text of their own.
bool KVTErrorNSURLErrorDomainLocalizable(const std::optional<ferrow::Error> &error);
// The text of one of the seven network errors (none when the host program has no resource
// bundle); for every other error its localized description.
std::optional<QString> KVTErrorLocalizedDescriptionForNSURLError(const ferrow::Error &error);
// API errors carry their text already: always false.
bool KVTErrorKVTAPIErrorDomainLocalizable(const std::optional<ferrow::Error> &error);
QString KVTErrorLocalizedDescriptionForKVTAPIError(const ferrow::Error &error);

} // namespace kvt
