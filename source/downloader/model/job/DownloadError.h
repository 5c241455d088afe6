#pragma once

#include "core/Error.h"

#include <QString>

#include <optional>

namespace ferrow {

// Failures of the download engine itself (the others come from the service, the network or the
// file system and keep their own errors).
enum class DownloadError {
    attemptedMaximumRetries, // "attempted maximum retries"
    mismatchHash,            // "download.error.mismatch_hash"
    timedOut,                // "download.error.timed_out"
    unknown,                 // "download.error.unknown"
    invalidName,             // "download.error.invalid_name": the service named the item unusably
    incompleteListing,       // "download.error.incomplete_listing": a folder listed fewer entries than it holds
};

// Domain "FerrowOSX.DownloadError", code the case's position, the description below (the
// cases whose text names an item have it empty; their errors are made with the name).
Error makeError(DownloadError error);
std::optional<DownloadError> downloadError(const Error &error);
QString localizedDescription(DownloadError error);

} // namespace ferrow
