#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace ferrow::Date {

// The service's time stamps: "yyyy-MM-dd'T'HH:mm:ss.SSS" followed by a numeric zone offset
// ("+0900" or "+09:00"). Milliseconds and the offset are required; anything else is none.
// The result is in UTC.
std::optional<QDateTime> fromISO8601(const QString &text);

} // namespace ferrow::Date
