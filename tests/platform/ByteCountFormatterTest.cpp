#include "core/ByteCountFormatter.h"

#include <gtest/gtest.h>

using ferrow::ByteCountFormatter;

TEST(ByteCountFormatterTest, FileSizesInDecimalUnits)
{
    struct Case
    {
        qint64 bytes;
        bool pad;
        bool actual;
        const char *expected;
    };
    const Case cases[] = {
        {0, false, false, "0 bytes"},
        {1, false, false, "1 byte"},
        {999, false, false, "999 bytes"},
        {1000, false, false, "1 KB"},
        {1499, false, false, "1 KB"},
        {1500, false, false, "2 KB"},
        {999'499, false, false, "999 KB"},
        {999'500, false, false, "1 MB"},
        {999'500, true, false, "1.0 MB"},
        {1'500'000, true, false, "1.5 MB"},
        {1'073'741'824, true, false, "1.07 GB"},
        {2'000'000'000, true, false, "2.00 GB"},
        {2'000'000'000, false, false, "2 GB"},
        {999'996'000, true, false, "1.00 GB"},
        {1'073'741'824, true, true, "1.07 GB (1,073,741,824 bytes)"},
        {1'234'567'890'123, true, false, "1.23 TB"},
        {-1500, false, false, "-2 KB"},
    };
    for (const Case &c : cases) {
        ByteCountFormatter formatter(QLocale(QLocale::English, QLocale::UnitedStates));
        formatter.setZeroPadsFractionDigits(c.pad);
        formatter.setIncludesActualByteCount(c.actual);
        EXPECT_EQ(formatter.string(c.bytes), QLatin1String(c.expected)) << c.bytes;
    }
}

TEST(ByteCountFormatterTest, ZeroIsAWordOnlyWhenAllowed)
{
    ByteCountFormatter formatter(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(formatter.string(0), QStringLiteral("0 bytes"));
    formatter.setAllowsNonnumericFormatting(true);
    EXPECT_EQ(formatter.string(0), QStringLiteral("Zero KB"));
}

// A Japanese text names bytes in Japanese; the units keep their letters.
TEST(ByteCountFormatterTest, JapaneseNamesBytesInJapanese)
{
    ByteCountFormatter formatter(QLocale(QLocale::Japanese, QLocale::Japan));
    const std::pair<qint64, QString> cases[] = {
        {0, QStringLiteral("0 バイト")},
        {1, QStringLiteral("1 バイト")},
        {512, QStringLiteral("512 バイト")},
        {157'300'000, QStringLiteral("157.3 MB")},
    };
    for (const auto &[bytes, expected] : cases)
        EXPECT_EQ(formatter.string(bytes), expected) << bytes;
    formatter.setIncludesActualByteCount(true);
    EXPECT_EQ(formatter.string(1'500'000), QStringLiteral("1.5 MB (1,500,000 バイト)"));
}

TEST(ByteCountFormatterTest, MemoryCountsIn1024ByteUnits)
{
    const std::pair<qint64, const char *> cases[] = {
        {1023, "1,023 bytes"}, {1024, "1 KB"},         {1536, "2 KB"},           {1'048'575, "1 MB"},
        {1'572'864, "1.5 MB"}, {67'108'864, "64 MB"}, {1'073'741'824, "1 GB"}, {1'610'612'736, "1.5 GB"},
        {268'435'456, "256 MB"}, {2'147'483'648, "2 GB"},
    };
    ByteCountFormatter formatter(QLocale(QLocale::English, QLocale::UnitedStates));
    formatter.setCountStyle(ByteCountFormatter::CountStyle::memory);
    for (const auto &[bytes, expected] : cases)
        EXPECT_EQ(formatter.string(bytes), QLatin1String(expected)) << bytes;
}
