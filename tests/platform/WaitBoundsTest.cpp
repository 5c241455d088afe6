// The bounds of the tests' waits (tests/testing/TimeScale.h, TestSupport.h): one factor from the
// environment lengthens them, a ceiling keeps a hanging wait within the CTest time-out, and a
// wait on moving work gives up only once it stands still.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using namespace std::chrono_literals;
using ferrow::test::Deadline;

TEST(WaitBoundsTest, TheTimeScaleIsAPositiveNumberOrOne)
{
    struct Case
    {
        const char *text;
        double scale; // 0: refused, the bounds stay
    };
    const Case cases[] = {
        {nullptr, 1}, {"", 1}, {"3", 3}, {"2.5", 2.5}, {"0.5", 0.5}, {"1000", 1000},
        {"0", 0}, {"-2", 0}, {"3x", 0}, {"abc", 0}, {"1001", 0}, {"nan", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(unset)");
        EXPECT_EQ(ferrow::test::parseTimeScale(c.text), c.scale);
    }
}

TEST(WaitBoundsTest, ABoundGrowsByTheScaleUpToTheCeilingAndByTheBuildsSlowness)
{
    struct Case
    {
        std::chrono::milliseconds bound;
        double scale;
        int slowness;
        std::chrono::milliseconds scaled;
    };
    const Case cases[] = {
        {30s, 1, 1, 30s},
        {30s, 3, 1, 90s},
        {500ms, 2.5, 1, 1250ms},
        {100ms, 0.5, 1, 50ms},
        // Past the ceiling a bound stops at it, and one longer than the ceiling stays as it is.
        {60s, 3, 1, ferrow::test::ScaledCeiling},
        {5min, 3, 1, 5min},
        // A sanitizer build multiplies whatever the scale made of it.
        {30s, 1, 5, 150s},
        {60s, 3, 5, ferrow::test::ScaledCeiling * 5},
        {5min, 1, 5, 25min},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.bound.count()) + " ms x " + std::to_string(c.scale) + " x " + std::to_string(c.slowness));
        EXPECT_EQ(ferrow::test::scaledWith(c.bound, c.scale, c.slowness), c.scaled);
    }
}

TEST(WaitBoundsTest, AWaitThatGivesUpNamesItselfAndItsBound)
{
    testing::internal::CaptureStderr();
    const int line = __LINE__ + 1;
    const bool came = ferrow::test::waitUntil([] { return false; }, 10ms);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(came);
    EXPECT_NE(said.find("WaitBoundsTest.cpp:" + std::to_string(line) + ": the wait gave up after"), std::string::npos) << said;
    EXPECT_NE(said.find("time scale"), std::string::npos) << said;
}

TEST(WaitBoundsTest, AWaitOnWorkThatMovesOutlastsItsBound)
{
    // The work moves at every look and is done only after three times the bound: a wait bound
    // by time alone would give up long before.
    const Deadline started(0ms);
    const Deadline stall(500ms);
    int step = 0;
    const bool done = ferrow::test::waitWhileMoving(
        [&] { return started.elapsed() > 3 * stall.bound(); }, [&] { return QString::number(++step); }, 500ms);
    EXPECT_TRUE(done);
}

TEST(WaitBoundsTest, AWaitOnWorkThatStandsStillGivesUpAndSaysWhereItStood)
{
    testing::internal::CaptureStderr();
    const bool done = ferrow::test::waitWhileMoving([] { return false; }, [] { return QStringLiteral("3 of 7 parts"); }, 20ms);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(done);
    EXPECT_NE(said.find("nothing moved for"), std::string::npos) << said;
    EXPECT_NE(said.find("\"3 of 7 parts\""), std::string::npos) << said;
}

TEST(WaitBoundsTest, ADeadlineHeldToAtMostItsLimitStaysThere)
{
    EXPECT_EQ(Deadline(10s, 2s).bound(), 2s);
    EXPECT_EQ(Deadline(10ms, 2s).bound(), ferrow::test::scaled(10ms));
}
