/*
 * Checks a reader over a JSON object that offers two families of look-ups: required ones, which
 * return a value or an error, and optional ones, which return a value or none. Most tests read one
 * shared constant dictionary whose keys are named after the kind of value they hold. The others
 * build readers or errors from values that are no dictionary, or from very long texts, and look at
 * what the error carries.
 */
#include "ModelTestSupport.h"

#include "model/JSONDictionary.h"

#include <gtest/gtest.h>

using modeltest::json;

namespace {

// The dictionary every look-up below reads.
const JSONDictionary Sample(json(R"({
    "whole": 42, "whole_double": 3.0, "big": 9007199254740993, "fraction": 3.5, "huge": 1e300,
    "negative": -7, "text_number": "42", "yes": true, "no": false, "one": 1, "two": 2, "null": null,
    "text": "hello", "empty_text": "", "objects": [{"a": 1}, {}], "mixed": [{"a": 1}, 2], "none": []
})").toObject());

// The expected value is left undefined in rows that are not found, because the loops read it only
// when "found" is set.
struct LookupCase
{
    const char *key;
    bool found;
    QJsonValue expected; // the value, when found
};

TEST(JSONDictionaryTest, IntValueTakesWholeNumbersInRangeOnly)
{
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so it comes out right only if it
    // is never passed through one. 3.0 is whole and accepted, 3.5 is not, and 1e300 is out of
    // range. Texts and booleans are not converted to numbers.
    const LookupCase cases[] = {
        {"whole", true, 42},
        {"whole_double", true, 3},
        {"big", true, qint64(9007199254740993)},
        {"negative", true, -7},
        {"fraction", false, {}},
        {"huge", false, {}},
        {"text_number", false, {}},
        {"yes", false, {}},
        {"null", false, {}},
        {"absent", false, {}},
    };
    for (const LookupCase &c : cases) {
        SCOPED_TRACE(c.key);
        const auto value = Sample.intValue(QString::fromLatin1(c.key));
        // Asserted so that the value is not dereferenced when the look-up failed.
        ASSERT_EQ(value.ok(), c.found);
        if (c.found) {
            EXPECT_EQ(*value, c.expected.toInteger());
        }
        else
            EXPECT_EQ(value.error().kind(), JSONDecodeError::Kind::missingValue);
    }
}

TEST(JSONDictionaryTest, BoolValueTakesBooleansAndTheNumbersZeroAndOne)
{
    // 1 counts as true, but 2 is refused rather than taken as true, which is stricter than the
    // mail record's reading of its flags.
    const LookupCase cases[] = {
        {"yes", true, true}, {"no", true, false}, {"one", true, true},
        {"two", false, {}},  {"text", false, {}}, {"absent", false, {}},
    };
    for (const LookupCase &c : cases) {
        SCOPED_TRACE(c.key);
        const auto value = Sample.boolValue(QString::fromLatin1(c.key));
        ASSERT_EQ(value.ok(), c.found);
        if (c.found) {
            EXPECT_EQ(*value, c.expected.toBool());
        }
    }
}

TEST(JSONDictionaryTest, TextAndDictionaryArrayLookups)
{
    // An empty text counts as found, so it must not be confused with a missing one.
    EXPECT_EQ(*Sample.stringValue(QStringLiteral("empty_text")), QString());
    EXPECT_FALSE(Sample.stringValue(QStringLiteral("whole")));
    const auto objects = Sample.dictionaryArray(QStringLiteral("objects"));
    ASSERT_TRUE(objects);
    EXPECT_EQ(objects->size(), 2u);
    // An empty array is a valid result with no elements. In "mixed", by contrast, the single
    // number makes the whole look-up fail instead of being skipped.
    EXPECT_EQ(Sample.dictionaryArray(QStringLiteral("none"))->size(), 0u);
    EXPECT_FALSE(Sample.dictionaryArray(QStringLiteral("mixed")));
    EXPECT_FALSE(Sample.dictionaryArray(QStringLiteral("objects_absent")));
}

// The error carries the key and what stood there, or nothing for an absent key.
TEST(JSONDictionaryTest, MissingValueCarriesTheKeyAndTheValueFound)
{
    const JSONDecodeError wrongKind = Sample.intValue(QStringLiteral("text_number")).error();
    EXPECT_EQ(wrongKind.key(), QStringLiteral("text_number"));
    EXPECT_EQ(wrongKind.actualValue(), QJsonValue(QStringLiteral("42")));
    EXPECT_EQ(wrongKind.description(), QStringLiteral("missingValue(key: \"text_number\", actualValue: \"42\")"));

    const JSONDecodeError absent = Sample.intValue(QStringLiteral("absent")).error();
    EXPECT_EQ(absent.actualValue(), std::nullopt);
    EXPECT_EQ(absent.description(), QStringLiteral("missingValue(key: \"absent\", actualValue: nil)"));

    // A null that is present is reported as the value found, whereas the absent key above carries
    // nothing.
    const JSONDecodeError null = Sample.stringValue(QStringLiteral("null")).error();
    EXPECT_EQ(null.actualValue(), QJsonValue(QJsonValue::Null));
}

TEST(JSONDictionaryTest, OnlyADictionaryIsOne)
{
    // Covers a list, a text, a null and a number; the error must hand back the very value that was
    // refused.
    for (const QByteArray &text : {QByteArray("[1, 2]"), QByteArray("\"text\""), QByteArray("null"), QByteArray("7")}) {
        SCOPED_TRACE(text.toStdString());
        const auto dictionary = JSONDictionary::from(json(text));
        ASSERT_FALSE(dictionary);
        EXPECT_EQ(dictionary.error().kind(), JSONDecodeError::Kind::invalidFormat);
        EXPECT_EQ(dictionary.error().json(), json(text));
    }
    EXPECT_TRUE(JSONDictionary::from(json("{}")));
}

// Made from a value that is no dictionary, the reader reads every key as absent: the optional
// look-ups give none, the required ones an error naming the key with nothing found.
TEST(JSONDictionaryTest, AReaderOfNoDictionaryReadsEveryKeyAsAbsent)
{
    // The first value is a list holding an object with an "id": the reader must not reach into it.
    for (const QByteArray &text : {QByteArray("[{\"id\": 1}]"), QByteArray("\"id\""), QByteArray("null"), QByteArray("7")}) {
        SCOPED_TRACE(text.toStdString());
        const JSONDictionary reader(json(text));
        EXPECT_FALSE(reader.isPresent());
        EXPECT_FALSE(reader.contains("id"));
        EXPECT_TRUE(reader.value("id").isUndefined());
        EXPECT_FALSE(reader.number("id"));
        EXPECT_FALSE(reader.string("id"));
        EXPECT_FALSE(reader.boolean("id"));
        const auto required = reader.intValue("id");
        ASSERT_FALSE(required);
        // The error reports nothing found, as for an absent key, and does not carry the list, text
        // or number the reader was made from.
        EXPECT_EQ(required.error(), JSONDecodeError::missingValue(QStringLiteral("id"), std::nullopt));
    }
    // An empty object is still a dictionary, so presence does not depend on having keys.
    EXPECT_TRUE(JSONDictionary(json("{}")).isPresent());
}

// Both kinds of look-up read the same dictionary by the same keys, literal or text: a value of
// the asked kind is found by both, one of another kind by neither.
TEST(JSONDictionaryTest, OptionalAndRequiredLookupsAgreeOnKinds)
{
    const QString text = QStringLiteral("text");
    EXPECT_EQ(Sample.string("text"), std::optional<QString>(QStringLiteral("hello")));
    EXPECT_EQ(*Sample.stringValue(text), QStringLiteral("hello"));
    EXPECT_EQ(Sample.value("text"), Sample.value(text));
    EXPECT_FALSE(Sample.string("whole"));
    EXPECT_FALSE(Sample.stringValue("whole"));
    EXPECT_EQ(Sample.number("whole")->toLongLong(), 42);
    EXPECT_FALSE(Sample.dictionary("objects"));
    EXPECT_EQ(Sample.array("objects")->size(), 2);
    // An optional is true when it holds a value, so this line and the next check presence, not the
    // boolean itself.
    EXPECT_TRUE(Sample.boolean("one"));
    EXPECT_FALSE(Sample.boolean("absent"));
}

// A hostile payload cannot flood the log through an error's description.
TEST(JSONDictionaryTest, DescriptionsOfLongValuesAreCut)
{
    // 100000 characters go in, and each description must stay below 300, its fixed wording
    // included.
    const QJsonValue long_(QString(100000, QLatin1Char('x')));
    EXPECT_LT(JSONDecodeError::invalidFormat(long_).description().size(), 300);
    EXPECT_LT(JSONDecodeError::missingValue(QStringLiteral("k"), long_).description().size(), 300);
}

} // namespace
