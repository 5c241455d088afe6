#include "support/authenticate/AuthError.h"
#include "authenticate/Authenticator.h"
#include "authenticate/DeviceAuthorizationMessage.h"
#include "quorvane/DeviceAuthorizationError.h"

#include "support/localization/L10n.h"

#include "FerrowError.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace ferrow;

namespace {

Error apiError(int status, const QString &code, const QString &description = QStringLiteral("The service refused."))
{
    QVariantMap info{{Error::LocalizedDescriptionKey, description}};
    if (!code.isEmpty())
        info.insert(kvt::FerrowErrorCodeKey, code);
    return Error(kvt::FerrowErrorDomain, status, info);
}

TEST(DeviceAuthorizationErrorTest, CodesMapExactlyAndCaseSensitively)
{
    using E = DeviceAuthorizationError;
    const struct
    {
        const char *code;
        E::Case expected;
    } cases[] = {
        {"device_exists_but_digest_wrong", E::deviceExistsButDigestWrong},
        {"no_device_has_been_registered", E::noDeviceHasBeenRegistered},
        {"request_header_has_no_digest", E::requestHeaderHasNoDigest},
        {"this_device_does_not_be_permitted_by_admin", E::thisDeviceDoesNotPermittedByAdmin},
        {"request_header_has_no_uuid", E::requestHeaderHasNoUuid},
        {"device_exists_but_uuid_wrong", E::deviceExistsButUuidWrong},
        {"not_set_device_restriction", E::notSetQuorvane},
        {"this_device_does_not_permitted_by_admin", E::unknown},
        {"No_Device_Has_Been_Registered", E::unknown},
        {"no_device_has_been_registered ", E::unknown},
        {"same_uuid_exists_in_enterprise", E::unknown},
        {"", E::unknown},
    };
    for (const auto &c : cases)
        EXPECT_EQ(E(QString::fromLatin1(c.code)).value(), c.expected) << c.code;
}

TEST(DeviceAuthorizationErrorTest, MessagesFollowTheCase)
{
    using E = DeviceAuthorizationError;
    EXPECT_EQ(localizedMessage(E(E::thisDeviceDoesNotPermittedByAdmin)),
              L10n::deviceRestrictionLabelThisDeviceDoesNotPermitted());
    for (E::Case registration : {E::deviceExistsButDigestWrong, E::noDeviceHasBeenRegistered, E::requestHeaderHasNoDigest,
                                 E::requestHeaderHasNoUuid, E::deviceExistsButUuidWrong}) {
        EXPECT_EQ(localizedMessage(E(registration)), L10n::deviceRestrictionLabelNoDeviceHasBeenRegistered());
    }
    EXPECT_EQ(localizedMessage(E(E::unknown)), QStringLiteral("unknown"));
    EXPECT_EQ(localizedMessage(E(E::notSetQuorvane)), QStringLiteral("unknown"));
    EXPECT_NE(L10n::deviceRestrictionLabelNoDeviceHasBeenRegistered(),
              QStringLiteral("device_restriction.label.no_device_has_been_registered"));

    QSet<E> set{E(E::unknown), E(QStringLiteral("x")), E(E::notSetQuorvane)};
    EXPECT_EQ(set.size(), 2);
}

TEST(AuthErrorTest, ServiceCodesMapToSignInCases)
{
    const struct
    {
        Error error;
        AuthError expected;
    } cases[] = {
        {apiError(400, QStringLiteral("require_totp_onetime_token")),
         AuthError::onetimeTokenRequired(QStringLiteral("require_totp_onetime_token"))},
        {apiError(400, QStringLiteral("require_hotp_onetime_token")),
         AuthError::onetimeTokenRequired(QStringLiteral("require_hotp_onetime_token"))},
        {apiError(400, QStringLiteral("invalid_resource_owner")), AuthError::invalidResourceOwner()},
        {apiError(400, QStringLiteral("cannot_login_with_overlapped_email")), AuthError::overlappedEmail()},
        {apiError(400, QStringLiteral("invalid_onetime_token"), QStringLiteral("Wrong token")),
         AuthError::unkwown(QStringLiteral("Wrong token"))},
        {apiError(500, QString(), QStringLiteral("No code")), AuthError::unkwown(QStringLiteral("No code"))},
        {Error(Error::NetworkDomain, Error::CannotConnectToHost, {{Error::LocalizedDescriptionKey, QStringLiteral("Refused")}}),
         AuthError::unkwown(QStringLiteral("Refused"))},
        {Error(QStringLiteral("com.brindlecove.kvt"), 0, {{Error::LocalizedDescriptionKey, QStringLiteral("Not ready")}}),
         AuthError::unkwown(QStringLiteral("Not ready"))},
        // Cancellation wins over everything else the error says.
        {Error(Error::NetworkDomain, Error::Cancelled, {{kvt::FerrowErrorCodeKey, QStringLiteral("invalid_resource_owner")}}),
         AuthError::cancel()},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Authenticator::authError(c.error), c.expected) << c.error.debugDescription().toStdString();
}

TEST(AuthErrorTest, SetupTwoStepVerificationUsesTheSdkTextOrTheCode)
{
    const AuthError error(apiError(400, QStringLiteral("require_set_onetime_password")));
    ASSERT_EQ(error.kind(), AuthError::Kind::setupTwoStepVerification);
    const auto sdkText = kvt::FerrowErrorLocalizedDescriptionWithErrorCode(QStringLiteral("require_set_onetime_password"));
    EXPECT_EQ(error.message(), sdkText.value_or(QStringLiteral("require_set_onetime_password")));
    EXPECT_EQ(error.displayText(), error.message());
}

TEST(AuthErrorTest, DisplayTexts)
{
    EXPECT_EQ(AuthError::onetimeTokenRequired(QStringLiteral("require_totp_onetime_token")).displayText(),
              QStringLiteral("onetimeTokenRequired"));
    EXPECT_EQ(AuthError::cancel().displayText(), QStringLiteral("Canceled"));
    EXPECT_EQ(AuthError::unkwown(QStringLiteral("m")).displayText(), QStringLiteral("m"));
    EXPECT_EQ(AuthError::invalidResourceOwner().displayText(), L10n::loginErrorLabelInvalidResourceOwner());
    EXPECT_EQ(AuthError::overlappedEmail().displayText(), L10n::loginErrorCannotLoginWithOverlappedEmail());
}

} // namespace
