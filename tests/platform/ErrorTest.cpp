/*
 * Checks how an Error describes itself, compares and carries another error inside it. Errors are
 * built from a domain and a code; withUserInfo answers a copy with one more entry and leaves the
 * error it is called on as it was. A description in that user info wins, and without one the text
 * is put together from domain and code.
 */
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

TEST(Error, TheGenericDescriptionTakesTheDomainAsItIsAndNeverShowsAUrl)
{
    // Each row pairs a domain with the exact tail of the text expected for code 403.
    const struct
    {
        const char *domain;
        const char *shown;
    } cases[] = {
        // A "%2" of the domain is no place for the code.
        {"uploads%2Ff28732bd", "(uploads%2Ff28732bd error 403.)"},
        // A storage object's URL, signed or not: its host only.
        {"http://localhost:8080/storage/uploads%2Ff28732bd-1/1", "(localhost error 403.)"},
        {"https://storage.example.com/b/k?X-Amz-Signature=abc%2Fdef&X-Amz-Credential=me", "(storage.example.com error 403.)"},
    };
    for (const auto &c : cases) {
        const Error error(QString::fromLatin1(c.domain), 403);
        EXPECT_EQ(error.localizedDescription(),
                  QStringLiteral("The operation couldn\u2019t be completed. ") + QString::fromLatin1(c.shown)) << c.domain;
        // Filling domain and code in by two successive arg() calls would put the code into the
        // domain's own "%2", turning "uploads%2Ff28732bd" into "uploads403Ff28732bd".
        EXPECT_FALSE(error.localizedDescription().contains(QStringLiteral("403F"))) << c.domain;
    }
}

TEST(Error, UnderlyingErrorRoundTrips)
{
    const Error inner(Error::NetworkDomain, Error::TimedOut);
    // An Error travels inside the user info as a QVariant, so it has to be a type QVariant can
    // hold.
    const Error outer = Error(QStringLiteral("outer"), 1)
                            .withUserInfo(Error::UnderlyingErrorKey, QVariant::fromValue(inner));
    ASSERT_TRUE(outer.hasUnderlyingError());
    EXPECT_EQ(outer.underlyingError().code(), Error::TimedOut);
    EXPECT_FALSE(inner.hasUnderlyingError());
    EXPECT_TRUE(Error(Error::NetworkDomain, Error::Cancelled).isCancellation());
}
