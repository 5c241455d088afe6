#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

// Dates as the windows show them: fixed formats in local time, independent of the user's
// locale (the formats are read with the POSIX locale, so digits and separators never change).

// The locale the fixed formats are read with.
QLocale mcs_foramtter();

QString mcs_string_yyyyMMdd_slash(const QDateTime &date); // "2024/03/05"
QString mcs_string_yyyyMMdd_hyphen(const QDateTime &date); // "2024-03-05"
QString mcs_string_HHmm(const QDateTime &date);            // "09:07"
QString mcs_string_YYYYMD_HHmm(const QDateTime &date);     // "2024/3/5 09:07"
