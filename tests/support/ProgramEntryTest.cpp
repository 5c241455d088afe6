/*
 * Checks that the entry wrapper hands back the main loop's result, and that an exception leaving
 * the loop is logged and still reaches the caller.
 */
#include "support/ProgramEntry.h"

#include "core/Log.h"

#include <gtest/gtest.h>

#include <stdexcept>

TEST(ProgramEntry, ReturnsTheMainLoopsResult)
{
    EXPECT_EQ(ferrow::runApplicationMain([] { return 7; }), 7);
}

TEST(ProgramEntry, EscapedExceptionIsLoggedWithItsCallStackAndThrownOn)
{
    ferrow::log::ScopedLogCapture capture;
    // The return type is written out because a body that only throws would be deduced as void.
    EXPECT_THROW(ferrow::runApplicationMain([]() -> int { throw std::runtime_error("main loop broke"); }),
                 std::runtime_error);
    ASSERT_EQ(capture.logger().count(ferrow::log::Error), 1);
    const QString logged = capture.logger().messages().front().message;
    EXPECT_TRUE(logged.startsWith(QStringLiteral("main loop broke\n")));
    // The first line break ends the message, so a count above 2 asks for at least two more.
    EXPECT_GT(logged.count(QLatin1Char('\n')), 2) << "call-stack lines follow the text";
}
