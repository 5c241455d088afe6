#pragma once

#include "core/Error.h"

#include <QString>

#include <optional>

namespace ferrow {

// What a retry counter fails with once its limit is passed: the error behind the last count,
// if any, and the limit. The uploads and the large-file transfer share it; it travels as an
// Error of its own domain so that a job's failures stay one type.
class MaximumRetriesError
{
public:
    static const QString Domain; // "FerrowOSX.MaximumRetriesError"

    MaximumRetriesError(std::optional<Error> error, qint64 limit);

    const std::optional<Error> &error() const { return m_error; }
    qint64 limit() const { return m_limit; }

    // "maximum retries exceeded (<limit>)", and " last error: " with the last error's own
    // description when there is one.
    QString localizedDescription() const;

    Error toError() const;
    // The maximum-retries error an Error carries; none for any other error.
    static std::optional<MaximumRetriesError> from(const Error &error);

private:
    std::optional<Error> m_error;
    qint64 m_limit = 0;
};

} // namespace ferrow
