#include "Date.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace ferrow::Date {

std::optional<QDateTime> fromISO8601(const QString &text)
{
    // Strict on purpose: a lenient parser would read a time without zone as local time and
    // shift every sent-at stamp by the user's offset.
    static const QRegularExpression pattern(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})\.(\d{3})([+-])(\d{2}):?(\d{2})$)"));
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    auto number = [&m](int group) { return m.captured(group).toInt(); };

    const QDate date(number(1), number(2), number(3));
    const QTime time(number(4), number(5), number(6), number(7));
    const int offsetHours = number(9);
    const int offsetMinutes = number(10);
    if (!date.isValid() || !time.isValid() || offsetHours > 23 || offsetMinutes > 59)
        return std::nullopt;
    int offset = offsetHours * 3600 + offsetMinutes * 60;
    if (m.captured(8) == QLatin1String("-"))
        offset = -offset;
    return QDateTime(date, time, QTimeZone(offset)).toUTC();
}

} // namespace ferrow::Date
