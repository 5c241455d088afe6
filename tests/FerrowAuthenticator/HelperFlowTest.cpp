#include "HelperTestSupport.h"

#include "AuthURLViewController.h"
#include "L10n.h"

#include "TestSupport.h"

#include "quorvane/DeviceSecretRepogitory.h"
#include "sign-in/DeviceAuthStateCheckerViewController.h"
#include "sign-in/DeviceRegisterViewController.h"
#include "sign-in/LoginViewController.h"
#include "sign-in/TwoStepVerificationViewController.h"

#include "DeviceEndpoints.h"
#include "KVTRestClient.h"

#include "core/ProcessLauncher.h"
#include "core/UrlOpener.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonObject>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace ferrow;
using namespace ferrow::authenticator;
using namespace ferrow::test;
using namespace std::chrono_literals;
using Scene = AuthenticateWindowController::Scene;
using ferrow::dev::Fault;

namespace {

class HelperFlowTest : public HelperTest
{
protected:
    int authURLRequests() { return devService().log().count(QStringLiteral("GET"), QStringLiteral("/users/devices/auth_url")); }

    AuthenticateContext signedInContext()
    {
        const AppEnvironment *environment = delegate().appEnvironment();
        EXPECT_TRUE(environment && environment->authContext());
        return *environment->authContext();
    }

    // Signed in through the link with restriction on, Register pressed while the keychain
    // refuses everything; the alert that says so is shown.
    void registerWhileTheKeychainRefuses()
    {
        restrictDevices();
        launchWithURL();
        ASSERT_TRUE(waitForScene(Scene::login));
        signIn();
        ASSERT_TRUE(waitForScene(Scene::deviceRegister));
        m_keychain->setFailure(KeychainStatus::NotAvailable);
        sceneAs<DeviceRegisterViewController>()->submitAction();
        ASSERT_TRUE(waitUntil([&] { return !sheets().empty(); }));
        EXPECT_TRUE(sheets().back().alert.messageText.startsWith(L10n::deviceRestrictionErrorSecretNotStored()));
    }

    // The keychain holds, for the demo user on this host, the digest the service issued to this
    // computer.
    void expectIssuedSecretInTheKeychain()
    {
        DeviceSecretRepogitory stored;
        stored.restore();
        const auto secret = stored.find({devService().demoLogin(), std::nullopt, serviceHost()});
        ASSERT_TRUE(secret);
        const auto device = ferrow::dev::DeviceEndpoints::findDevice(devService().state(), devService().demoLogin(), deviceUuid());
        ASSERT_TRUE(device);
        EXPECT_EQ(secret->digest(), device->value(QStringLiteral("digest")).toString());
    }

    // Signed in through the link with restriction on, a device secret stored and the device
    // known to the service, waiting for approval; the approval screen is shown.
    void waitingForApproval()
    {
        signInWithARegisteredDevice();
        controller()->showDeviceAuthStateCheckerVC(signedInContext());
        ASSERT_TRUE(waitForScene(Scene::deviceAuthStateChecker));
    }

    // Waiting for approval, then approved: the one-time URL screen with its URL; none (and the
    // test failed) when it does not come.
    AuthURLViewController *approvedURLScreen()
    {
        waitingForApproval();
        EXPECT_TRUE(ferrow::dev::DeviceEndpoints::permit(devService().state(), devService().demoLogin()));
        m_clock->advance(10s);
        if (!waitForScene(Scene::authURL))
            return nullptr;
        auto *authURL = sceneAs<AuthURLViewController>();
        const bool fetched = waitUntil([&] { return authURL->state() == AuthURLViewController::State::fetched; });
        EXPECT_TRUE(fetched);
        return fetched ? authURL : nullptr;
    }

    // One tick of the approval polling; the caller awaits what its answer leads to.
    void pollOnce()
    {
        const int before = authURLRequests();
        m_clock->advance(10s);
        ASSERT_TRUE(waitForRequests(QStringLiteral("GET"), QStringLiteral("/users/devices/auth_url"), before + 1));
    }
};

TEST_F(HelperFlowTest, RegistersWaitsForApprovalAndHandsOutTheURL)
{
    restrictDevices();
    launchWithURL();
    ASSERT_TRUE(waitForScene(Scene::login));
    EXPECT_TRUE(window()->visible);
    EXPECT_EQ(window()->title, L10n::loginWindowTitle());
    EXPECT_EQ(sceneAs<LoginViewController>()->hostText(), serviceHost());

    // Signed in, the URL screen asks first; the service knows no device of this user.
    signIn();
    ASSERT_TRUE(waitForScene(Scene::deviceRegister));
    auto *registration = sceneAs<DeviceRegisterViewController>();
    EXPECT_EQ(registration->state(), DeviceRegisterViewController::State::noDeviceHasBeenRegistered);
    EXPECT_EQ(registration->messageText(), L10n::deviceRestrictionLabelNoDeviceHasBeenRegistered());
    EXPECT_EQ(authURLRequests(), 1);

    // The registration carries the device uuid both programs present; its secret is in the
    // keychain when the polling screen comes up.
    QObject::connect(controller(), &AuthenticateWindowController::sceneChanged, controller(), [this](Scene scene) {
        if (scene != Scene::deviceAuthStateChecker)
            return;
        DeviceSecretRepogitory stored;
        stored.restore();
        const auto secret = stored.find({devService().demoLogin(), std::nullopt, serviceHost()});
        EXPECT_TRUE(secret);
        if (secret) {
            EXPECT_EQ(secret->email(), devService().demoEmail());
        }
    });
    registration->submitAction();
    EXPECT_EQ(registration->state(), DeviceRegisterViewController::State::sending);
    ASSERT_TRUE(waitForScene(Scene::deviceAuthStateChecker));
    const auto posted = devService().log().last(QStringLiteral("POST"), QStringLiteral("/users/devices"));
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->json().value(QStringLiteral("uuid")).toString(), deviceUuid());
    EXPECT_EQ(posted->json().keys(), (QStringList{"description", "detail", "os", "uuid", "version"}));
    const auto device = ferrow::dev::DeviceEndpoints::findDevice(devService().state(), devService().demoLogin(), deviceUuid());
    ASSERT_TRUE(device);

    // The first poll comes one interval after the screen appeared, with the device headers. The
    // clock fires its timers as it moves and a poll shows its progress at once: none has begun.
    auto *approval = sceneAs<DeviceAuthStateCheckerViewController>();
    m_clock->advance(9s);
    EXPECT_EQ(approval->state(), DeviceAuthStateCheckerViewController::State::initial);
    EXPECT_EQ(authURLRequests(), 1);
    m_clock->advance(1s);
    ASSERT_TRUE(waitForRequests(QStringLiteral("GET"), QStringLiteral("/users/devices/auth_url"), 2));
    const auto poll = devService().log().last(QStringLiteral("GET"), QStringLiteral("/users/devices/auth_url"));
    EXPECT_EQ(poll->header("X-DEVICE-UUID"), deviceUuid().toUtf8());
    EXPECT_EQ(poll->header("X-DEVICE-DIGEST"), device->value(QStringLiteral("digest")).toString().toUtf8());
    ASSERT_TRUE(waitUntil([&] { return approval->state() == DeviceAuthStateCheckerViewController::State::initial; }));
    EXPECT_EQ(controller()->scene(), Scene::deviceAuthStateChecker);

    // Approved: the next poll gets a URL, and the URL screen fetches one of its own.
    ASSERT_TRUE(ferrow::dev::DeviceEndpoints::permit(devService().state(), devService().demoLogin()));
    m_clock->advance(10s);
    ASSERT_TRUE(waitForScene(Scene::authURL));
    auto *authURL = sceneAs<AuthURLViewController>();
    ASSERT_TRUE(waitUntil([&] { return authURL->state() == AuthURLViewController::State::fetched; }));
    EXPECT_EQ(authURLRequests(), 4);
    EXPECT_EQ(m_clock->activeTimerCount(), 0);
    const QString url = authURL->deviceAuthenticationURL()->url;
    EXPECT_TRUE(url.startsWith(devService().webBaseUrl() + QStringLiteral("/devices/authorize/"))) << url.toStdString();
    EXPECT_TRUE(authURL->areControlsVisible());

    // Copy: the URL alone on the clipboard and one notification.
    authURL->copyAction();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), url);
    ASSERT_TRUE(waitUntil([&] { return !m_notifications->delivered().isEmpty(); }));
    spinFor(50ms); // a grace period: a second notification would be an event that never comes
    ASSERT_EQ(m_notifications->delivered().size(), 1);
    EXPECT_EQ(m_notifications->delivered().first().title, QStringLiteral("Authenticator"));
    EXPECT_EQ(m_notifications->delivered().first().informativeText, QStringLiteral("URL をコピーしました。"));

    authURL->openAction();
    EXPECT_EQ(m_urlOpener->secretUrls(), QList<QUrl>{QUrl(url)});
}

// The keychain refuses the secret of a registration and the user opens the helper's link again:
// the window keeps the registration, saying that the secret waits (the URL screen would hand out
// an approval whose secret the next start lacks), and the store writes the secret as soon as the
// keychain answers; then the approval wait follows.
TEST_F(HelperFlowTest, ASecretTheKeychainRefusesStillWaitsWhenTheLinkIsOpenedAgain)
{
    registerWhileTheKeychainRefuses();
    answerLastSheet();
    EXPECT_EQ(sceneAs<DeviceRegisterViewController>()->messageText(), L10n::deviceRestrictionLabelSecretWaiting());
    ASSERT_TRUE(ferrow::dev::DeviceEndpoints::permit(devService().state(), devService().demoLogin()));

    delegate().applicationOpenURLs({helperURL()});
    ASSERT_EQ(controller()->scene(), Scene::deviceRegister);
    auto *registration = sceneAs<DeviceRegisterViewController>();
    EXPECT_TRUE(registration->isSecretUnstored());
    EXPECT_EQ(registration->messageText(), L10n::deviceRestrictionLabelSecretWaiting());

    m_keychain->setFailure(KeychainStatus::Success);
    m_clock->advance(DeviceSecretRepogitory::retryInterval);
    ASSERT_TRUE(waitForScene(Scene::deviceAuthStateChecker));
    expectIssuedSecretInTheKeychain();
    EXPECT_EQ(devService().log().count(QStringLiteral("POST"), QStringLiteral("/users/devices")), 1);
}

// The keychain refuses the secret of a registration: the screen says so and stays on Register,
// and stores the secret as soon as the keychain takes it, without registering again.
TEST_F(HelperFlowTest, ASecretTheKeychainRefusesIsStoredOnceTheKeychainAnswers)
{
    registerWhileTheKeychainRefuses();
    auto *registration = sceneAs<DeviceRegisterViewController>();
    const auto registrations = [this] { return devService().log().count(QStringLiteral("POST"), QStringLiteral("/users/devices")); };
    answerLastSheet();
    const size_t said = sheets().size();
    // Still refused: the ticks and a look back at the window change nothing and say nothing more.
    m_clock->advance(10s);
    registration->checkAgain();
    EXPECT_EQ(controller()->scene(), Scene::deviceRegister);
    EXPECT_TRUE(registration->isSecretUnstored());
    EXPECT_EQ(sheets().size(), said);

    m_keychain->setFailure(KeychainStatus::Success);
    m_clock->advance(10s);
    ASSERT_TRUE(waitForScene(Scene::deviceAuthStateChecker));
    EXPECT_EQ(registrations(), 1);
    expectIssuedSecretInTheKeychain();
}

// What the URL screen cannot do it says: a clipboard that does not keep the URL, a desktop
// without a browser, a browser that cannot be started.
TEST_F(HelperFlowTest, CopyAndOpenThatCannotBeDoneAreSaid)
{
    AuthURLViewController *authURL = approvedURLScreen();
    ASSERT_NE(authURL, nullptr);
    sheets().clear();

    // Another program takes the clipboard back the moment the URL lands there.
    QClipboard *clipboard = QGuiApplication::clipboard();
    bool takingBack = false;
    const auto takeBack = QObject::connect(clipboard, &QClipboard::dataChanged, [&] {
        if (takingBack)
            return;
        takingBack = true;
        clipboard->setText(QStringLiteral("someone else's"));
        takingBack = false;
    });
    authURL->copyAction();
    QObject::disconnect(takeBack);
    ASSERT_TRUE(waitUntil([&] { return sheets().size() == 1u; }));
    EXPECT_EQ(sheets().back().alert.messageText, L10n::deviceRestrictionAuthUrlAlertCopyFailed());
    EXPECT_TRUE(m_notifications->delivered().isEmpty());

    // No browser on the desktop: nothing is started.
    const auto opened = m_urlOpener->urls().size();
    m_desktopHandlers->handlers.clear();
    authURL->openAction();
    ASSERT_TRUE(waitUntil([&] { return sheets().size() == 2u; }));
    EXPECT_EQ(sheets().back().alert.messageText, L10n::deviceRestrictionAuthUrlAlertNoBrowser());
    EXPECT_EQ(m_urlOpener->urls().size(), opened);

    // A browser that cannot be started.
    m_desktopHandlers->handlers.insert(QStringLiteral("http"), QStringLiteral("firefox-esr.desktop"));
    m_desktopHandlers->handlers.insert(QStringLiteral("https"), QStringLiteral("firefox-esr.desktop"));
    m_urlOpener->setResult(false);
    authURL->openAction();
    ASSERT_TRUE(waitUntil([&] { return sheets().size() == 3u; }));
    EXPECT_EQ(sheets().back().alert.messageText, L10n::deviceRestrictionAuthUrlAlertOpenFailed());
    EXPECT_EQ(controller()->scene(), Scene::authURL);
}

// Every local user can read every process's arguments, and the one-time URL signs this computer
// in for whoever opens it first: while the desktop's opener runs, no process shows its token.
TEST_F(HelperFlowTest, OneTimeURLStandsInNoProcessArguments)
{
    AuthURLViewController *authURL = approvedURLScreen();
    ASSERT_NE(authURL, nullptr);
    const QString url = authURL->deviceAuthenticationURL()->url;
    const QString token = url.section(QLatin1Char('/'), -1);
    ASSERT_GE(token.size(), 16) << url.toStdString();

    // A stand-in "xdg-open" first on PATH: it records what it was given, then waits until the
    // test has looked at every process.
    const QString root = scratchDir(QStringLiteral("authenticator-open"));
    const QByteArray record = QFile::encodeName(root + QStringLiteral("/opened"));
    const QByteArray release = QFile::encodeName(root + QStringLiteral("/release"));
    ASSERT_EQ(::mkfifo(release.constData(), 0600), 0);
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/bin")));
    QFile fake(root + QStringLiteral("/bin/xdg-open"));
    ASSERT_TRUE(fake.open(QIODevice::WriteOnly));
    fake.write("#!/bin/sh\nprintf '%s' \"$1\" > '" + record + ".part' && mv '" + record + ".part' '" + record
               + "'\ntimeout " + QByteArray::number(qint64(scaled(30s).count()) / 1000) + " cat '" + release + "' > /dev/null\n");
    fake.close();
    fake.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("PATH", QFile::encodeName(root) + "/bin:" + path);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(root));
    UrlOpener::setShared(std::make_shared<XdgUrlOpener>(std::make_shared<QtProcessLauncher>()));

    authURL->openAction();
    const bool opened = waitUntil([&] { return QFile::exists(QFile::decodeName(record)); });
    QStringList showing;
    for (const QFileInfo &process : QDir(QStringLiteral("/proc")).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile arguments(process.absoluteFilePath() + QStringLiteral("/cmdline"));
        if (arguments.open(QIODevice::ReadOnly) && arguments.readAll().contains(token.toUtf8()))
            showing.append(process.fileName());
    }
    if (const int writer = ::open(release.constData(), O_WRONLY | O_NONBLOCK); writer >= 0)
        ::close(writer);
    qputenv("PATH", path);
    qputenv("XDG_RUNTIME_DIR", runtime);
    UrlOpener::setShared(m_urlOpener);

    ASSERT_TRUE(opened);
    EXPECT_EQ(showing, QStringList()) << "processes showing the token";
    // The opener got a page of this user's that forwards to the URL.
    QFile recorded(QFile::decodeName(record));
    ASSERT_TRUE(recorded.open(QIODevice::ReadOnly));
    const QUrl page(QString::fromUtf8(recorded.readAll()));
    ASSERT_TRUE(page.isLocalFile()) << page.toString().toStdString();
    QFile forwarding(page.toLocalFile());
    ASSERT_TRUE(forwarding.open(QIODevice::ReadOnly));
    EXPECT_EQ(forwarding.permissions() & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser), QFile::Permissions());
    EXPECT_TRUE(forwarding.readAll().contains(url.toUtf8()));
}

TEST_F(HelperFlowTest, TwoStepVerificationSignsInWithNameAndPasswordOnly)
{
    const struct
    {
        const char *kind;
        bool publishVisible;
    } cases[] = {{"totp", false}, {"hotp", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind);
        devService().setOnetimeToken(QString::fromLatin1(c.kind), QStringLiteral("123456"));
        devService().log().clear();
        if (!controller())
            launchWithURL();
        else
            controller()->logout();
        ASSERT_TRUE(waitForScene(Scene::login));

        signIn(devService().demoEnterpriseAccount());
        ASSERT_TRUE(waitForScene(Scene::twoStepVerification));
        auto *twoStep = sceneAs<TwoStepVerificationViewController>();
        EXPECT_EQ(twoStep->isPublishVisible(), c.publishVisible);
        EXPECT_FALSE(twoStep->isAuthenticateEnabled());

        // A pasted 8-character text leaves its first six.
        twoStep->setTokenText(QStringLiteral("12345678"));
        EXPECT_EQ(twoStep->tokenText(), QStringLiteral("123456"));
        EXPECT_TRUE(twoStep->isAuthenticateEnabled());
        EXPECT_FALSE(twoStep->isPublishEnabled());
        twoStep->authenticateAction();
        ASSERT_TRUE(waitForScene(Scene::authURL));

        const auto grants = devService().log().findAll(QStringLiteral("POST"), QStringLiteral("/oauth/token"));
        ASSERT_EQ(grants.size(), 2u);
        EXPECT_EQ(grants.front().form.value(QStringLiteral("enterprise_account")), devService().demoEnterpriseAccount());
        EXPECT_EQ(grants.back().form.value(QStringLiteral("onetime_token")), QStringLiteral("123456"));
        EXPECT_FALSE(grants.back().form.contains(QStringLiteral("enterprise_account")));
        EXPECT_EQ(signedInContext().authParam().onetimeToken(), QStringLiteral("123456"));
        // The URL screen's refusal (no restriction here) opens an alert: dismiss it for the next case.
        ASSERT_TRUE(waitUntil([&] { return !sheets().empty(); }));
        sheets().clear();
    }
}

TEST_F(HelperFlowTest, NewTokenRequestEmptiesTheFieldAndOnlyLogsItsFailure)
{
    devService().setOnetimeToken(QStringLiteral("hotp"), QStringLiteral("123456"));
    launchWithURL();
    ASSERT_TRUE(waitForScene(Scene::login));
    signIn();
    ASSERT_TRUE(waitForScene(Scene::twoStepVerification));
    auto *twoStep = sceneAs<TwoStepVerificationViewController>();
    twoStep->setTokenText(QStringLiteral("12345"));
    EXPECT_FALSE(twoStep->isAuthenticateEnabled());
    EXPECT_FALSE(twoStep->isPublishEnabled());

    twoStep->publishOnetimeTokenAction();
    EXPECT_TRUE(twoStep->tokenText().isEmpty());
    EXPECT_FALSE(twoStep->isPublishEnabled());
    ASSERT_TRUE(waitUntil([&] { return twoStep->authState() == TwoStepVerificationViewController::AuthState::end; }));
    EXPECT_FALSE(twoStep->isAuthenticateEnabled());
    EXPECT_TRUE(twoStep->isPublishEnabled());
    EXPECT_FALSE(devService().log().last(QStringLiteral("POST"), QStringLiteral("/oauth/token"))->form.contains(QStringLiteral("onetime_token")));

    // A refused request for a token is logged, not shown.
    devService().faults().add(Fault::on(QStringLiteral("POST"), QStringLiteral("/oauth/token")).respondWith(503).times(1));
    twoStep->publishOnetimeTokenAction();
    ASSERT_TRUE(waitUntil([&] { return twoStep->authState() == TwoStepVerificationViewController::AuthState::end; }));
    EXPECT_TRUE(sheets().empty());
    EXPECT_EQ(controller()->scene(), Scene::twoStepVerification);
}

TEST_F(HelperFlowTest, WithoutDeviceRestrictionTheAlertComesFirstThenTheLogin)
{
    launchWithURL();
    ASSERT_TRUE(waitForScene(Scene::login));
    signIn();
    ASSERT_TRUE(waitForScene(Scene::authURL));
    ASSERT_TRUE(waitUntil([&] { return !sheets().empty(); }));
    EXPECT_EQ(sheets().back().alert.messageText, L10n::alertDeviceRestrictionDisabledAccount());
    EXPECT_TRUE(sheets().back().alert.critical);
    EXPECT_EQ(sheets().back().alert.buttonTitles, QStringList{QStringLiteral("OK")});
    EXPECT_EQ(controller()->scene(), Scene::authURL);

    answerLastSheet();
    EXPECT_EQ(controller()->scene(), Scene::login);
    // Signed out: the credential and the remembered sign-in are gone, the client is set up again.
    EXPECT_FALSE(delegate().appEnvironment()->authContext());
    EXPECT_FALSE(kvt::KVTRestClient::sharedClient().credential());
    ASSERT_TRUE(kvt::KVTRestClient::sharedClient().settings());
    EXPECT_EQ(kvt::KVTRestClient::sharedClient().settings()->host(), serviceHost());
}

TEST_F(HelperFlowTest, URLScreenRoutesEachRefusal)
{
    restrictDevices();
    launchWithURL();
    ASSERT_TRUE(waitForScene(Scene::login));
    signIn();
    ASSERT_TRUE(waitForScene(Scene::deviceRegister));
    const AuthenticateContext context = signedInContext();

    const struct
    {
        const char *name;
        int status;
        QJsonObject body;
        Scene expected;
        bool alert;
    } cases[] = {
        {"device not yet permitted", 401, refusal("this_device_does_not_be_permitted_by_admin"), Scene::deviceAuthStateChecker, false},
        {"device known under another uuid", 400, refusal("device_exists_but_uuid_wrong"), Scene::deviceRegister, false},
        {"device code with another status", 403, refusal("no_device_has_been_registered"), Scene::authURL, true},
        {"server error", 503, refusal("maintenance"), Scene::authURL, true},
        {"answer without a url", 200, {{"link", "http://elsewhere/"}}, Scene::authURL, true},
        // Last: it signs out.
        {"sign-in refused", 401, refusal("invalid_token"), Scene::login, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sheets().clear();
        devService().faults().add(Fault::on(QStringLiteral("GET"), QStringLiteral("/users/devices/auth_url"))
                                      .respondWithJson(c.status, c.body)
                                      .times(1));
        controller()->showAuthURLVC(context);
        auto *authURL = sceneAs<AuthURLViewController>();
        ASSERT_TRUE(waitUntil([&] { return controller()->scene() != Scene::authURL || authURL->state() != AuthURLViewController::State::loading; }));
        EXPECT_EQ(controller()->scene(), c.expected);
        EXPECT_EQ(sheets().size(), c.alert ? 1u : 0u);
        if (c.expected == Scene::deviceRegister) {
            EXPECT_EQ(sceneAs<DeviceRegisterViewController>()->context().error, DeviceAuthorizationError::deviceExistsButUuidWrong);
        }
        if (c.expected == Scene::authURL) {
            // The screen keeps the failure with its way forward.
            EXPECT_EQ(authURL->state(), AuthURLViewController::State::failed);
            EXPECT_FALSE(authURL->failureText().isEmpty());
        }
    }
    EXPECT_FALSE(delegate().appEnvironment()->authContext());
}

TEST_F(HelperFlowTest, ApprovalPollingAsksOneAtATimeAndFollowsTheAnswers)
{
    waitingForApproval();
    auto *approval = sceneAs<DeviceAuthStateCheckerViewController>();
    const int start = authURLRequests();

    // A slow answer is not overlapped: the ticks meanwhile are lost.
    devService().faults().add(Fault::on(QStringLiteral("GET"), QStringLiteral("/users/devices/auth_url")).after(400ms).times(1));
    m_clock->advance(10s);
    ASSERT_TRUE(waitUntil([&] { return approval->state() == DeviceAuthStateCheckerViewController::State::running; }));
    EXPECT_FALSE(approval->isLogoutEnabled());
    m_clock->advance(20s);
    ASSERT_TRUE(waitUntil([&] { return approval->state() == DeviceAuthStateCheckerViewController::State::initial; }));
    EXPECT_EQ(authURLRequests(), start + 1);

    // No connection, a server error: the wait goes on, silently.
    devService().faults().add(Fault::on(QStringLiteral("GET"), QStringLiteral("/users/devices/auth_url")).respondWith(502).times(1));
    pollOnce();
    ASSERT_TRUE(waitUntil([&] { return approval->state() == DeviceAuthStateCheckerViewController::State::initial; }));
    EXPECT_TRUE(sheets().empty());

    // The administrator removed the device: an alert, then the registration with that error.
    devService().faults().add(Fault::on(QStringLiteral("GET"), QStringLiteral("/users/devices/auth_url"))
                                  .respondWithJson(401, refusal("device_exists_but_uuid_wrong"))
                                  .times(1));
    pollOnce();
    ASSERT_TRUE(waitUntil([&] { return !sheets().empty(); }));
    EXPECT_EQ(sheets().back().alert.messageText, L10n::deviceRestrictionLabelNoDeviceHasBeenRegistered());
    const int beforeAlertTicks = authURLRequests();
    m_clock->advance(30s);
    // The clock fired its ticks as it moved, and a poll would have shown its progress at once.
    EXPECT_EQ(sceneAs<DeviceAuthStateCheckerViewController>()->state(), DeviceAuthStateCheckerViewController::State::initial);
    EXPECT_EQ(authURLRequests(), beforeAlertTicks);
    EXPECT_EQ(controller()->scene(), Scene::deviceAuthStateChecker);
    answerLastSheet();
    EXPECT_EQ(controller()->scene(), Scene::deviceRegister);
    EXPECT_EQ(sceneAs<DeviceRegisterViewController>()->context().error, DeviceAuthorizationError::deviceExistsButUuidWrong);
    EXPECT_EQ(m_clock->activeTimerCount(), 0);

    // Back to waiting, then the sign-in is refused: signed out.
    controller()->showDeviceAuthStateCheckerVC(signedInContext());
    devService().faults().add(Fault::on(QStringLiteral("GET"), QStringLiteral("/users/devices/auth_url"))
                                  .respondWithJson(401, refusal("invalid_token"))
                                  .times(1));
    pollOnce();
    ASSERT_TRUE(waitForScene(Scene::login));
    EXPECT_EQ(m_clock->activeTimerCount(), 0);
}

TEST_F(HelperFlowTest, ApprovalPollingWithoutAStoredSecretSendsNothing)
{
    waitingForApproval();
    DeviceSecretRepogitory::shared().removeAll();
    const int start = authURLRequests();
    m_clock->advance(60s);
    spinFor(100ms); // a grace period: a request sent all the same would come without any sign here
    EXPECT_EQ(authURLRequests(), start);
    EXPECT_EQ(sceneAs<DeviceAuthStateCheckerViewController>()->state(), DeviceAuthStateCheckerViewController::State::initial);

    // Sign Out leaves the screen and stops its timer.
    sceneAs<DeviceAuthStateCheckerViewController>()->logoutAction();
    EXPECT_EQ(controller()->scene(), Scene::login);
    EXPECT_EQ(m_clock->activeTimerCount(), 0);
}

} // namespace
