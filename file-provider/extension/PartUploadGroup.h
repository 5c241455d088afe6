#pragma once

#include "common/ByteRange.h"

#include "fileprovider/Result.h"

#include <QStringList>

#include <functional>
#include <vector>

namespace ferrow::provider {

// Runs the parts of one upload, at most `MaximumInFlight` at a time: the next part starts as
// soon as any running one ends, not when a whole batch has. Each part runs as a task of its own
// on the request pool and answers its ETag.
//
// The first failure stops the group: no further part starts, the running ones are cancelled and
// waited for (their answers are dropped), then that failure is answered. Cancelling the task
// that runs the group cancels the running parts the same way. Blocks the calling task.
class PartUploadGroup
{
public:
    PartUploadGroup() = delete;

    static constexpr int MaximumInFlight = 3;

    // Sends part `partNumber` (1-based) covering `range`; runs in a task of its own, whose
    // cancellation must end the transfer.
    using SendPart = std::function<fileprovider::Result<QString>(quint32 partNumber, const common::ByteRange &range)>;

    // The ETags in ascending part order, whatever order the parts finished in.
    static fileprovider::Result<QStringList> run(const std::vector<common::ByteRange> &plan, const SendPart &sendPart);
};

} // namespace ferrow::provider
