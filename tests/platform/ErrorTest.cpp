#include "core/Error.h"

#include <gtest/gtest.h>

using ferrow::Error;

TEST(Error, DescriptionComesFromUserInfoOrFallsBackToDomainAndCode)
{
    const Error plain(QStringLiteral("jp.ferrow.api.error"), 404);
    EXPECT_TRUE(plain.localizedDescription().contains(QStringLiteral("jp.ferrow.api.error")));
    EXPECT_TRUE(plain.localizedDescription().contains(QStringLiteral("404")));

    const Error described = plain.withUserInfo(Error::LocalizedDescriptionKey, QStringLiteral("Not found"));
    EXPECT_EQ(described.localizedDescription(), QStringLiteral("Not found"));
    EXPECT_EQ(described, plain); // equality is domain and code
}

TEST(Error, UnderlyingErrorRoundTrips)
{
    const Error inner(Error::NetworkDomain, Error::TimedOut);
    const Error outer = Error(QStringLiteral("outer"), 1)
                            .withUserInfo(Error::UnderlyingErrorKey, QVariant::fromValue(inner));
    ASSERT_TRUE(outer.hasUnderlyingError());
    EXPECT_EQ(outer.underlyingError().code(), Error::TimedOut);
    EXPECT_FALSE(inner.hasUnderlyingError());
    EXPECT_TRUE(Error(Error::NetworkDomain, Error::Cancelled).isCancellation());
}
