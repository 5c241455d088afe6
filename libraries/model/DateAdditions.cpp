/*
 * Renders dates as text by converting them to local time and applying a fixed pattern under the C
 * locale.
 */
#include "model/DateAdditions.h"

namespace {

QString format(const QDateTime &date, const QString &pattern)
{
    // The conversion can change the day: 23:30 UTC shows as 08:30 of the next day at UTC+9.
    return mcs_foramtter().toString(date.toLocalTime(), pattern);
}

} // namespace

QLocale mcs_foramtter()
{
    return QLocale::c();
}

QString mcs_string_yyyyMMdd_slash(const QDateTime &date)
{
    return format(date, QStringLiteral("yyyy/MM/dd"));
}

QString mcs_string_yyyyMMdd_hyphen(const QDateTime &date)
{
    return format(date, QStringLiteral("yyyy-MM-dd"));
}

QString mcs_string_HHmm(const QDateTime &date)
{
    return format(date, QStringLiteral("HH:mm"));
}

QString mcs_string_YYYYMD_HHmm(const QDateTime &date)
{
    return format(date, QStringLiteral("yyyy/M/d HH:mm"));
}
