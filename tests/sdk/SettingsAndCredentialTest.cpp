/*
 * Checks how connection settings, login and device parameters, credentials, error texts and item
 * tokens are built from tables, JSON and archives, and what they give back. The values are made in
 * place and no server is needed. Fields that are missing or of the wrong type are expected to come
 * out as empty optionals or defaults. Debug descriptions are searched for the secrets that were
 * put in, so a secret that would reach a log fails a test. The last test changes text resources
 * through static calls, so the order of its steps matters.
 */
#include "KVTAuthParameter.h"
#include "KVTErrorLocalization.h"
#include "KVTErrorRecoverySuggestion.h"
#include "KVTItemToken.h"
#include "KVTOAuthCredential.h"
#include "KVTRestClientDeviceSecret.h"
#include "KVTRestClientSettings.h"
#include "KVTUserDeviceRequestParameter.h"
#include "SdkTestResources.h"

#include <QJsonDocument>
#include <QJsonObject>


#include <gtest/gtest.h>

#include <limits>

using namespace kvt;
using ferrow::Error;

TEST(KVTRestClientSettings, DefaultsUrlsAndReadiness)
{
    const KVTRestClientSettings settings(QStringLiteral("https"), QStringLiteral("example.test"),
                                         QStringLiteral("id"), QStringLiteral("secret"));
    EXPECT_EQ(settings.clientType(), QStringLiteral("osx"));
    EXPECT_FALSE(settings.allowInvalidCertificates());
    EXPECT_EQ(settings.APIBaseURL(), QUrl(QStringLiteral("https://api.example.test")));
    EXPECT_EQ(settings.baseURL(), QUrl(QStringLiteral("https://example.test")));
    // The path is put behind the API address with its api. prefix, not behind the plain host.
    EXPECT_EQ(settings.makeURLStringWithPath(QStringLiteral("/users/me")), QStringLiteral("https://api.example.test/users/me"));
    EXPECT_TRUE(settings.requestParametersIsReady());
    EXPECT_FALSE(settings.debugDescription().contains(QStringLiteral("secret;")));

    // Works on a copy, so the constant settings above keep their secret. A null client secret
    // alone is enough to make the parameters not ready.
    KVTRestClientSettings noSecret = settings;
    noSecret.setClientSecret(QString());
    EXPECT_FALSE(noSecret.requestParametersIsReady());

    // The host carries a port here: api. goes in front of the whole text, so localhost:8080
    // becomes api.localhost:8080. No client type is in the table, so the default is expected.
    const auto fromTable = KVTRestClientSettings::fromDictionary(
        {{QStringLiteral("scheme"), QStringLiteral("http")}, {QStringLiteral("host"), QStringLiteral("localhost:8080")},
         {QStringLiteral("client_id"), QStringLiteral("c")}, {QStringLiteral("client_secret"), QStringLiteral("s")},
         {QStringLiteral("allow_invalid_ssl_certificate"), true}});
    EXPECT_EQ(fromTable.clientType(), QStringLiteral("osx"));
    EXPECT_TRUE(fromTable.allowInvalidCertificates());
    EXPECT_EQ(fromTable.APIBaseURL(), QUrl(QStringLiteral("http://api.localhost:8080")));
    // An empty table leaves certificate checks on; accepting invalid certificates has to be asked
    // for.
    EXPECT_FALSE(KVTRestClientSettings::fromDictionary({}).allowInvalidCertificates());

    const Error notReady = KVTRestClientSettings::requestParametersNotReadyError();
    EXPECT_EQ(notReady.domain(), QStringLiteral("com.brindlecove.kvt"));
    EXPECT_EQ(notReady.code(), 0);
}

TEST(KVTRestClientSettings, DeviceValuesAndAuthParameter)
{
    const KVTRestClientDeviceSecret secret(QStringLiteral("digest-value"), QStringLiteral("uuid-value"));
    EXPECT_FALSE(secret.debugDescription().contains(QStringLiteral("digest-value")));
    EXPECT_TRUE(secret.debugDescription().contains(QStringLiteral("uuid-value")));

    // The second argument, the uuid, is null. Its key is still expected in the dictionary, and the
    // description prints it as nil.
    const KVTUserDeviceRequestParameter device(QStringLiteral("detail"), QString(), QStringLiteral("Debian 12"),
                                               QStringLiteral("1.0"), QStringLiteral("My PC"));
    const QVariantMap body = device.dictionary();
    // A QVariantMap keeps its keys sorted, so this list is alphabetical whatever the order of
    // insertion.
    EXPECT_EQ(body.keys(), (QStringList{QStringLiteral("description"), QStringLiteral("detail"), QStringLiteral("os"),
                                        QStringLiteral("uuid"), QStringLiteral("version")}));
    EXPECT_EQ(body.value(QStringLiteral("description")).toString(), QStringLiteral("My PC"));
    EXPECT_TRUE(device.debugDescription().contains(QStringLiteral("uuid=nil")));

    KVTAuthParameter parameter(QStringLiteral("alice"), QStringLiteral("pa55word"));
    using Fields = QList<QPair<QString, QString>>;
    // The fields are a list of pairs, so their order is part of the check, and an unset scope is
    // still sent as an empty text.
    EXPECT_EQ(parameter.dictionary(), (Fields{{QStringLiteral("grant_type"), QStringLiteral("password")},
                                              {QStringLiteral("scope"), QStringLiteral("")},
                                              {QStringLiteral("username"), QStringLiteral("alice")},
                                              {QStringLiteral("password"), QStringLiteral("pa55word")}}));
    parameter.setTeam(QStringLiteral("acme"));
    parameter.setOnetimeToken(QStringLiteral("123456"));
    // The four fields above grow by one for the team and one for the one-time token. The team
    // follows the password, at index 4, under the name enterprise_account.
    EXPECT_EQ(parameter.dictionary().size(), 6);
    EXPECT_EQ(parameter.dictionary().at(4), (QPair<QString, QString>(QStringLiteral("enterprise_account"), QStringLiteral("acme"))));
    const QString description = parameter.debugDescription();
    EXPECT_TRUE(description.contains(QStringLiteral("team=acme")));
    EXPECT_FALSE(description.contains(QStringLiteral("pa55word")));
    EXPECT_FALSE(description.contains(QStringLiteral("123456")));
}

TEST(KVTOAuthCredential, ExpiryFromTheTokenAnswer)
{
    // Taken before the credential is made. The expiry must lie between this time plus 3600 seconds
    // and the time after parsing plus 3600 seconds, so the test needs no fixed clock.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    const auto credential = KVTOAuthCredential::fromDictionary(QJsonObject{
        {QStringLiteral("access_token"), QStringLiteral("AT")}, {QStringLiteral("refresh_token"), QStringLiteral("RT")},
        {QStringLiteral("token_type"), QStringLiteral("bearer")}, {QStringLiteral("expires_in"), 3600},
        {QStringLiteral("login"), 42}});
    EXPECT_EQ(credential.accessToken(), QStringLiteral("AT"));
    EXPECT_FALSE(credential.login()); // not a text
    ASSERT_TRUE(credential.expiration());
    EXPECT_GE(*credential.expiration(), before.addSecs(3600));
    EXPECT_LE(*credential.expiration(), QDateTime::currentDateTimeUtc().addSecs(3600));
    EXPECT_FALSE(credential.isExpired());

    // Without expires_in the expiry is still set, but to a date after the year 4000, so callers
    // can read a date and find it not expired.
    const auto forever = KVTOAuthCredential::fromDictionary(QJsonObject{{QStringLiteral("access_token"), QStringLiteral("AT")}});
    EXPECT_FALSE(forever.isExpired());
    EXPECT_GT(forever.expiration()->date().year(), 4000);

    // A lifetime of -1 puts the expiry one second into the past. The access token is missing too,
    // which does not stop the credential from being made.
    const auto expired = KVTOAuthCredential::fromDictionary(QJsonObject{{QStringLiteral("expires_in"), -1}});
    EXPECT_TRUE(expired.isExpired());

    // Lifetimes out of range saturate instead of wrapping into the past (or the far future).
    const struct
    {
        // 9.3e15 seconds is a finite case just over the edge: in milliseconds it is 9.3e18, while
        // a signed 64-bit count ends near 9.22e18.
        double seconds;
        bool expired;
    } extremes[] = {{1e308, false}, {std::numeric_limits<double>::infinity(), false}, {9.3e15, false},
                    {-1e308, true}, {-std::numeric_limits<double>::infinity(), true}};
    for (const auto &c : extremes) {
        const auto credential = KVTOAuthCredential::fromDictionary(QJsonObject{{QStringLiteral("expires_in"), c.seconds}});
        EXPECT_EQ(credential.isExpired(), c.expired) << c.seconds;
        ASSERT_TRUE(credential.expiration());
        if (!c.expired) {
            EXPECT_GT(credential.expiration()->date().year(), 4000) << c.seconds;
        }
    }
    // The same through the JSON text a server sends.
    const auto fromText = KVTOAuthCredential::fromDictionary(
        QJsonDocument::fromJson(R"({"access_token":"AT","expires_in":1e308})").object());
    EXPECT_FALSE(fromText.isExpired());
    // A credential with nothing in it does not count as expired.
    EXPECT_FALSE(KVTOAuthCredential().isExpired());
    // JSON that is no object gives a credential without a token, not a failure.
    EXPECT_FALSE(KVTOAuthCredential::fromDictionary(QJsonValue(QStringLiteral("nonsense"))).accessToken());
}

TEST(KVTOAuthCredential, ArchiveRoundTripAndRedactedDescription)
{
    const KVTOAuthCredential full(QStringLiteral("access-secret"), QStringLiteral("bearer"), QStringLiteral("refresh-secret"),
                                  QDateTime::currentDateTimeUtc().addSecs(60), QStringLiteral("alice"),
                                  QStringLiteral("alice@example.test"));
    // The decoded side is an optional. An empty one is never equal to a value, so this line also
    // fails when decoding fails.
    EXPECT_EQ(KVTOAuthCredential::unarchive(full.archive()), full);

    const KVTOAuthCredential noEmail(QStringLiteral("a"), std::nullopt, std::nullopt, std::nullopt, QStringLiteral("bob"));
    // An absent email is left out of the archive altogether, which lets it come back as absent and
    // not as an empty text.
    EXPECT_FALSE(noEmail.archive().contains("email"));
    const auto decoded = KVTOAuthCredential::unarchive(noEmail.archive());
    ASSERT_TRUE(decoded);
    EXPECT_FALSE(decoded->email());
    EXPECT_EQ(*decoded, noEmail);
    EXPECT_FALSE(KVTOAuthCredential::unarchive("not an archive"));

    const QString description = full.debugDescription();
    EXPECT_FALSE(description.contains(QStringLiteral("access-secret")));
    EXPECT_FALSE(description.contains(QStringLiteral("refresh-secret")));
    EXPECT_TRUE(description.contains(QStringLiteral("expired=NO")));
    EXPECT_TRUE(noEmail.debugDescription().contains(QStringLiteral("email=nil")));
}

TEST(KVTErrorRecoverySuggestion, ReadsSuggestionJsonAndTrailingStatus)
{
    // Builds an error with the given texts. Only a null suggestion leaves its key out; a blank one
    // is not null and is stored, and the cases below depend on that difference.
    const auto error = [](const QString &description, const QString &suggestion) {
        QVariantMap info{{Error::LocalizedDescriptionKey, description}};
        if (!suggestion.isNull())
            info.insert(Error::LocalizedRecoverySuggestionKey, suggestion);
        return Error(QStringLiteral("d"), 1, info);
    };
    const QString json = QStringLiteral(R"({"type":"t","code":"c","message":"please_update_payment"})");

    const KVTErrorRecoverySuggestion payment(error(QStringLiteral("failed 402"), json));
    EXPECT_EQ(payment.type(), QStringLiteral("t"));
    EXPECT_EQ(payment.code(), QStringLiteral("c"));
    EXPECT_EQ(payment.message(), QStringLiteral("please_update_payment"));
    // The JSON holds no status: 402 is read from the end of the description.
    EXPECT_EQ(payment.status(), 402u);

    // Same JSON as above, but a trailing 403 replaces the server's message with a fixed one.
    const KVTErrorRecoverySuggestion forbidden(error(QStringLiteral("failed 403"), json));
    EXPECT_EQ(forbidden.message(), QStringLiteral("received_forbidden_error"));

    // Without a suggestion nothing is read, not even the status, although the description ends in
    // 403.
    const KVTErrorRecoverySuggestion none(error(QStringLiteral("failed 403"), QString()));
    EXPECT_FALSE(none.message());
    EXPECT_FALSE(none.status());
    EXPECT_FALSE(KVTErrorRecoverySuggestion(std::nullopt).status());

    // A blank suggestion has no JSON to give, yet it is present, so the status is still read.
    const KVTErrorRecoverySuggestion blank(error(QStringLiteral("failed 500"), QStringLiteral(" ")));
    EXPECT_FALSE(blank.type());
    EXPECT_EQ(blank.status(), 500u);
    const KVTErrorRecoverySuggestion nullMessage(error(QStringLiteral("x 400"), QStringLiteral(R"({"message":null})")));
    EXPECT_FALSE(nullMessage.message());

    using S = KVTErrorRecoverySuggestion;
    // These results fit reading the number that starts the last three characters. "(status 401)"
    // ends in "01)", which gives 1, and "abc" gives 0. "-12" wraps to the unsigned
    // 18446744073709551604, and "40" is too short to give anything.
    EXPECT_EQ(S::statusWithLocalizedDescription(QStringLiteral("Error 401")), 401u);
    EXPECT_EQ(S::statusWithLocalizedDescription(QStringLiteral("(status 401)")), 1u);
    EXPECT_EQ(S::statusWithLocalizedDescription(QStringLiteral("abc")), 0u);
    EXPECT_EQ(S::statusWithLocalizedDescription(QStringLiteral("x -12")), quint64(-12));
    EXPECT_FALSE(S::statusWithLocalizedDescription(QStringLiteral("40")));
    EXPECT_FALSE(S::statusWithLocalizedDescription(std::nullopt));
}

TEST(KVTErrorLocalization, NetworkTextsAndItemToken)
{
    // Has to come before the lookups below, which read their texts from these resources.
    installTestResources();
    const Error timedOut(Error::NetworkDomain, Error::TimedOut);
    EXPECT_TRUE(KVTErrorNSURLErrorDomainLocalizable(timedOut));
    // The domain alone does not decide: the code must be one that has a text, and the same code in
    // another domain does not count.
    EXPECT_FALSE(KVTErrorNSURLErrorDomainLocalizable(Error(Error::NetworkDomain, Error::UnsupportedUrl)));
    EXPECT_FALSE(KVTErrorNSURLErrorDomainLocalizable(Error(QStringLiteral("other"), Error::TimedOut)));
    EXPECT_FALSE(KVTErrorNSURLErrorDomainLocalizable(std::nullopt));
    EXPECT_EQ(KVTErrorLocalizedDescriptionForNSURLError(timedOut), QStringLiteral("Timed out, try again."));
    // Not in the table: the English key comes back.
    EXPECT_EQ(KVTErrorLocalizedDescriptionForNSURLError(Error(Error::NetworkDomain, Error::ResourceUnavailable)),
              QStringLiteral("The connection\u2019s resource is unavailable."));
    // An error of a foreign domain keeps the description it carries, in both lookups.
    const Error other(QStringLiteral("x"), 1, {{Error::LocalizedDescriptionKey, QStringLiteral("own text")}});
    EXPECT_EQ(KVTErrorLocalizedDescriptionForNSURLError(other), QStringLiteral("own text"));
    EXPECT_FALSE(KVTErrorKVTAPIErrorDomainLocalizable(other));
    EXPECT_EQ(KVTErrorLocalizedDescriptionForKVTAPIError(other), QStringLiteral("own text"));
    // With no table to read at all, even a known error gives no text, unlike a key missing from a
    // table that is there.
    KVTLocalizableResources::setBundlePath(QStringLiteral("/nonexistent"));
    EXPECT_FALSE(KVTErrorLocalizedDescriptionForNSURLError(timedOut));
    // The path is set by a static call and would outlast this test, so the nonexistent one must
    // not stay for the tests that follow.
    KVTLocalizableResources::setBundlePath(QString());

    // The url is a number, not a text. It is dropped on its own and the token is still made.
    const auto token = KVTItemToken::fromJSONData(R"({"fid":"f1","token":"tok-secret","url":7})");
    ASSERT_TRUE(token);
    EXPECT_EQ(token->itemID(), QStringLiteral("f1"));
    EXPECT_EQ(token->token(), QStringLiteral("tok-secret"));
    EXPECT_FALSE(token->url());
    EXPECT_FALSE(token->debugDescription().contains(QStringLiteral("tok-secret")));
    // Valid JSON that is no object is refused just like the broken text after it.
    EXPECT_FALSE(KVTItemToken::fromJSONData("[1]"));
    EXPECT_FALSE(KVTItemToken::fromJSONData("{"));
}
