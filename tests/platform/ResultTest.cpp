/*
 * Checks that a Result holds either a value or an error, and how each gets in and out: by
 * conversion, by the named success and failure makers, through map, and by moving the value away.
 */
#include "core/Error.h"
#include "core/Result.h"

#include <QString>

#include <gtest/gtest.h>

#include <memory>
#include <variant>

using namespace ferrow;

namespace {

TEST(ResultTest, HoldsEitherTheValueOrTheError)
{
    const Result<qint64, Error> value = qint64(42);
    ASSERT_TRUE(value.ok());
    EXPECT_TRUE(bool(value));
    EXPECT_EQ(*value, 42);

    const Result<qint64, Error> failed = Error(QStringLiteral("test"), 7);
    ASSERT_FALSE(failed.ok());
    EXPECT_FALSE(bool(failed));
    EXPECT_EQ(failed.error().code(), 7);

    // Without a value, and with a value and an error of one type.
    EXPECT_TRUE((Result<std::monostate, Error>::success().ok()));
    // With both types QString, a bare string could not tell which side it belongs to, so the named
    // maker decides.
    const auto reason = Result<QString, QString>::failure(QStringLiteral("no"));
    ASSERT_FALSE(reason.ok());
    EXPECT_EQ(reason.error(), QStringLiteral("no"));
    // The extra parentheses keep the macro from splitting its argument at the template's comma.
    EXPECT_EQ((*Result<QString, QString>::success(QStringLiteral("yes"))), QStringLiteral("yes"));
}

TEST(ResultTest, MapTransformsTheValueAndPassesTheErrorOn)
{
    // Counts calls across both maps: still 1 at the end proves the failed Result never ran the
    // function.
    int calls = 0;
    const auto length = [&calls](const QString &text) {
        ++calls;
        return text.size();
    };
    const Result<QString, Error> text = QStringLiteral("four");
    const Result<qsizetype, Error> mapped = text.map(length);
    ASSERT_TRUE(mapped.ok());
    EXPECT_EQ(*mapped, 4);

    const Result<QString, Error> failed = Error(QStringLiteral("test"), 3);
    const Result<qsizetype, Error> passed = failed.map(length);
    ASSERT_FALSE(passed.ok());
    EXPECT_EQ(passed.error().code(), 3);
    EXPECT_EQ(calls, 1);
}

TEST(ResultTest, TheValueOfAResultThatGoesIsMovedOut)
{
    // A unique_ptr cannot be copied, so this compiles only if value() on an expiring Result hands
    // the value over by move.
    Result<std::unique_ptr<int>, Error> owned = std::make_unique<int>(5);
    const std::unique_ptr<int> taken = std::move(owned).value();
    ASSERT_TRUE(taken);
    EXPECT_EQ(*taken, 5);
}

} // namespace
