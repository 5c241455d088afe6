/*
 * Pins down how loosely typed JSON values turn into dictionaries, strings, numbers, dates and
 * booleans, and what is logged when the kind is wrong. A table drives the conversions, with a new
 * log capture for each row so that warnings do not add up. The remaining tests fix the warning's
 * wording and size, the instants that dates stand for, and the exactness, clamping and equality of
 * numbers.
 */
#include "model/MCSNumber.h"
#include "model/MCSValueTransformer.h"

#include "core/Log.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <limits>

using ferrow::log::ScopedLogCapture;
using ferrow::log::Warning;

namespace {

// Text that does not parse gives an empty array, and reading index 0 of that gives Undefined. A
// typo in a test literal therefore behaves like the missing value below.
QJsonValue json(const char *text)
{
    // Wrapped in an array so that scalars parse too.
    return QJsonDocument::fromJson(QByteArray("[") + text + "]").array().at(0);
}

// Qt returns this kind for a key that an object does not have. The table treats it like null: no
// value and no warning.
const QJsonValue Missing(QJsonValue::Undefined);

} // namespace

// Every coercion against every JSON kind: what passes, and how many warning lines it writes.
TEST(MCSValueTransformer, CoercionTable)
{
    enum Coercion { Dictionary, Array, String, Number, Date, Bool };
    struct Case
    {
        Coercion coercion;
        QJsonValue value;
        bool passes;
        int warnings;
    };
    // A wrong kind costs one warning, but a string that is no valid date costs none: 30 February
    // and a time without an offset fail silently, while the number 1709629620 is reported. Numbers
    // accept true. Bool goes by truth, so 0.5 passes and 0 does not, and it stays silent even for
    // an object.
    const Case cases[] = {
        {Dictionary, json("{\"a\":1}"), true, 0},
        {Dictionary, Missing, false, 0},
        {Dictionary, json("null"), false, 0},
        {Dictionary, json("[]"), false, 1},
        {Dictionary, json("\"x\""), false, 1},
        {Dictionary, json("1"), false, 1},
        {Array, json("[]"), true, 0},
        {Array, json("[1,\"a\"]"), true, 0},
        {Array, Missing, false, 0},
        {Array, json("null"), false, 0},
        {Array, json("{}"), false, 1},
        {Array, json("true"), false, 1},
        {String, json("\"text\""), true, 0},
        {String, json("\"\""), true, 0},
        {String, Missing, false, 0},
        {String, json("null"), false, 0},
        {String, json("42"), false, 1},
        {String, json("true"), false, 1},
        {String, json("{}"), false, 1},
        {Number, json("42"), true, 0},
        {Number, json("4.5"), true, 0},
        {Number, json("true"), true, 0},
        {Number, Missing, false, 0},
        {Number, json("null"), false, 0},
        {Number, json("\"1\""), false, 1},
        {Number, json("[]"), false, 1},
        {Date, json("\"2024-03-05T09:07:00Z\""), true, 0},
        {Date, json("\"2024-03-05T09:07:00.123+09:00\""), true, 0},
        {Date, json("\"5 March 2024\""), false, 0},
        {Date, json("\"2024-02-30T00:00:00Z\""), false, 0},
        {Date, json("\"2024-03-05T09:07:00\""), false, 0},
        {Date, Missing, false, 0},
        {Date, json("null"), false, 0},
        {Date, json("1709629620"), false, 1},
        {Bool, json("true"), true, 0},
        {Bool, json("2"), true, 0},
        {Bool, json("0.5"), true, 0},
        {Bool, json("false"), false, 0},
        {Bool, json("0"), false, 0},
        {Bool, json("\"true\""), false, 0},
        {Bool, json("{}"), false, 0},
        {Bool, Missing, false, 0},
        {Bool, json("null"), false, 0},
    };
    int index = 0;
    for (const Case &c : cases) {
        // Rows have no names, so the zero-based row number identifies a failing one.
        SCOPED_TRACE(index++);
        ScopedLogCapture capture;
        bool passed = false;
        switch (c.coercion) {
        case Dictionary:
            passed = MCSValueTransformer::dictionaryFromObject(c.value).has_value();
            break;
        case Array:
            passed = MCSValueTransformer::arrayFromObject(c.value).has_value();
            break;
        case String:
            passed = MCSValueTransformer::stringFromObject(c.value).has_value();
            break;
        case Number:
            passed = MCSValueTransformer::numberFromObject(c.value).has_value();
            break;
        case Date:
            passed = MCSValueTransformer::dateFromObject(c.value).has_value();
            break;
        case Bool:
            // This conversion returns a plain bool, so a false value and an unusable one look the
            // same to the caller.
            passed = MCSValueTransformer::boolFromObject(c.value);
            break;
        }
        EXPECT_EQ(passed, c.passes);
        EXPECT_EQ(capture.logger().count(Warning), c.warnings);
    }
}

TEST(MCSValueTransformer, WarningNamesTheActualAndExpectedKindAndTheValue)
{
    ScopedLogCapture capture;
    EXPECT_FALSE(MCSValueTransformer::stringFromObject(json("42")));
    ASSERT_EQ(capture.logger().messages().size(), 1u);
    EXPECT_EQ(capture.logger().messages()[0].message,
              QStringLiteral("**Warning** [MCSValueTransformer] unexpected class: number (expected class: string) | 42"));

    capture.logger().clear();
    // Dates are read from strings, so the expected kind in the warning is string. One line, not
    // two, shows that the mismatch is reported once.
    EXPECT_FALSE(MCSValueTransformer::dateFromObject(json("7")));
    ASSERT_EQ(capture.logger().messages().size(), 1u);
    EXPECT_TRUE(capture.logger().contains(QStringLiteral("(expected class: string)")));
}

TEST(MCSValueTransformer, HiddenValuesAndLongValuesStayOutOfTheLog)
{
    ScopedLogCapture capture;
    MCSValueTransformer::stringFromObject(json("123456789"), MCSValueTransformer::Disclosure::Hidden);
    EXPECT_FALSE(capture.logger().contains(QStringLiteral("123456789")));

    capture.logger().clear();
    // A string of 100000 characters is the wrong kind for a number and gets logged, but the whole
    // message must stay below 400 characters, so the value has to be cut.
    MCSValueTransformer::numberFromObject(QJsonValue(QString(100000, QLatin1Char('x'))));
    ASSERT_EQ(capture.logger().messages().size(), 1u);
    EXPECT_LT(capture.logger().messages()[0].message.size(), 400);
}

TEST(MCSValueTransformer, DatesNameTheirPointInTime)
{
    const auto utc = MCSValueTransformer::dateFromObject(json("\"2024-03-05T09:07:00Z\""));
    const auto tokyo = MCSValueTransformer::dateFromObject(json("\"2024-03-05T18:07:00+09:00\""));
    const auto fraction = MCSValueTransformer::dateFromObject(json("\"2024-03-05T09:07:00.250Z\""));
    ASSERT_TRUE(utc && tokyo && fraction);
    // 18:07 at nine hours ahead of UTC is 09:07 UTC; the comparison is by instant and not by wall
    // clock.
    EXPECT_EQ(*utc, *tokyo);
    EXPECT_EQ(utc->toMSecsSinceEpoch(), QDateTime(QDate(2024, 3, 5), QTime(9, 7), Qt::UTC).toMSecsSinceEpoch());
    EXPECT_EQ(fraction->toMSecsSinceEpoch() - utc->toMSecsSinceEpoch(), 250);
}

TEST(MCSNumber, KeepsIntegersExactAndSaturatesHugeValues)
{
    // This is 2 to the power of 53 plus 1, the first positive integer a double cannot hold. A
    // detour through double would give 9007199254740992.
    const auto big = MCSNumber::fromJson(json("9007199254740993"));
    ASSERT_TRUE(big);
    EXPECT_TRUE(big->isInteger());
    EXPECT_EQ(big->toLongLong(), 9007199254740993LL);

    const auto huge = MCSNumber::fromJson(json("1e300"));
    ASSERT_TRUE(huge);
    // Converting an out-of-range double with a plain cast is undefined in C++, so the result has
    // to be clamped to the limits of the target type.
    EXPECT_EQ(huge->toLongLong(), std::numeric_limits<qint64>::max());
    EXPECT_EQ(huge->toInt(), std::numeric_limits<int>::max());
    EXPECT_EQ(MCSNumber::fromJson(json("-1e300"))->toLongLong(), std::numeric_limits<qint64>::min());

    EXPECT_EQ(*MCSNumber::fromJson(json("true")), MCSNumber(qint64(1)));
    EXPECT_EQ(*MCSNumber::fromJson(json("42")), *MCSNumber::fromJson(json("42.0")));
    EXPECT_FALSE(*MCSNumber::fromJson(json("42")) == *MCSNumber::fromJson(json("42.5")));
    // Both sides give the same toLongLong() because the left one is clamped, yet they are not
    // equal. Equality must compare the stored values, just as 42 and 42.5 differ although
    // truncation would make them match.
    EXPECT_FALSE(*MCSNumber::fromJson(json("1e300")) == MCSNumber(std::numeric_limits<qint64>::max()));
}
