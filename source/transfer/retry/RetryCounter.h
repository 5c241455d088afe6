#pragma once

#include "transfer/retry/MaximumRetriesError.h"

#include "core/Error.h"

#include <QString>

#include <functional>
#include <mutex>
#include <optional>

namespace ferrow {

// Counts the retries of one attempt of a job, refuses one beyond its limit and tells how long
// to wait before the next. A job owns one for its whole life and resets it whenever the job is
// started or continued. Thread-safe.
//
//   if (auto exhausted = retry.increment(error)) { suspend(exhausted->toError()); return; }
//   wait(retry.retryDelay());
class RetryCounter
{
public:
    // The random spread added to each delay, in whole milliseconds from 0 to 1000; tests may
    // fix it.
    using Jitter = std::function<int()>;

    explicit RetryCounter(qint64 limit, Jitter jitter = {});

    // Counts one failure; once the count passes the limit, answers the maximum-retries error
    // with `error` and the limit (the count keeps its new value).
    std::optional<MaximumRetriesError> increment(const std::optional<Error> &error);
    void reset();

    qint64 count() const;
    qint64 limit() const { return m_limit; }

    // Seconds to wait before the next retry: min(180, 1.1^count + a random 0 to 1 s). Each
    // reading draws anew.
    double retryDelay() const;
    // "<count> / <limit> retry after <seconds> seconds", for the log (its own draw).
    QString retryDescription() const;

    // Shortest decimal text that reads back as `seconds`, always with a fraction ("180.0").
    static QString secondsText(double seconds);

private:
    mutable std::mutex m_mutex;
    qint64 m_count = 0;
    qint64 m_limit;
    Jitter m_jitter;
};

} // namespace ferrow
