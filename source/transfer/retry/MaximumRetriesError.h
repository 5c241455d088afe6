#pragma once

#include "core/Error.h"

#include <QString>

#include <optional>

namespace ferrow {

// The failure of a retry counter whose limit was passed: the error that caused the last count
// (if any) and the limit. Shared by every part of the program that counts retries (uploads,
// large-file transfers). It travels as an Error value of its own domain, so that job errors
// stay one type.
class MaximumRetriesError
{
public:
    static const QString Domain; // "FerrowOSX.MaximumRetriesError"

    MaximumRetriesError(std::optional<Error> error, qint64 limit);

    const std::optional<Error> &error() const { return m_error; }
    qint64 limit() const { return m_limit; }

    // "maximum retries exceeded (<limit>)", followed by " last error: " and the error's own
    // description when there is one.
    QString localizedDescription() const;

    Error toError() const;
    // The maximum-retries error an Error value carries; none for any other error.
    static std::optional<MaximumRetriesError> from(const Error &error);

private:
    std::optional<Error> m_error;
    qint64 m_limit = 0;
};

} // namespace ferrow
