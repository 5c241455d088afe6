/*
 * Checks that the date formatters write fixed Latin-digit patterns whatever the default locale,
 * and that they show UTC dates in local time.
 */
#include "model/DateAdditions.h"

#include <gtest/gtest.h>

#include <QLocale>


TEST(DateAdditions, FixedFormatsIgnoreTheUserLocale)
{
    // Holds the current default locale so it can be put back; the default is global to the
    // process.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt)); // native digits differ
    const QDateTime date(QDate(2024, 3, 5), QTime(9, 7), Qt::LocalTime);
    EXPECT_EQ(mcs_string_yyyyMMdd_slash(date), QStringLiteral("2024/03/05"));
    EXPECT_EQ(mcs_string_yyyyMMdd_hyphen(date), QStringLiteral("2024-03-05"));
    EXPECT_EQ(mcs_string_HHmm(date), QStringLiteral("09:07"));
    EXPECT_EQ(mcs_string_YYYYMD_HHmm(date), QStringLiteral("2024/3/5 09:07"));
    QLocale::setDefault(saved);
}

TEST(DateAdditions, UtcDatesShowInLocalTime)
{
    // Going from local time to UTC and back cancels the machine's zone, so the expected text holds
    // anywhere.
    const QDateTime local(QDate(2024, 3, 5), QTime(9, 7), Qt::LocalTime);
    EXPECT_EQ(mcs_string_YYYYMD_HHmm(local.toUTC()), QStringLiteral("2024/3/5 09:07"));
}
