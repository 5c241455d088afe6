// The shared guard of tests that need a tool of the machine (tests/testing/TestSupport.h): a
// missing tool skips the test by hand and fails it in CI.
#include "TestSupport.h"

#include <QByteArray>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace {

void needsAMissingTool()
{
    FERROW_SKIP_OR_FAIL_WITHOUT("frobnicate is not installed");
}

// What needsAMissingTool() reports with CI set to `ci` (unset when null), caught before it
// reaches this test.
testing::TestPartResult::Type missingToolReport(const char *ci)
{
    const QByteArray saved = qgetenv("CI");
    const bool wasSet = qEnvironmentVariableIsSet("CI");
    if (ci)
        qputenv("CI", ci);
    else
        qunsetenv("CI");
    testing::TestPartResultArray reports;
    {
        const testing::ScopedFakeTestPartResultReporter catcher(
            testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &reports);
        needsAMissingTool();
    }
    if (wasSet)
        qputenv("CI", saved);
    else
        qunsetenv("CI");
    EXPECT_EQ(reports.size(), 1);
    if (reports.size() != 1)
        return testing::TestPartResult::kSuccess;
    EXPECT_NE(std::string(reports.GetTestPartResult(0).message()).find("frobnicate is not installed"), std::string::npos);
    return reports.GetTestPartResult(0).type();
}

} // namespace

TEST(SkipOrFailTest, AMissingToolFailsInCiAndSkipsElsewhere)
{
    EXPECT_EQ(missingToolReport("true"), testing::TestPartResult::kFatalFailure);
    EXPECT_EQ(missingToolReport(nullptr), testing::TestPartResult::kSkip);
    EXPECT_EQ(missingToolReport("false"), testing::TestPartResult::kSkip);
}
