#pragma once

#include "vorta/request/VORTAHTTPSession.h"

#include <chrono>
#include <optional>

namespace ferrow {

// The gateway client's retry rule: a DELETE, or a POST whose body is the command "suspend",
// answered 400 is repeated after 1, 2, 4 … 64 s, so at most eight attempts in all. Nothing else
// is repeated.
struct VORTAClientRequestRetrier
{
    // The record read from a POST body to decide.
    struct VORTAInternalCommand
    {
        QString command;
    };

    static constexpr int maximumRetries = 7;

    // The delay before the next attempt, or none.
    static std::optional<std::chrono::milliseconds> retryDelay(const VORTAHTTPRequest &request,
                                                               const VORTAHTTPResponse &response, int retryCount);
};

} // namespace ferrow
