#pragma once

#include "vorta/request/VORTAClientAPIError.h"

#include <QString>

#include <chrono>
#include <optional>

namespace ferrow {

// Decides when the failed polls of a transport mean that it will never end, so that the
// transfer fails instead of showing its last progress for ever: at once when the gateway no
// longer knows the transport (it was restarted), and after `limit` without any answer when the
// gateway does not answer at all. Each transport (by its context's id) is given up once.
class VORTAUnansweredTransport
{
public:
    static constexpr std::chrono::seconds DefaultLimit{60};

    explicit VORTAUnansweredTransport(std::chrono::seconds limit = DefaultLimit)
        : m_limit(limit)
    {
    }

    // A failed poll of the transport of `contextID` at `now` (a clock's monotonic time, which
    // setting the date does not move); true when it is to fail now.
    bool failedPoll(const VORTAClientAPIError &error, const QString &contextID, std::chrono::steady_clock::time_point now);
    // A record came: the gateway answers for the transport.
    void answered(const QString &contextID);

private:
    std::chrono::seconds m_limit;
    QString m_watched;                    // the transport whose silence is timed
    std::optional<std::chrono::steady_clock::time_point> m_silentSince;
    QString m_givenUp;                    // the last transport failed this way
};

} // namespace ferrow
