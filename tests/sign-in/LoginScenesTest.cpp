/*
 * Plays the login and token scenes through their view controllers and compares the result with
 * what reached the dev service. Tests that open a window call openController, fill the current
 * scene, start an action and then read three records: the alerts shown, the counters in m_delegate
 * and the service's request log. Faults and one-time tokens have to be set on the service before
 * the request they are meant for goes out. Answers arrive through the event loop, so results that
 * depend on them are awaited with waitUntil. The closing test works on a scene object alone and
 * checks how token characters are counted and cut.
 */
#include "SignInWindowTestSupport.h"

#include "TestSupport.h"

#include "authenticate/AuthInitialViewController.h"
#include "support/authenticate/UserSecretInfo.h"
#include "support/localization/L10n.h"
#include "sign-in/LoginViewController.h"
#include "sign-in/TwoStepVerificationViewController.h"

#include "KVTRestClient.h"

#include "testing/RecordingUrlOpener.h"

#include <QUrlQuery>

using namespace ferrow;
using namespace ferrow::test;
using Scene = AuthenticateWindowController::Scene;

namespace {

// Rebuilds the logged form fields as a query so that tests can tell a field that was left out from
// one sent empty: queryItemValue gives an empty string for both, while hasQueryItem separates
// them.
QUrlQuery formOf(const ferrow::dev::LoggedRequest &request)
{
    QUrlQuery query;
    for (auto it = request.form.cbegin(); it != request.form.cend(); ++it)
        query.addQueryItem(it.key(), it.value());
    return query;
}

} // namespace

class LoginScenesTest : public SignInWindowTest
{
};

// Follows one successful sign-in from the typed alias to the closed window. The order of effects
// is logout, switch of environment, grant, device check, stored secret and closing, and the checks
// read a trace of each one.
TEST_F(LoginScenesTest, AliasHostResolvesAndSuccessRunsTheDeviceCheckToCompletion)
{
    openController();
    ASSERT_EQ(controller()->scene(), Scene::login);
    signInThroughLoginForm(QStringLiteral("devhost"));

    // The environment switches to the alias's target before the grant goes out.
    EXPECT_EQ(m_delegate->logouts, 1);
    // Comparing the whole list proves two things at once: there was a single switch, and it went
    // to the resolved address and not to the word "devhost".
    EXPECT_EQ(m_delegate->environments, QStringList{serviceHost()});
    ASSERT_TRUE(waitUntil([&] { return m_delegate->authorized == 1; }));

    const auto grant = devService().log().last(QStringLiteral("POST"), QStringLiteral("/oauth/token"));
    // The optional is dereferenced on the next line, so a missing grant has to end the test here.
    ASSERT_TRUE(grant.has_value());
    const QUrlQuery form = formOf(*grant);
    EXPECT_EQ(form.queryItemValue(QStringLiteral("username")), devService().demoLogin());
    // No team account was entered, so the field must be absent from the request altogether.
    // Comparing its value with an empty string would also pass for a field sent empty.
    EXPECT_FALSE(form.hasQueryItem(QStringLiteral("enterprise_account")));
    // The device check asked for the enterprise, and the sign-in was recorded for this run.
    EXPECT_GE(devService().log().count(QStringLiteral("GET"), QStringLiteral("/enterprises/current")), 1);
    ASSERT_TRUE(m_delegate->authenticateContext().has_value());
    EXPECT_EQ(m_delegate->authenticateContext()->hostname(), serviceHost());
    const auto stored = UserSecretInfo::get();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->password(), devService().demoPassword());
    // Closing has a wait of its own because the authorized count reaching 1 does not yet say that
    // the window has closed.
    EXPECT_TRUE(waitUntil([&] { return m_delegate->closed == 1; }));
}

// A host name that cannot be resolved has to stop the sign-in before the environment is touched.
// The alert is therefore the one visible result, and both the logout count and the request log
// stay at zero.
TEST_F(LoginScenesTest, UnknownHostShowsTheAlertAndSendsNothing)
{
    openController();
    signInThroughLoginForm(QStringLiteral("nowhere.example"));

    // Guards the index below, and also fails if the same refusal is reported twice.
    ASSERT_EQ(alerts().size(), 1u);
    EXPECT_EQ(alerts()[0].alert.messageText, L10n::loginErrorLabelInvalidHostDomainName());
    EXPECT_EQ(alerts()[0].alert.alertStyle, AlertStyle::Critical);
    auto *login = sceneAs<LoginViewController>();
    EXPECT_EQ(login->authState(), LoginViewController::AuthState::end);
    // In the alias test the switch of environment brings one logout. Zero here shows that the
    // present session was left alone.
    EXPECT_EQ(m_delegate->logouts, 0);
    spinFor(std::chrono::milliseconds(50)); // a grace period: a request that must not go has no sign
    // Counts requests of whatever method and path, so a stray device check would be noticed as
    // well as a grant.
    EXPECT_EQ(devService().log().size(), 0);
}

// Runs two kinds of refusal through the same steps, each with a newly opened controller. An empty
// password in a row means the correct demo password, and an empty expected message means that some
// non-empty text is enough.
TEST_F(LoginScenesTest, FailuresBecomeAlertsAndLeaveTheFormUsable)
{
    struct Case
    {
        const char *name;
        // Runs after the controller is open and before the sign-in starts, so a fault added here
        // is in place for the grant.
        std::function<void()> arrange;
        QString password;
        QString expectedMessage;
    };
    const std::vector<Case> cases{
        {"wrong password", [] {}, QStringLiteral("not-the-password"),
         L10n::loginErrorLabelInvalidResourceOwner()},
        {"server error", [this] {
             // The error code has no message of its own in this table, so the row checks just that
             // the user is told something. The fault is limited to one use, which this row's
             // single grant consumes.
             devService().faults().add(ferrow::dev::Fault::on(QStringLiteral("POST"), QStringLiteral("/oauth/token"))
                                             .respondWithJson(400, {{QStringLiteral("error"), QStringLiteral("odd_failure")},
                                                                    {QStringLiteral("error_description"), QStringLiteral("Something odd.")}})
                                             .times(1));
         },
         QString(), QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The wait further down ends as soon as the list is non-empty. An alert left from the
        // previous row would end it at once and be checked in place of the new one.
        alerts().clear();
        openController();
        c.arrange();
        auto *login = sceneAs<LoginViewController>();
        login->setUsernameText(devService().demoLogin());
        login->setPasswordText(c.password.isEmpty() ? devService().demoPassword() : c.password);
        login->authenticateAction();
        // These two checks come straight after the action, before waitUntil lets the answer in, so
        // they see the form while its request is under way.
        EXPECT_EQ(login->authState(), LoginViewController::AuthState::begin);
        EXPECT_FALSE(login->areFieldsEnabled());
        ASSERT_TRUE(waitUntil([&] { return !alerts().empty(); }));
        if (!c.expectedMessage.isEmpty())
            EXPECT_EQ(alerts()[0].alert.messageText, c.expectedMessage);
        else
            EXPECT_FALSE(alerts()[0].alert.messageText.isEmpty());
        // After the failure the typed text is still there and the button works again, so the user
        // can retry without filling in the form anew.
        EXPECT_EQ(login->authState(), LoginViewController::AuthState::end);
        EXPECT_TRUE(login->isAuthenticateEnabled());
        // The next edit applies the non-empty rule again.
        login->setPasswordText(QString());
        // Authentication has ended, so the button can now be disabled for one reason only: the
        // password is empty.
        EXPECT_FALSE(login->isAuthenticateEnabled());
        EXPECT_EQ(m_delegate->authorized, 0);
        // Compares with the count taken just before dismissing, so the check asks for one further
        // closing and does not depend on how many came earlier.
        const int closed = m_delegate->closed;
        controller()->dismiss();
        EXPECT_EQ(m_delegate->closed, closed + 1);
    }
}

// When an address belongs to several accounts, the form must ask for the team account. It does so
// in two steps: first the alert, then, once that is answered, the field and a request for focus.
TEST_F(LoginScenesTest, OverlappedEmailRevealsTheTeamAccountAfterOk)
{
    devService().faults().add(ferrow::dev::Fault::on(QStringLiteral("POST"), QStringLiteral("/oauth/token"))
                                  .respondWithJson(400, {{QStringLiteral("error"), QStringLiteral("cannot_login_with_overlapped_email")},
                                                         {QStringLiteral("error_description"), QStringLiteral("Several accounts.")}})
                                  .times(1));
    openController();
    auto *login = sceneAs<LoginViewController>();
    bool focused = false;
    // Connected before the sign-in so that an early signal would be caught too. The lambda writes
    // to a local variable of this test.
    QObject::connect(login, &LoginViewController::teamAccountFocusRequested, [&] { focused = true; });
    signInThroughLoginForm();
    ASSERT_TRUE(waitUntil([&] { return !alerts().empty(); }));
    EXPECT_EQ(alerts()[0].alert.messageText, L10n::loginErrorCannotLoginWithOverlappedEmail());
    // Checked while the alert is still unanswered. Without this line a form that revealed the
    // field too early would pass.
    EXPECT_FALSE(login->isTeamAccountVisible());
    answerLastAlert();
    EXPECT_TRUE(login->isTeamAccountVisible());
    // The button that opens the team field has no more use once the field is there, so the two
    // swap places.
    EXPECT_FALSE(login->isTeamButtonVisible());
    EXPECT_TRUE(focused);
}

// Cancelling must win over an answer that arrives later: the window closes at once, and the late
// grant neither raises an alert nor counts as an authorization.
TEST_F(LoginScenesTest, CancelDuringARequestClosesTheWindowWithoutAlert)
{
    // Holding the answer back for 400 ms leaves time to cancel while the request is still open.
    devService().faults().add(ferrow::dev::Fault::on(QStringLiteral("POST"), QStringLiteral("/oauth/token"))
                                  .after(std::chrono::milliseconds(400)));
    openController();
    signInThroughLoginForm();
    // Waits until the service has logged the request. Cancelling earlier could stop the sign-in
    // before anything was sent, which is a different case.
    ASSERT_TRUE(waitUntil([&] { return devService().log().count(QStringLiteral("POST"), QStringLiteral("/oauth/token")) == 1; }));
    sceneAs<LoginViewController>()->cancelAction();
    EXPECT_EQ(m_delegate->closed, 1);
    // The held-back answer goes out (or finds its connection gone); then a grace period, since an
    // alert that must not come has no sign to await.
    ASSERT_TRUE(waitUntil([&] {
        // The wait above has already seen this request in the log, so the optional is read without
        // another check.
        const auto token = devService().log().last(QStringLiteral("POST"), QStringLiteral("/oauth/token"));
        return token->status != 0 || token->dropped;
    }));
    spinFor(std::chrono::milliseconds(100));
    EXPECT_TRUE(alerts().empty());
    EXPECT_EQ(m_delegate->authorized, 0);
}

TEST_F(LoginScenesTest, StoredUserFillsTheFormAndLinksStayOnTheTypedHost)
{
    // Saved before the controller opens, because the login scene takes its initial text from the
    // stored secret.
    UserSecretInfo::save(QStringLiteral("stored-login"), QStringLiteral("stored-secret"));
    auto opener = std::make_shared<RecordingUrlOpener>();
    // Links now go to the recorder, so the test can read the addresses and no browser starts.
    UrlOpener::setShared(opener);
    openController();
    auto *login = sceneAs<LoginViewController>();
    EXPECT_EQ(login->usernameText(), QStringLiteral("stored-login"));
    EXPECT_EQ(login->passwordText(), QStringLiteral("stored-secret"));
    EXPECT_TRUE(login->isAuthenticateEnabled());
    EXPECT_FALSE(login->isSignupVisible());
    EXPECT_TRUE(login->isHostEditable());

    login->setHostText(QStringLiteral("files.example.com:8443"));
    login->forgotPasswordAction();
    // With the host field empty, the sign-up link falls back to the public default domain, as the
    // second recorded address shows.
    login->setHostText(QString());
    login->signupAction();
    // Text that would carry a path or a query into the address is no host: nothing opens.
    login->setHostText(QStringLiteral("evil.example/x?y="));
    login->forgotPasswordAction();
    const auto opened = opener->urls();
    // Three actions ran, but the host text with a path and a query is refused, which leaves two
    // addresses. Their order is the order of the calls.
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened[0].toString(), QStringLiteral("https://files.example.com:8443/users/password/new"));
    EXPECT_EQ(opened[1].toString(),
              QStringLiteral("https://") + LoginViewController::publicDefaultDomain() + QStringLiteral("/users/sign_up"));
    // Takes the recorder out of the shared slot, which would otherwise keep it beyond this test.
    UrlOpener::setShared(nullptr);
}

// A refusal that asks for a time-based token is no error for the user: the scene changes and no
// alert appears. Two grants result, and the team account belongs to the first one only.
TEST_F(LoginScenesTest, TotpRefusalOpensTheTokenFormWhoseRequestCarriesNoTeamAccount)
{
    devService().setOnetimeToken(QStringLiteral("totp"), QStringLiteral("428913"));
    openController();
    auto *login = sceneAs<LoginViewController>();
    // Opens the team account field first; the sign-in below then sends its text with the password
    // grant.
    login->teamAction();
    login->setTeamAccountText(devService().demoEnterpriseAccount());
    signInThroughLoginForm();
    ASSERT_TRUE(waitForScene(Scene::twoStepVerification));
    EXPECT_TRUE(alerts().empty());

    auto *twoStep = sceneAs<TwoStepVerificationViewController>();
    EXPECT_EQ(twoStep->tokenType(), TwoStepVerificationViewController::totpTokenType);
    EXPECT_FALSE(twoStep->isPublishVisible());
    EXPECT_FALSE(twoStep->isAuthenticateEnabled());

    // Seven characters go in and the last is dropped, which leaves "428913", the token the service
    // expects.
    twoStep->setTokenText(QStringLiteral("4289135"));
    EXPECT_EQ(twoStep->tokenText(), QStringLiteral("428913"));
    EXPECT_TRUE(twoStep->isAuthenticateEnabled());
    // A complete token enables signing in but not publishing, which stays off for this token type.
    EXPECT_FALSE(twoStep->isPublishEnabled());
    twoStep->authenticateAction();
    ASSERT_TRUE(waitUntil([&] { return m_delegate->authorized == 1; }));

    const auto grants = devService().log().findAll(QStringLiteral("POST"), QStringLiteral("/oauth/token"));
    // The first grant is the refused one with the password, the second carries the token. Both are
    // indexed below, so the count has to hold.
    ASSERT_EQ(grants.size(), 2u);
    EXPECT_EQ(formOf(grants[0]).queryItemValue(QStringLiteral("enterprise_account")), devService().demoEnterpriseAccount());
    const QUrlQuery tokenForm = formOf(grants[1]);
    EXPECT_EQ(tokenForm.queryItemValue(QStringLiteral("onetime_token")), QStringLiteral("428913"));
    EXPECT_EQ(tokenForm.queryItemValue(QStringLiteral("username")), devService().demoLogin());
    EXPECT_FALSE(tokenForm.hasQueryItem(QStringLiteral("enterprise_account")));
    // A sign-in through the token form is not recorded for a later window of this run.
    EXPECT_FALSE(m_delegate->authenticateContext().has_value());
    // The login and password are kept for later use even though no context was recorded, so the
    // two stores must not be treated as one.
    EXPECT_TRUE(UserSecretInfo::get().has_value());
}

// With this token type the user can ask for a new token. That request succeeds without an alert,
// whereas a wrong token raises one and leaves the user on the same scene.
TEST_F(LoginScenesTest, HotpFormRequestsANewTokenSilentlyAndShowsWrongTokens)
{
    devService().setOnetimeToken(QStringLiteral("hotp"), QStringLiteral("771204"));
    openController();
    signInThroughLoginForm();
    ASSERT_TRUE(waitForScene(Scene::twoStepVerification));
    auto *twoStep = sceneAs<TwoStepVerificationViewController>();
    EXPECT_TRUE(twoStep->isPublishVisible());
    EXPECT_TRUE(twoStep->isPublishEnabled());

    // Two characters are an unfinished token. They are there to show that asking for a new token
    // empties the field.
    twoStep->setTokenText(QStringLiteral("12"));
    twoStep->publishOnetimeTokenAction();
    EXPECT_TRUE(twoStep->tokenText().isEmpty());
    // Read before the event loop runs again: the field is locked while the request for a new token
    // is open.
    EXPECT_FALSE(twoStep->isTokenFieldEnabled());
    ASSERT_TRUE(waitUntil([&] { return twoStep->authState() == TwoStepVerificationViewController::AuthState::end; }));
    EXPECT_TRUE(alerts().empty());
    // The field is still empty after the request, so signing in stays off while another token can
    // be requested.
    EXPECT_FALSE(twoStep->isAuthenticateEnabled());
    EXPECT_TRUE(twoStep->isPublishEnabled());

    // Six characters satisfy the length rule, so this token is sent and it is the service that
    // refuses it.
    twoStep->setTokenText(QStringLiteral("000000"));
    twoStep->authenticateAction();
    ASSERT_TRUE(waitUntil([&] { return !alerts().empty(); }));
    EXPECT_EQ(alerts()[0].alert.alertStyle, AlertStyle::Critical);
    EXPECT_EQ(controller()->scene(), Scene::twoStepVerification);
}

TEST(TwoStepTokenRule, CountsUserPerceivedCharacters)
{
    using C = TwoStepVerificationViewController;
    // "é" written as e + combining accent, and a flag of two regional indicators, are one
    // character each.
    const QString combining = QStringLiteral("e\u0301");
    // Each regional indicator lies outside the basic plane and takes two UTF-16 units, so this one
    // visible character has a QString size of 4.
    const QString flag = QStringLiteral("\U0001F1EF\U0001F1F5");
    const QString seven = combining + flag + QStringLiteral("12345");
    // The string counts 1 + 1 + 5 = 7 characters, while its QString size is 2 + 4 + 5 = 11. A rule
    // built on size() would cut it in the wrong place.
    EXPECT_EQ(C::characterCount(seven), 7);
    EXPECT_EQ(C::leadingCharacters(seven, 6), combining + flag + QStringLiteral("1234"));
    EXPECT_EQ(C::characterCount(QString()), 0);

    // The scene is built directly, without a window or the service, because the length rule needs
    // neither.
    C scene(QStringLiteral("host"), kvt::KVTAuthParameter(QStringLiteral("u"), QStringLiteral("p")),
            C::hotpTokenType);
    scene.setTokenText(QStringLiteral("12345"));
    EXPECT_FALSE(scene.isAuthenticateEnabled());
    scene.setTokenText(seven);
    // Six characters remain: the accented letter, the flag and "1234". The cut falls between whole
    // characters, so neither the accent nor half of the flag is lost.
    EXPECT_EQ(scene.tokenText(), combining + flag + QStringLiteral("1234"));
    EXPECT_TRUE(scene.isAuthenticateEnabled());
}
