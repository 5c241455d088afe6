/*
 * Checks how the JSON body of a search answer becomes a SearchResult: decode takes the parsed body
 * and the search term and gives either a result or a JSONDecodeError. One table pins the exact
 * error for bodies that cannot be read, while the other tests pass bodies with a usable count and
 * list and compare the items that are left with the order of the input. The tests share no state.
 */
#include "ModelTestSupport.h"

#include "model/SearchResult.h"

#include <gtest/gtest.h>

using modeltest::json;

namespace {

struct FailingBody
{
    const char *name;
    const char *body;
    JSONDecodeError expected;
};

TEST(SearchResultTest, BodiesThatAreNoSearchAnswerFailWithTheOffendingValue)
{
    // A top level that is no dictionary gives invalidFormat with the whole body, and any other row
    // gives missingValue with the key at fault. std::nullopt marks an absent key, while a key of
    // the wrong kind brings its value along, as "7" does. The count must be a whole number in
    // range, so 2.5 and 1e300 fail too.
    const FailingBody cases[] = {
        {"array", R"([{"total_count": 1}])", JSONDecodeError::invalidFormat(json(R"([{"total_count": 1}])"))},
        {"text", R"("results")", JSONDecodeError::invalidFormat(QJsonValue(QStringLiteral("results")))},
        {"no count", R"({"entries": []})", JSONDecodeError::missingValue(QStringLiteral("total_count"), std::nullopt)},
        {"count as text", R"({"total_count": "7", "entries": []})",
         JSONDecodeError::missingValue(QStringLiteral("total_count"), QJsonValue(QStringLiteral("7")))},
        {"count out of range", R"({"total_count": 1e300, "entries": []})",
         JSONDecodeError::missingValue(QStringLiteral("total_count"), QJsonValue(1e300))},
        {"fractional count", R"({"total_count": 2.5, "entries": []})",
         JSONDecodeError::missingValue(QStringLiteral("total_count"), QJsonValue(2.5))},
        {"no entries", R"({"total_count": 0})", JSONDecodeError::missingValue(QStringLiteral("entries"), std::nullopt)},
        {"entries not a list", R"({"total_count": 0, "entries": {}})",
         JSONDecodeError::missingValue(QStringLiteral("entries"), QJsonValue(QJsonObject()))},
        {"entry not a dictionary", R"({"total_count": 1, "entries": [1]})",
         JSONDecodeError::missingValue(QStringLiteral("entries"), json("[1]"))},
    };
    for (const FailingBody &c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = SearchResult::decode(json(c.body), QStringLiteral("term"));
        // ASSERT ends the test here, because the next line needs an error to read.
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), c.expected) << result.error().description().toStdString();
    }
}

TEST(SearchResultTest, KeepsCountTermAndUsableItemsInTheServiceOrder)
{
    // Four entries go in and two come out: 9 has no name and the third has no id, so both are
    // dropped without failing the answer. The count stays 120, since it is read from total_count
    // and not from the length of the list.
    const auto result = SearchResult::decode(json(R"({"total_count": 120, "entries": [
        {"id": "3", "type": "file", "name": "b.txt"},
        {"id": "9", "type": "file"},
        {"type": "file", "name": "no-id.txt"},
        {"id": "1", "type": "folder", "name": "a"}
    ]})"), QStringLiteral("draft plan"));
    ASSERT_TRUE(result.ok()) << result.error().description().toStdString();
    EXPECT_EQ(result->totalCount(), 120);
    EXPECT_EQ(result->term(), QStringLiteral("draft plan"));
    ASSERT_EQ(result->items().size(), 2u);
    EXPECT_EQ(result->items()[0].identifier(), QStringLiteral("3"));
    EXPECT_EQ(result->items()[1].identifier(), QStringLiteral("1"));
    EXPECT_TRUE(result->description().startsWith(QStringLiteral("<SearchResult :{ ")));
    EXPECT_TRUE(result->description().endsWith(QStringLiteral("}>")));
}

TEST(SearchResultTest, EmptyEntriesGiveNoItemsAndTheCount)
{
    // An empty list is a valid answer, even beside a count of 4.
    const auto result = SearchResult::decode(json(R"({"total_count": 4, "entries": []})"), QStringLiteral("x"));
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result->totalCount(), 4);
    EXPECT_TRUE(result->items().empty());
    EXPECT_TRUE(result->description().contains(QStringLiteral("none")));
}

} // namespace

namespace {

// Large answers are decoded in slices: the items still come in the service's order, each once,
// and unusable entries are left out wherever they fall.
TEST(SearchResultTest, LargeAnswersKeepTheServiceOrder)
{
    QJsonArray entries;
    for (int n = 0; n < 5000; ++n) {
        QJsonObject entry{{QStringLiteral("id"), QString::number(n)}, {QStringLiteral("type"), QStringLiteral("file")}};
        // Entries 0, 7, 14 and so on up to 4998 get no name, so 715 of the 5000 must be dropped.
        if (n % 7 != 0)
            entry.insert(QStringLiteral("name"), QStringLiteral("file %1").arg(n));
        entries.append(entry);
    }
    const auto result = SearchResult::decode(QJsonObject{{QStringLiteral("total_count"), 5000}, {QStringLiteral("entries"), entries}},
                                             QStringLiteral("file"));
    ASSERT_TRUE(result);
    std::vector<int> ids;
    for (const MCSItem &item : result->items())
        ids.push_back(item.identifier()->toInt());
    std::vector<int> expected;
    for (int n = 0; n < 5000; ++n) {
        if (n % 7 != 0)
            expected.push_back(n);
    }
    // Comparing whole lists finds a lost, doubled or swapped item at once.
    EXPECT_EQ(ids, expected);
}

} // namespace
