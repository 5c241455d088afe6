/*
 * Follows a property edit through the model: a property type validates the text typed in, a
 * builder turns old and new value into a request, and stored values are compared with such
 * requests to tell whether anything would change. Further tests cover the number reading behind
 * validation, the comparison of tags, dates under different user locales, and the status of
 * converted streaming content. Requests are built both by the builder and directly from parameter
 * lists, and the comparisons depend on the parameter names being the same in both.
 */
#include "ModelTestSupport.h"

#include "model/MCSItem.h"
#include "model/MCSItemPropertyType.h"
#include "model/MCSItemPropertyValue.h"
#include "model/MCSLocalizedString.h"
#include "model/MCSPropertyValueRequestParameter.h"
#include "model/MCSStreamingContentConvertStatus.h"

#include <QLocale>

#include <gtest/gtest.h>

using modeltest::json;
using Request = MCSPropertyValueRequestParameter;

namespace {

// The id 5 and the name "Client" turn up again in the expected requests and alert texts below, so
// changing them here breaks those cases.
MCSItemPropertyType propertyType(const char *type)
{
    return MCSItemPropertyType(QJsonObject{{QStringLiteral("id"), 5}, {QStringLiteral("volume_id"), 101},
                                           {QStringLiteral("type"), QLatin1StringView(type)},
                                           {QStringLiteral("name"), QStringLiteral("Client")}});
}

} // namespace

TEST(MCSItemPropertyType, TypeIDs)
{
    // Type names match exactly, case included: "String" is unknown just like "float".
    const std::pair<const char *, MCSItemPropertyTypeID> cases[] = {
        {"string", MCSItemPropertyTypeID::string}, {"integer", MCSItemPropertyTypeID::integer},
        {"date", MCSItemPropertyTypeID::date},     {"text", MCSItemPropertyTypeID::text},
        {"String", MCSItemPropertyTypeID::unknown}, {"float", MCSItemPropertyTypeID::unknown},
    };
    for (const auto &[type, id] : cases)
        EXPECT_EQ(propertyType(type).typeID(), id) << type;
    // A record built from nothing also has the unknown type, and its number is pinned to 255.
    EXPECT_EQ(static_cast<int>(MCSItemPropertyType().typeID()), 255);
}

TEST(MCSItemPropertyType, ValidationLimits)
{
    // U+1F600, four bytes in UTF-8 and two QChar units in a QString, so a check that looks at
    // single units could split it.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    const QString invalidLength = QStringLiteral("metadata.alert.property.invalid-length");
    const QString invalidDigits = QStringLiteral("metadata.alert.property.invalid-length-digit");
    const QString invalidChar = QStringLiteral("metadata.alert.property.invalid-char");
    struct Case
    {
        const char *type;
        std::optional<QString> value;
        bool valid;
        // An empty key expects no reason to be given, which can go together with an invalid
        // result, as the "float" row shows.
        QString reasonKey; // empty: no reason
        // Second argument of the alert text: the limit when the length is wrong, the offending
        // characters when those are wrong.
        QString limitOrChars;
    };
    // The limits are inclusive: 50 characters for a string, 500 for a text, 9 digits for an
    // integer with the sign not counted, so -999999999 passes and -1000000000 does not. Offending
    // characters are listed in order and joined by commas, repeats included. A missing value is
    // valid for the three types tried with it, "abc" passes as an integer, and a date is not
    // checked at all. An unknown type is invalid without a reason.
    const Case cases[] = {
        {"string", QString(50, QLatin1Char('a')), true, {}, {}},
        {"string", QString(51, QLatin1Char('a')), false, invalidLength, QStringLiteral("50")},
        {"string", std::nullopt, true, {}, {}},
        {"string", QStringLiteral("ok ") + emoji, false, invalidChar, emoji},
        {"text", QString(500, QLatin1Char('a')), true, {}, {}},
        {"text", QString(501, QLatin1Char('a')), false, invalidLength, QStringLiteral("500")},
        {"text", emoji + QStringLiteral("x") + emoji, false, invalidChar, emoji + QStringLiteral(",") + emoji},
        {"integer", QStringLiteral("999999999"), true, {}, {}},
        {"integer", QStringLiteral("-999999999"), true, {}, {}},
        {"integer", QStringLiteral("1000000000"), false, invalidDigits, QStringLiteral("9")},
        {"integer", QStringLiteral("-1000000000"), false, invalidDigits, QStringLiteral("9")},
        {"integer", QStringLiteral("12abc"), true, {}, {}},
        {"integer", QStringLiteral("abc"), true, {}, {}},
        {"integer", QStringLiteral("  +42"), true, {}, {}},
        {"integer", QStringLiteral("12345678901"), false, invalidDigits, QStringLiteral("9")},
        {"integer", QStringLiteral("99999999999999999999999999"), false, invalidDigits, QStringLiteral("9")},
        {"integer", std::nullopt, true, {}, {}},
        {"date", QStringLiteral("not a date at all"), true, {}, {}},
        {"float", QStringLiteral("1"), false, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2").arg(QLatin1StringView(c.type), c.value.value_or(QStringLiteral("(none)"))).toStdString());
        const auto result = propertyType(c.type).validateWithValue(c.value);
        EXPECT_EQ(result.isValid(), c.valid);
        if (c.reasonKey.isEmpty()) {
            EXPECT_FALSE(result.localizedFailureReason());
        } else {
            // The property's name comes first and the limit or characters second; swapping them
            // would change the text shown to the user.
            EXPECT_EQ(result.localizedFailureReason(),
                      MCSLocalizedString::localizedFormat(c.reasonKey, {QStringLiteral("Client"), c.limitOrChars}));
        }
    }
}

TEST(MCSItemPropertyType, IntegerTextsReadLikeTheEditors)
{
    // Leading blanks and tabs are skipped, a sign is taken, and reading stops at the first
    // character that is no digit, so " \t-0042xyz" gives -42.
    EXPECT_EQ(longLongValueOfText(QStringLiteral(" \t-0042xyz")), -42);
    // Too large a number stops at the end of the range instead of wrapping round, in both
    // directions. The lowest value, written out exactly, is still read correctly.
    EXPECT_EQ(longLongValueOfText(QStringLiteral("99999999999999999999")), std::numeric_limits<qint64>::max());
    EXPECT_EQ(longLongValueOfText(QStringLiteral("-99999999999999999999")), std::numeric_limits<qint64>::min());
    EXPECT_EQ(longLongValueOfText(QStringLiteral("-9223372036854775808")), std::numeric_limits<qint64>::min());
    // The 32-bit variant has its own limit: 3000000000 fits into 64 bits but is cut to 2147483647.
    EXPECT_EQ(integerValueOfText(QStringLiteral("3000000000")), std::numeric_limits<qint32>::max());
    // After the first sign a digit must follow; a second sign ends the reading with nothing read,
    // which counts as 0.
    EXPECT_EQ(integerValueOfText(QStringLiteral("--1")), 0);
}

TEST(MCSPropertyValueRequestParameter, RequestBuilders)
{
    const MCSItemPropertyValue current(json(R"({"id": 50, "property_id": 5, "string_value": "ACME"})"));
    const MCSItemPropertyType type = propertyType("string");
    struct Case
    {
        const char *name;
        std::optional<MCSItemPropertyValue> current;
        std::optional<QString> newValue;
        std::optional<Request> request;
    };
    // A change or a removal names the stored value by its own id, 50, while a creation has no such
    // id and names the property through "property_id", 5. An empty text and none both mean
    // removal. The builder does not compare old and new, so typing "ACME" over "ACME" still gives
    // a Put. With nothing stored and nothing entered there is no request.
    const Case cases[] = {
        {"change", current, QStringLiteral("Initech"),
         Request::typePutWithParameters({{"string_value", "Initech"}, {"id", 50}, {"name", "Client"}})},
        {"change to the same text", current, QStringLiteral("ACME"),
         Request::typePutWithParameters({{"string_value", "ACME"}, {"id", 50}, {"name", "Client"}})},
        {"clear", current, QString(), Request::typeDeleteWithParameters({{"id", 50}, {"name", "Client"}})},
        {"clear with none", current, std::nullopt, Request::typeDeleteWithParameters({{"id", 50}, {"name", "Client"}})},
        {"create", std::nullopt, QStringLiteral("ACME"),
         Request::typePostWithParameters({{"string_value", "ACME"}, {"property_id", 5}, {"name", "Client"}})},
        {"nothing", std::nullopt, QString(), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Request::requestParameterWithType(type, c.current, c.newValue), c.request);
    }
    // The parameter's name follows the property's type, here "date_value", and the day is passed
    // on with its slashes as typed.
    const auto post = Request::requestParameterWithType(propertyType("date"), std::nullopt, QStringLiteral("2024/03/05"));
    EXPECT_EQ(post->type(), Request::Type::Post);
    EXPECT_EQ(post->parameters().value(QStringLiteral("date_value")), QStringLiteral("2024/03/05"));
    // Pins the number behind the enum, so inserting a member before Delete fails the test.
    EXPECT_EQ(static_cast<int>(Request::Type::Delete), 2);

    // A property or value the service could not act on gives no request.
    EXPECT_FALSE(Request::requestParameterWithType(MCSItemPropertyType(json(R"({"id": 5, "name": "x"})")), std::nullopt,
                                                   QStringLiteral("v")));
    // A stored value without an id cannot be addressed by a change, so none is built.
    EXPECT_FALSE(Request::requestParameterWithType(type, MCSItemPropertyValue(json(R"({"string_value": "x"})")),
                                                   QStringLiteral("v")));
}

TEST(MCSItemPropertyValue, ComparisonWithARequest)
{
    struct Case
    {
        const char *stored;
        Request request;
        bool equal;
    };
    // Integers are compared as numbers, so "042" equals a stored 42. Texts must match exactly, and
    // a request for a text that is not stored yet counts as a change.
    const Case cases[] = {
        {R"({"id": 1, "integer_value": 42})", Request::typePutWithParameters({{"integer_value", "042"}, {"id", 1}}), true},
        {R"({"id": 1, "integer_value": 42})", Request::typePutWithParameters({{"integer_value", "43"}, {"id", 1}}), false},
        // A removal is never "no change", not even of a 0, which an absent value would read as.
        {R"({"id": 1, "integer_value": 0})", Request::typeDeleteWithParameters({{"id", 1}}), false},
        {R"({"id": 1, "string_value": "a"})", Request::typePutWithParameters({{"string_value", "a"}, {"id", 1}}), true},
        {R"({"id": 1, "string_value": "a"})", Request::typeDeleteWithParameters({{"id", 1}, {"name", "Client"}}), false},
        {R"({"id": 1, "date_value": "2024-03-05"})", Request::typePutWithParameters({{"date_value", "2024-03-05"}}), true},
        // The editors send the day as "yyyy/MM/dd": the same day is no change, another day is.
        {R"({"id": 1, "date_value": "2024-03-05"})", Request::typePutWithParameters({{"date_value", "2024/03/05"}}), true},
        {R"({"id": 1, "date_value": "2024-03-05"})", Request::typePutWithParameters({{"date_value", "2024/03/06"}}), false},
        {R"({"id": 1, "date_value": "2024-03-05"})", Request::typeDeleteWithParameters({{"id", 1}}), false},
        {R"({"id": 1, "text_value": "long"})", Request::typePutWithParameters({{"text_value", "long"}}), true},
        {R"({"id": 1})", Request::typePutWithParameters({{"text_value", "x"}}), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MCSItemPropertyValue(json(c.stored)).isEqualToPropertyValueRequestParameter(c.request), c.equal) << c.stored;
}

TEST(MCSItem, PropertyAndTagComparisons)
{
    const MCSItem item(json(R"({"tags": [{"word": "red"}, {"word": "blue"}],
        "property_values": [{"id": 1, "property_id": 5, "string_value": "a"}, {"id": 2, "property_id": 6, "integer_value": 7}]})"));
    // The item finds the stored value through the request's id, 1, and then compares the contents.
    EXPECT_TRUE(item.isEqualToPropertyValueRequestParameter(Request::typePutWithParameters({{"string_value", "a"}, {"id", 1}})));
    // A creation carries no value id, so it is not equal even though property 5 already holds the
    // same "a".
    EXPECT_FALSE(item.isEqualToPropertyValueRequestParameter(Request::typePostWithParameters({{"string_value", "a"}, {"property_id", 5}})));
    // An empty list of requests changes nothing and therefore counts as equal.
    EXPECT_TRUE(item.isEqualToProperties({}));
    EXPECT_TRUE(item.isEqualToProperties({Request::typePutWithParameters({{"string_value", "a"}, {"id", 1}}),
                                          Request::typePutWithParameters({{"integer_value", "7"}, {"id", 2}})}));
    // One differing request is enough: the first matches, but 8 against the stored 7 makes the
    // whole list unequal.
    EXPECT_FALSE(item.isEqualToProperties({Request::typePutWithParameters({{"string_value", "a"}, {"id", 1}}),
                                           Request::typePutWithParameters({{"integer_value", "8"}, {"id", 2}})}));

    // The order of the words does not matter.
    EXPECT_TRUE(item.isEqualToTagStrings({"blue", "red"}));
    // Multisets: a repeated word is a different list.
    EXPECT_FALSE(item.isEqualToTagStrings({"red", "red"}));
    EXPECT_FALSE(item.isEqualToTagStrings({"red"}));
    // Words are compared with their case, so "Blue" is not "blue".
    EXPECT_FALSE(item.isEqualToTagStrings({"red", "Blue"}));
    EXPECT_TRUE(MCSItem(json("{}")).isEqualToTagStrings({}));
    // An empty list equals only an item without tags; it does not mean that there is nothing to
    // compare.
    EXPECT_FALSE(MCSItem(json(R"({"tags": [{"word": "x"}]})")).isEqualToTagStrings({}));
}

// The date of a property value is read with a fixed Gregorian pattern, so a user whose locale
// uses another calendar or other digits still sees the service's day.
TEST(MCSItemPropertyValue, DateIgnoresTheUserLocale)
{
    // A default-constructed QLocale takes the current default, so this must come before the loop
    // replaces it for the whole process.
    const QLocale saved;
    for (const char *locale : {"th_TH", "ar_SA", "ja_JP", "C"}) {
        SCOPED_TRACE(locale);
        QLocale::setDefault(QLocale(QString::fromLatin1(locale)));
        const auto date = MCSItemPropertyValue(json(R"({"date_value": "2024-03-05"})")).date();
        ASSERT_TRUE(date);
        EXPECT_EQ(date->date(), QDate(2024, 3, 5));
        EXPECT_EQ(date->time(), QTime(0, 0));
        // The day is given as midnight in local time, not in UTC; otherwise it could move to the
        // neighbouring day when shown.
        EXPECT_EQ(date->timeSpec(), Qt::LocalTime);
    }
    QLocale::setDefault(saved);
    // Only dashes are read here, although the comparison with a request also takes slashes. A day
    // that does not exist, such as 30 February, gives none instead of rolling over into March.
    EXPECT_FALSE(MCSItemPropertyValue(json(R"({"date_value": "2024/03/05"})")).date());
    EXPECT_FALSE(MCSItemPropertyValue(json(R"({"date_value": "2024-02-30"})")).date());
    EXPECT_FALSE(MCSItemPropertyValue(json(R"({})")).date());
}

TEST(MCSStreamingContentConvertStatus, CachedOnlyWhenSaid)
{
    // A missing status counts as not cached but still gives a record; only input that is no object
    // gives none.
    EXPECT_TRUE(MCSStreamingContentConvertStatus::create(json(R"({"status": "cached", "channel": "c"})"))->cached());
    EXPECT_FALSE(MCSStreamingContentConvertStatus::create(json(R"({"status": "converting"})"))->cached());
    EXPECT_FALSE(MCSStreamingContentConvertStatus::create(json(R"({})"))->cached());
    EXPECT_FALSE(MCSStreamingContentConvertStatus::create(QJsonValue()));
}
