#pragma once

#include <QtGlobal>

namespace kvt {

// What a failed request of an upload calls for, and how long to wait before asking again: the
// rule of the upload engine (its jobs' retries), shared with the file provider's part uploads,
// which bound the count more tightly since a copy waits for them.
class TransferRetry
{
public:
    TransferRetry() = delete;

    enum class Failure {
        transient, // no answer, a 5xx, 408 or 429: the same request may well go through later
        forgotten, // 404: the service no longer knows the upload (its key), as after a restart
        refused,   // any other 4xx: asking again would only be refused again
    };
    // By the status the request was answered with; 0 when no answer came.
    static Failure failureOf(int status);

    // Seconds to wait before retry `count` (1 for the first): min(180, 1.1^count + the spread),
    // the spread a random 0 to 1 s given in whole milliseconds (0...1000).
    static double delaySeconds(qint64 count, int spreadMilliseconds);
};

} // namespace kvt
