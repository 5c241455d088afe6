#include "Date.h"

#include "model/MCSValueTransformer.h"

#include <QRegularExpression>

namespace ferrow::Date {

std::optional<QDateTime> fromISO8601(const QString &text)
{
    // Strict on purpose: milliseconds and a numeric offset are required, since a lenient reading
    // would take a time without zone as local time and shift every sent-at stamp by the user's
    // offset. The reading itself is the model's.
    static const QRegularExpression strictShape(QStringLiteral(
        R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}[+-]\d{2}:?\d{2}$)"));
    if (!strictShape.match(text).hasMatch())
        return std::nullopt;
    return MCSValueTransformer::dateFromISO8601String(text);
}

} // namespace ferrow::Date
