/*
 * Checks how a failed HTTP response becomes an API error, and what the predicates and text helpers
 * then read from it. Most tests build a status error from a status and a raw body, pass it to
 * extractFerrowError and inspect the domain, code and user info of the result. The localized texts
 * they compare come from resources installed before each test, so the expected strings depend on
 * that shared table as well as on the body. The last test replaces the resource path to reach the
 * fallbacks.
 */
#include "FerrowError.h"
#include "KVTHTTPError.h"
#include "SdkTestResources.h"

#include "core/Log.h"

#include <gtest/gtest.h>

using namespace kvt;
using ferrow::Error;

namespace {

class FerrowErrorTest : public ::testing::Test
{
protected:
    void SetUp() override { installTestResources(); }
    // The path is set through a static call and would outlive the test that set it, such as the
    // one that points it at a nonexistent directory.
    void TearDown() override { KVTLocalizableResources::setBundlePath(QString()); }

    static Error failed(int status, const QByteArray &body)
    {
        return KVTHTTPError::statusError(status, body, QUrl(QStringLiteral("http://api.localhost/x")));
    }
};

struct ShapeCase
{
    const char *name;
    // Also the expected code of the API error. A status inside the body does not replace it: the
    // case with 422 outside and 1 inside expects 422.
    int status;
    QByteArray body;
    bool isApiError;
    // Not read when isApiError is false, since the loop moves on before comparing it.
    QString description; // of the API error
    // An invalid QVariant stands for a missing key, because that is what value() returns for one.
    // Shape C and the HTML 403 expect this.
    QVariant code;       // "code" of the user info
};

TEST_F(FerrowErrorTest, BodyShapesGiveApiErrors)
{
    // Shape A has error and error_description, B has type, status, code and message, and C has
    // error alone. A body that fits both A and B is read as A. The description is the localized
    // text of the code if there is one, otherwise the server's own text: invalid_grant has none
    // and gives "bad password". A body of no shape yields an API error at 403 but not at 502.
    const ShapeCase cases[] = {
        {"A, code with a text", 401, R"({"error":"no_device_has_been_registered","error_description":"no device"})",
         true, QStringLiteral("This device is not registered."), QStringLiteral("no_device_has_been_registered")},
        {"A, code without a text", 400, R"({"error":"invalid_grant","error_description":"bad password"})", true,
         QStringLiteral("bad password"), QStringLiteral("invalid_grant")},
        {"A, localized text empty", 400, R"({"error":"localized_but_empty","error_description":"fallback"})", true,
         QStringLiteral("fallback"), QStringLiteral("localized_but_empty")},
        {"A wins over B", 409,
         R"({"error":"e","error_description":"d","type":"t","status":409,"code":"c","message":"m"})", true,
         QStringLiteral("d"), QStringLiteral("e")},
        {"B, message", 409, R"({"type":"conflict","status":409,"code":"item_exists_error","message":"exists"})", true,
         QStringLiteral("item_exists_error"), QStringLiteral("item_exists_error")},
        {"B, unknown code", 422, R"({"type":"t","status":1,"code":"nope","message":"Plain message"})", true,
         QStringLiteral("Plain message"), QStringLiteral("nope")},
        {"C", 500, R"({"error":"Something broke"})", true, QStringLiteral("Something broke"), QVariant()},
        {"object of no shape", 400, R"({"message":"x"})", false, {}, {}},
        {"array", 400, R"([1,2])", false, {}, {}},
        {"empty body", 401, "", false, {}, {}},
        {"HTML 403", 403, "<html><body>Forbidden</body></html>", true, QStringLiteral("Access is forbidden."),
         QVariant()},
        {"HTML 502", 502, "<html><body>Bad gateway</body></html>", false, {}, {}},
    };
    for (const ShapeCase &c : cases) {
        SCOPED_TRACE(c.name);
        const auto apiError = extractFerrowError(failed(c.status, c.body));
        // Fatal, so a mismatch also ends the cases after it; the trace names the one that failed.
        ASSERT_EQ(bool(apiError), c.isApiError);
        if (!apiError)
            continue;
        EXPECT_EQ(apiError->domain(), FerrowErrorDomain);
        EXPECT_EQ(apiError->code(), c.status);
        EXPECT_EQ(apiError->localizedDescription(), c.description);
        EXPECT_EQ(apiError->userInfo().value(FerrowErrorCodeKey), c.code);
        // A plain status error keeps the raw body under this key, as the test of
        // ferrow_errorFromHTTPURLResponse shows; an API error must not carry it.
        EXPECT_FALSE(apiError->userInfo().contains(Error::LocalizedRecoverySuggestionKey));
    }
}

TEST_F(FerrowErrorTest, BodyKeysPassThroughAndNonJsonBodiesAreLogged)
{
    const auto apiError = extractFerrowError(
        failed(400, R"({"error":"e","error_description":"d","request_id":"r-1","help_url":"h","errors":[1]})"));
    ASSERT_TRUE(apiError);
    EXPECT_EQ(apiError->userInfo().value(FerrowErrorRequestIDKey).toString(), QStringLiteral("r-1"));
    EXPECT_EQ(apiError->userInfo().value(FerrowErrorHelpURLKey).toString(), QStringLiteral("h"));
    EXPECT_TRUE(apiError->userInfo().contains(FerrowErrorErrorsKey));

    // Has to exist before the extraction below, whose log output it is there to catch.
    ferrow::log::ScopedLogCapture capture;
    EXPECT_FALSE(extractFerrowError(failed(502, "upstream down")));
    EXPECT_TRUE(capture.logger().contains(QStringLiteral("upstream down")));
    // Transport errors carry no response.
    EXPECT_FALSE(extractFerrowError(Error(Error::NetworkDomain, Error::TimedOut)));
}

TEST_F(FerrowErrorTest, ErrorFromResponseMatchesExtraction)
{
    const QByteArray body = R"({"type":"conflict","status":409,"code":"item_exists_error","message":"exists"})";
    const Error fromResponse = ferrow_errorFromHTTPURLResponse(409, body);
    const auto extracted = extractFerrowError(failed(409, body));
    ASSERT_TRUE(extracted);
    EXPECT_EQ(fromResponse, *extracted);
    // User info is compared on its own so that the check does not depend on what the equality
    // operator covers.
    EXPECT_EQ(fromResponse.userInfo(), extracted->userInfo());

    // A body of no known shape still gives an error here, where extraction gives none: the status
    // becomes the code and the body the recovery suggestion.
    const Error plain = ferrow_errorFromHTTPURLResponse(502, "gateway down");
    EXPECT_TRUE(isHTTPClientErrorDomain(plain));
    EXPECT_EQ(plain.code(), 502);
    EXPECT_EQ(plain.localizedRecoverySuggestion(), QStringLiteral("gateway down"));
}

TEST_F(FerrowErrorTest, PredicatesFollowCodeAndStatus)
{
    // The same body is used at two statuses to show that the device predicate needs the code and a
    // 401 together.
    const QByteArray device = R"({"error":"no_device_has_been_registered","error_description":"x"})";
    const auto at401 = extractFerrowError(failed(401, device));
    const auto at400 = extractFerrowError(failed(400, device));
    ASSERT_TRUE(at401 && at400);
    EXPECT_TRUE(isDeviceAuthorizationError(*at401));
    EXPECT_FALSE(isDeviceAuthorizationError(*at400));
    EXPECT_EQ(ferrowErrorCode(*at401), QStringLiteral("no_device_has_been_registered"));
    // This is the server's text, although the code has a localized one that localizedDescription()
    // prefers.
    EXPECT_EQ(ferrowErrorDescription(*at401), QStringLiteral("x"));

    // Unlike the device predicate, this one holds at each of the three statuses. The empty
    // error_description still counts as shape A.
    for (int status : {400, 401, 403}) {
        const auto totp = extractFerrowError(failed(status, R"({"error":"require_totp_onetime_token","error_description":""})"));
        ASSERT_TRUE(totp);
        EXPECT_TRUE(isOnetimeTokenRequiredError(*totp));
        EXPECT_FALSE(isCannotLoginWithOverlappedEmailError(*totp));
    }
    const auto overlapped =
        extractFerrowError(failed(400, R"({"error":"cannot_login_with_overlapped_email","error_description":""})"));
    ASSERT_TRUE(overlapped);
    EXPECT_TRUE(isCannotLoginWithOverlappedEmailError(*overlapped));

    // Shape C has no code; other domains answer no.
    const auto shapeC = extractFerrowError(failed(401, R"({"error":"no_device_has_been_registered"})"));
    ASSERT_TRUE(shapeC);
    EXPECT_FALSE(ferrowErrorCode(*shapeC));
    EXPECT_FALSE(isDeviceAuthorizationError(*shapeC));
    // Code and status would both fit, so only the domain can make the answer no.
    const Error foreign(QStringLiteral("other"), 401, {{FerrowErrorCodeKey, FerrowErrorCodeNoDeviceHasBeenRegistered}});
    EXPECT_FALSE(ferrowErrorCode(foreign));
    EXPECT_FALSE(isDeviceAuthorizationError(foreign));
    // An empty code is reported as no code, not as an empty string.
    const Error emptyCode(FerrowErrorDomain, 400, {{FerrowErrorCodeKey, QString()}});
    EXPECT_FALSE(ferrowErrorCode(emptyCode));
}

TEST_F(FerrowErrorTest, LocalizationAndAlertTexts)
{
    EXPECT_TRUE(FerrowErrorLocalizableWithErrorCode(QStringLiteral("forbidden_403")));
    EXPECT_FALSE(FerrowErrorLocalizableWithErrorCode(QString()));
    EXPECT_FALSE(FerrowErrorLocalizableWithErrorCode(QStringLiteral("nope")));
    // Listed as localizable but missing from the table: the code itself comes back.
    EXPECT_EQ(FerrowErrorLocalizedDescriptionWithErrorCode(QStringLiteral("item_exists_error")),
              QStringLiteral("item_exists_error"));
    // An empty text counts as none, which lets the description fall back to error_description in
    // the table of shapes.
    EXPECT_FALSE(FerrowErrorLocalizedDescriptionWithErrorCode(QStringLiteral("localized_but_empty")));
    EXPECT_EQ(ferrowForbiddenError().localizedDescription(), QStringLiteral("Access is forbidden."));

    const Error apiError = *extractFerrowError(failed(409, R"({"type":"t","status":409,"code":"nope","message":"m"})"));
    EXPECT_TRUE(ferrow_localizable(*extractFerrowError(failed(403, R"({"error":"forbidden_403","error_description":""})"))));
    EXPECT_FALSE(ferrow_localizable(apiError));
    EXPECT_FALSE(ferrow_localizedDescription(apiError)); // a code without a text gives none

    const Error transport(Error::NetworkDomain, Error::TimedOut,
                          {{Error::LocalizedDescriptionKey, QStringLiteral("The request timed out.")}});
    EXPECT_EQ(ferrow_localizedDescription(transport), QStringLiteral("The request timed out."));
    // With a default message, the error's text follows on a new line after a U+30FB dot; with a
    // null default it stands alone. An API error's own description replaces the default
    // altogether, so the last check gets "m".
    EXPECT_EQ(ferrow_alertMessageWithDefaultMessage(transport, QStringLiteral("Upload failed.")),
              QStringLiteral("Upload failed.\n\u30FBThe request timed out."));
    EXPECT_EQ(ferrow_alertMessageWithDefaultMessage(transport, QString()), QStringLiteral("The request timed out."));
    EXPECT_EQ(ferrow_alertMessageWithDefaultMessage(apiError, QStringLiteral("Upload failed.")), QStringLiteral("m"));
}

TEST_F(FerrowErrorTest, WithoutResourcesNothingIsLocalizable)
{
    // Runs after SetUp, so it overrides the installed resources for this test alone.
    KVTLocalizableResources::setBundlePath(QStringLiteral("/nonexistent/Localizable-Resources"));
    EXPECT_FALSE(FerrowErrorLocalizableWithErrorCode(QStringLiteral("forbidden_403")));
    const Error forbidden = ferrowForbiddenError();
    EXPECT_EQ(forbidden.code(), 403);
    // The key is left out rather than set to an empty text.
    EXPECT_FALSE(forbidden.userInfo().contains(Error::LocalizedDescriptionKey));
    // With resources this code at 401 reads "This device is not registered."; without them the
    // server's text comes through.
    const auto apiError = extractFerrowError(failed(401, R"({"error":"no_device_has_been_registered","error_description":"raw"})"));
    ASSERT_TRUE(apiError);
    EXPECT_EQ(apiError->localizedDescription(), QStringLiteral("raw"));
}

} // namespace
