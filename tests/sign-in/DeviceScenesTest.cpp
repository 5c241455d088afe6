#include "SignInWindowTestSupport.h"

#include "TestSupport.h"

#include "authenticate/AuthInitialViewController.h"
#include "authenticate/DeviceAuthorizationMessage.h"
#include "quorvane/DeviceRegistrationInfo.h"
#include "quorvane/DeviceSecretRepogitory.h"
#include "quorvane/KVTUserDevice.h"
#include "support/localization/L10n.h"
#include "sign-in/DeviceAuthStateCheckerViewController.h"
#include "sign-in/DeviceRegisterViewController.h"
#include "sign-in/ui/AuthenticateWindow.h"
#include "sign-in/ui/DeviceRegisterView.h"

#include "DeviceEndpoints.h"
#include "KVTRestClient.h"

#include "core/Keychain.h"
#include "core/UrlOpener.h"
#include "testing/ManualClock.h"
#include "testing/RecordingUrlOpener.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QPointer>
#include <QJsonDocument>

#include <algorithm>

using namespace ferrow;
using namespace ferrow::test;
using Scene = AuthenticateWindowController::Scene;
using ferrow::dev::Fault;

class DeviceScenesTest : public SignInWindowTest
{
protected:
    void SetUp() override
    {
        SignInWindowTest::SetUp();
        m_clock = std::make_shared<ManualClock>();
        Clock::setShared(m_clock);
    }
    void TearDown() override
    {
        SignInWindowTest::TearDown();
        Clock::setShared(nullptr);
    }

    // Signs in through the login form and waits for the scene the device check leads to.
    void signInAndWaitFor(Scene scene)
    {
        openController();
        signInThroughLoginForm();
        ASSERT_TRUE(waitForScene(scene)) << int(controller()->scene());
    }

    void storeSecret(const QString &digest)
    {
        DeviceSecretRepogitory::shared().update(std::make_shared<const DeviceSecret>(
            digest, std::nullopt, serviceHost(), devService().demoLogin()));
    }

    // The keychain holds, for the demo user on this host, the digest the service issued last.
    void expectIssuedSecretInTheKeychain()
    {
        DeviceSecretRepogitory reread;
        reread.restore();
        const auto stored = reread.find({devService().demoLogin(), std::nullopt, serviceHost()});
        ASSERT_TRUE(stored);
        const QJsonArray devices = devService().state().value(QStringLiteral("devices")).toArray();
        ASSERT_FALSE(devices.isEmpty());
        EXPECT_EQ(stored->digest(), devices.last().toObject().value(QStringLiteral("digest")).toString());
    }

    int enterpriseChecks() const
    {
        return const_cast<DeviceScenesTest *>(this)->devService().log().count(QStringLiteral("GET"),
                                                                            QStringLiteral("/enterprises/current"));
    }

    std::shared_ptr<ManualClock> m_clock;
};

TEST_F(DeviceScenesTest, DeviceCheckRoutesEachRefusal)
{
    struct Case
    {
        const char *name;
        std::function<void()> arrange;
        Scene next;
        DeviceAuthorizationError error;
        bool submitOffered;
    };
    const std::vector<Case> cases{
        {"nothing registered", [] {}, Scene::deviceRegister,
         DeviceAuthorizationError::requestHeaderHasNoDigest, false},
        {"registered elsewhere, none here", [this] { storeSecret(QStringLiteral("d-1")); },
         Scene::deviceRegister, DeviceAuthorizationError::noDeviceHasBeenRegistered, true},
        {"awaiting approval",
         [this] {
             devService().addDevice(deviceUuid(), QStringLiteral("d-2"), false);
             storeSecret(QStringLiteral("d-2"));
         },
         Scene::deviceAuthStateChecker, DeviceAuthorizationError::thisDeviceDoesNotPermittedByAdmin, false},
        {"wrong digest",
         [this] {
             devService().addDevice(deviceUuid(), QStringLiteral("d-3"), true);
             storeSecret(QStringLiteral("other"));
         },
         Scene::deviceRegister, DeviceAuthorizationError::deviceExistsButDigestWrong, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        restrictDevices();
        c.arrange();
        signInAndWaitFor(c.next);
        EXPECT_EQ(m_delegate->authorized, 0);
        if (c.next != Scene::deviceRegister)
            continue;
        auto *scene = sceneAs<DeviceRegisterViewController>();
        EXPECT_EQ(scene->context().error, c.error);
        EXPECT_EQ(scene->messageText(), localizedMessage(DeviceAuthorizationError(c.error)));
        EXPECT_EQ(scene->isSubmitVisible(), c.submitOffered);
    }
}

TEST_F(DeviceScenesTest, NonDeviceFailureLeavesTheCheckOnScreen)
{
    // The user fetch is refused for the device; the check itself fails with a token error.
    restrictDevices();
    devService().faults().add(Fault::on(QStringLiteral("GET"), QStringLiteral("/enterprises/current"))
                                  .respondWithJson(401, {{QStringLiteral("error"), QStringLiteral("invalid_token")}}));
    signInAndWaitFor(Scene::initial);
    ASSERT_TRUE(waitUntil([&] { return !sceneAs<AuthInitialViewController>()->isProgressVisible()
                                       && enterpriseChecks() == 1; }));
    spinFor(std::chrono::milliseconds(50)); // a grace period: a check that must not follow has no sign
    // The refused user fetch still led to exactly one check, and nothing follows it.
    EXPECT_EQ(enterpriseChecks(), 1);
    EXPECT_EQ(controller()->scene(), Scene::initial);
    EXPECT_TRUE(alerts().empty());
}

TEST_F(DeviceScenesTest, RegistrationSendsTheBodyStoresTheDigestAndWaits)
{
    restrictDevices();
    storeSecret(QStringLiteral("stale"));
    signInAndWaitFor(Scene::deviceRegister);
    auto *scene = sceneAs<DeviceRegisterViewController>();
    ASSERT_TRUE(scene->isSubmitVisible());
    scene->submitAction();
    EXPECT_EQ(scene->state(), DeviceRegisterViewController::State::sending);
    EXPECT_FALSE(scene->isLogoutEnabled());
    ASSERT_TRUE(waitForScene(Scene::deviceAuthStateChecker));

    const auto post = devService().log().last(QStringLiteral("POST"), QStringLiteral("/users/devices"));
    ASSERT_TRUE(post.has_value());
    const DeviceRegistrationInfo info = DeviceRegistrationInfo::current(deviceUuid());
    const QJsonObject expected{
        {QStringLiteral("detail"), info.detail},
        {QStringLiteral("uuid"), deviceUuid()},
        {QStringLiteral("os"), info.os},
        {QStringLiteral("version"), info.version},
        {QStringLiteral("description"), QStringLiteral("build-host, Demo Person")},
    };
    EXPECT_EQ(post->json(), expected) << post->body.toStdString();

    // The stored record replaced the stale one and holds the digest the service issued.
    const auto &records = DeviceSecretRepogitory::shared().array();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]->host(), serviceHost());
    EXPECT_EQ(records[0]->login(), devService().demoLogin());
    const QJsonArray devices = devService().state().value(QStringLiteral("devices")).toArray();
    ASSERT_FALSE(devices.isEmpty());
    EXPECT_EQ(records[0]->digest(), devices.last().toObject().value(QStringLiteral("digest")).toString());
    EXPECT_FALSE(m_keychain->items().empty());
}

TEST_F(DeviceScenesTest, RegistrationAnswersThatCannotBeKeptAreParseErrorsWithoutAlert)
{
    restrictDevices();
    storeSecret(QStringLiteral("stale"));
    signInAndWaitFor(Scene::deviceRegister);
    devService().faults().add(Fault::on(QStringLiteral("POST"), QStringLiteral("/users/devices"))
                                  .respondWithJson(201, {{QStringLiteral("user_id"), 7},
                                                         {QStringLiteral("digest"), QStringLiteral("new-digest")},
                                                         {QStringLiteral("uuid"), deviceUuid()},
                                                         {QStringLiteral("permitted_at"), QStringLiteral("2024-05-01T10:00:00Z")}})
                                  .times(1));
    auto *scene = sceneAs<DeviceRegisterViewController>();
    scene->submitAction();
    ASSERT_TRUE(waitUntil([&] { return scene->state() == DeviceRegisterViewController::State::noDeviceHasBeenRegistered; }));
    EXPECT_TRUE(alerts().empty());
    EXPECT_EQ(controller()->scene(), Scene::deviceRegister);
    EXPECT_EQ(DeviceSecretRepogitory::shared().array().front()->digest(), QStringLiteral("stale"));
    EXPECT_TRUE(scene->isSubmitVisible() && scene->isSubmitEnabled());
}

// The service registers this machine but the keychain has no collection to keep the secret in:
// the screen says so with the keychain's reason, and Register stores that secret once the
// keychain is back instead of registering anew (which would lose another secret the same way).
TEST_F(DeviceScenesTest, ASecretTheKeychainRefusesIsSaidAndStoredLaterWithoutRegisteringAgain)
{
    restrictDevices();
    storeSecret(QStringLiteral("stale"));
    signInAndWaitFor(Scene::deviceRegister);
    auto *scene = sceneAs<DeviceRegisterViewController>();
    const auto registrations = [this] { return devService().log().count(QStringLiteral("POST"), QStringLiteral("/users/devices")); };
    const QString said = L10n::deviceRestrictionErrorSecretNotStored() + QLatin1Char('\n')
        + Keychain::describe(KeychainStatus::NotAvailable);

    m_keychain->setFailure(KeychainStatus::NotAvailable);
    scene->submitAction();
    ASSERT_TRUE(waitUntil([&] { return !alerts().empty(); }));
    EXPECT_EQ(alerts()[0].alert.messageText, said);
    EXPECT_EQ(alerts()[0].alert.alertStyle, AlertStyle::Critical);
    EXPECT_EQ(scene->state(), DeviceRegisterViewController::State::noDeviceHasBeenRegistered);
    EXPECT_TRUE(scene->isSecretUnstored());
    EXPECT_TRUE(scene->isSubmitVisible() && scene->isSubmitEnabled());
    EXPECT_EQ(registrations(), 1);

    // Register again while the keychain still refuses: said again, nothing registered.
    alerts().clear();
    scene->submitAction();
    ASSERT_EQ(alerts().size(), 1u);
    EXPECT_EQ(alerts()[0].alert.messageText, said);
    EXPECT_EQ(controller()->scene(), Scene::deviceRegister);

    // The keychain is back: the secret the service issued is stored and the approval wait starts.
    m_keychain->setFailure(KeychainStatus::Success);
    scene->submitAction();
    ASSERT_TRUE(waitForScene(Scene::deviceAuthStateChecker));
    EXPECT_EQ(registrations(), 1);
    expectIssuedSecretInTheKeychain();
}

// Where the secret cannot be kept on disk either (here a file stands where its folder goes), the
// alert does not leave the user believing it is: it says the secret waits in memory only.
TEST_F(DeviceScenesTest, ASecretThatCannotWaitOnDiskIsSaidToWaitInMemoryOnly)
{
    restrictDevices();
    storeSecret(QStringLiteral("stale"));
    signInAndWaitFor(Scene::deviceRegister);
    auto *scene = sceneAs<DeviceRegisterViewController>();
    const QString folder = QFileInfo(DeviceSecretRepogitory::waitingFilePath()).path();
    QDir(folder).removeRecursively();
    {
        QFile blocker(folder);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }

    m_keychain->setFailure(KeychainStatus::NotAvailable);
    scene->submitAction();
    ASSERT_TRUE(waitUntil([&] { return !alerts().empty(); }));
    EXPECT_EQ(alerts()[0].alert.messageText, L10n::deviceRestrictionErrorSecretNotStored() + QLatin1Char('\n')
                                                  + Keychain::describe(KeychainStatus::NotAvailable) + QLatin1Char('\n')
                                                  + L10n::deviceRestrictionErrorSecretNotKept());
    EXPECT_FALSE(DeviceSecretRepogitory::shared().isWaitingOnDisk());

    QFile::remove(folder);
    m_keychain->setFailure(KeychainStatus::Success);
    EXPECT_FALSE(DeviceSecretRepogitory::shared().saveWaiting());
}

// A locked keyring whose unlock the user declined at Register is not asked again by what the
// program does by itself: the screen's checks (its timer, the window coming to the front) and
// the store's retries. Each such ask would put the unlock dialog up again and hold the main
// thread until it is answered. Register asks again; once the keyring is unlocked elsewhere the
// next check stores the secret and moves on.
TEST_F(DeviceScenesTest, ALockedKeyringIsAskedToUnlockOnlyWhenTheUserPressesRegister)
{
    restrictDevices();
    storeSecret(QStringLiteral("stale"));
    signInAndWaitFor(Scene::deviceRegister);
    auto *scene = sceneAs<DeviceRegisterViewController>();
    const auto registrations = [this] { return devService().log().count(QStringLiteral("POST"), QStringLiteral("/users/devices")); };

    m_keychain->setLocked(true);
    scene->submitAction();
    ASSERT_TRUE(waitUntil([&] { return !alerts().empty(); }));
    EXPECT_TRUE(scene->isSecretUnstored());
    const int askedAtRegister = m_keychain->prompts();
    EXPECT_EQ(askedAtRegister, 1);
    // The cancel is said as what it is.
    EXPECT_EQ(alerts()[0].alert.messageText, L10n::deviceRestrictionErrorSecretNotStored() + QLatin1Char('\n')
                                                  + L10n::deviceRestrictionErrorKeyringUnlockCancelled());

    for (int look = 0; look < 3; ++look) {
        scene->checkAgain(); // as when the window is activated
        m_clock->advance(std::max(DeviceRegisterViewController::defaultCheckInterval, DeviceSecretRepogitory::retryInterval));
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(m_keychain->prompts(), askedAtRegister);
    EXPECT_EQ(controller()->scene(), Scene::deviceRegister);
    EXPECT_TRUE(DeviceSecretRepogitory::shared().isWaitingForKeychain());

    // A road to a new window (the menu's Login, a reopened link) shows the registration
    // waiting, without asking either.
    delete controller();
    openController();
    ASSERT_TRUE(waitForScene(Scene::deviceRegister));
    scene = sceneAs<DeviceRegisterViewController>();
    EXPECT_EQ(scene->messageText(), L10n::deviceRestrictionLabelSecretWaiting());
    EXPECT_EQ(m_keychain->prompts(), askedAtRegister);

    alerts().clear();
    scene->submitAction();
    EXPECT_EQ(m_keychain->prompts(), askedAtRegister + 1);
    EXPECT_EQ(alerts().size(), 1u);

    m_keychain->setLocked(false);
    m_clock->advance(DeviceRegisterViewController::defaultCheckInterval);
    ASSERT_TRUE(waitForScene(Scene::deviceAuthStateChecker));
    EXPECT_EQ(registrations(), 1);
    expectIssuedSecretInTheKeychain();
}

// The keychain refuses the secret of a registration; the alert's closing gives the window back
// its activation. The screen must stay on Register (moving on would leave the secret in memory
// only, and the next start would be refused), and the secret is stored as soon as the keychain
// takes it, without a click and without registering again.
TEST_F(DeviceScenesTest, ASecretTheKeychainRefusesKeepsTheScreenOnRegisterUntilItIsStored)
{
    restrictDevices();
    storeSecret(QStringLiteral("stale")); // the service then says no device has been registered
    openController(true);
    signInThroughLoginForm();
    ASSERT_TRUE(waitForScene(Scene::deviceRegister));
    auto *scene = sceneAs<DeviceRegisterViewController>();
    ASSERT_TRUE(scene->isSubmitVisible());
    AuthenticateWindow *window = controller()->window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(waitUntil([&] { return window->isVisible(); }));
    const auto registrations = [this] { return devService().log().count(QStringLiteral("POST"), QStringLiteral("/users/devices")); };

    m_keychain->setFailure(KeychainStatus::NotAvailable);
    scene->submitAction();
    QMessageBox *box = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (box = visibleMessageBox()) != nullptr; }));
    EXPECT_TRUE(box->text().startsWith(L10n::deviceRestrictionErrorSecretNotStored()));
    ASSERT_FALSE(box->buttons().isEmpty());
    box->buttons().front()->click(); // "OK"
    ASSERT_TRUE(waitUntil([&] { return visibleMessageBox() == nullptr; }));
    // The window manager gives the window its activation back, as it does once a sheet closes
    // (from elsewhere, so that the activation is a new one whatever the offscreen screen did).
    QWidget elsewhere;
    elsewhere.show();
    elsewhere.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == &elsewhere; }));
    window->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == window; }));
    // The activation has been delivered; whatever it started has been sent by now.
    QCoreApplication::processEvents();
    EXPECT_EQ(controller()->scene(), Scene::deviceRegister);
    EXPECT_TRUE(scene->isSecretUnstored());
    EXPECT_TRUE(DeviceSecretRepogitory::shared().isWaitingForKeychain());

    // Still refused at the next tick: the screen stays, and nothing more is said.
    m_clock->advance(DeviceRegisterViewController::defaultCheckInterval);
    QCoreApplication::processEvents();
    EXPECT_EQ(controller()->scene(), Scene::deviceRegister);
    EXPECT_EQ(visibleMessageBox(), nullptr);

    // The keychain answers again: the next tick stores the secret and the wait begins.
    m_keychain->setFailure(KeychainStatus::Success);
    m_clock->advance(DeviceRegisterViewController::defaultCheckInterval);
    ASSERT_TRUE(waitForScene(Scene::deviceAuthStateChecker));
    EXPECT_EQ(registrations(), 1);
    expectIssuedSecretInTheKeychain();
}

// The keychain refuses the secret of a registration, and the user takes another road to a
// sign-in window (the menu's Login, a reopen while signed out, a failed gate: each makes a new
// window, with the sign-in kept or through the login form). No road may move on to the approval
// wait while the secret waits: each shows the registration saying so. Once the keychain
// answers the store writes the secret by itself, the shown window moves on, and the keychain
// holds the secret the service issued, not the stale one.
TEST_F(DeviceScenesTest, ASecretTheKeychainRefusesWaitsOnEveryNewSignInWindowUntilTheStoreWritesIt)
{
    restrictDevices();
    storeSecret(QStringLiteral("stale"));
    signInAndWaitFor(Scene::deviceRegister);
    const auto registrations = [this] { return devService().log().count(QStringLiteral("POST"), QStringLiteral("/users/devices")); };
    m_keychain->setFailure(KeychainStatus::NotAvailable);
    sceneAs<DeviceRegisterViewController>()->submitAction();
    ASSERT_TRUE(waitUntil([&] { return !alerts().empty(); }));
    // Registered, and said so: not "no device has been registered".
    EXPECT_EQ(sceneAs<DeviceRegisterViewController>()->messageText(), L10n::deviceRestrictionLabelSecretWaiting());
    ASSERT_TRUE(ferrow::dev::DeviceEndpoints::permit(devService().state(), devService().demoLogin()));

    const struct
    {
        const char *road;
        bool throughLoginForm;
    } roads[] = {{"new window, sign-in kept", false}, {"new window, login form", true}};
    for (const auto &road : roads) {
        SCOPED_TRACE(road.road);
        delete controller();
        if (road.throughLoginForm)
            m_delegate->m_context.reset();
        openController();
        if (road.throughLoginForm) {
            ASSERT_TRUE(waitForScene(Scene::login));
            signInThroughLoginForm();
        }
        // Where the window goes from here: on (the device is permitted), or the registration.
        ASSERT_TRUE(waitUntil([&] { return m_delegate->authorized > 0 || !controller()
                                           || (controller()->scene() != Scene::login
                                               && controller()->scene() != Scene::initial); }));
        EXPECT_EQ(m_delegate->authorized, 0);
        ASSERT_TRUE(controller());
        ASSERT_EQ(controller()->scene(), Scene::deviceRegister);
        auto *scene = sceneAs<DeviceRegisterViewController>();
        EXPECT_TRUE(scene->isSecretUnstored());
        EXPECT_EQ(scene->messageText(), L10n::deviceRestrictionLabelSecretWaiting());
        EXPECT_TRUE(scene->isSubmitVisible() && scene->isSubmitEnabled());
    }

    // The keychain answers: the store's next try writes the secret, and the window goes on.
    m_keychain->setFailure(KeychainStatus::Success);
    m_clock->advance(DeviceSecretRepogitory::retryInterval);
    ASSERT_TRUE(waitForScene(Scene::deviceAuthStateChecker));
    EXPECT_FALSE(DeviceSecretRepogitory::shared().isWaitingForKeychain());
    m_clock->advance(DeviceAuthStateCheckerViewController::defaultInterval);
    ASSERT_TRUE(waitUntil([&] { return m_delegate->authorized == 1; }));
    EXPECT_EQ(registrations(), 1);
    expectIssuedSecretInTheKeychain();
}

// The keychain refused everything while the password grant went through, so the signed-in
// credential was not kept; it is back by the time the registration's secret is stored. The
// completed sign-in must leave the program signed in, not with the credential in memory only.
TEST_F(DeviceScenesTest, ACredentialTheKeychainRefusedAtTheGrantIsStoredWhenTheSignInCompletes)
{
    restrictDevices();
    storeSecret(QStringLiteral("stale"));
    openController();
    m_keychain->setFailure(KeychainStatus::NotAvailable);
    signInThroughLoginForm();
    ASSERT_TRUE(waitForScene(Scene::deviceRegister));
    EXPECT_FALSE(kvt::KVTRestClient::sharedClient().isAuthenticated());

    m_keychain->setFailure(KeychainStatus::Success);
    sceneAs<DeviceRegisterViewController>()->submitAction();
    ASSERT_TRUE(waitForScene(Scene::deviceAuthStateChecker));
    ASSERT_TRUE(ferrow::dev::DeviceEndpoints::permit(devService().state(), devService().demoLogin()));
    m_clock->advance(DeviceAuthStateCheckerViewController::defaultInterval);
    ASSERT_TRUE(waitUntil([&] { return m_delegate->authorized == 1; }));
    EXPECT_TRUE(kvt::KVTRestClient::sharedClient().isAuthenticated());
}

TEST_F(DeviceScenesTest, RegistrationFailuresShowTheirTexts)
{
    struct Case
    {
        const char *name;
        QJsonObject body;
        QString expected;
    };
    const std::vector<Case> cases{
        {"same uuid", {{QStringLiteral("error"), QStringLiteral("same_uuid_exists_in_enterprise")},
                       {QStringLiteral("error_description"), QStringLiteral("Taken.")}},
         L10n::deviceRestrictionErrorSameUuidExistsInEnterprise()},
        {"other", {{QStringLiteral("error"), QStringLiteral("invalid_request")},
                   {QStringLiteral("error_description"), QStringLiteral("The device has no uuid.")}},
         QString()},
    };
    restrictDevices();
    storeSecret(QStringLiteral("stale"));
    signInAndWaitFor(Scene::deviceRegister);
    auto *scene = sceneAs<DeviceRegisterViewController>();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        alerts().clear();
        devService().faults().add(
            Fault::on(QStringLiteral("POST"), QStringLiteral("/users/devices")).respondWithJson(400, c.body).times(1));
        scene->submitAction();
        ASSERT_TRUE(waitUntil([&] { return !alerts().empty(); }));
        EXPECT_EQ(alerts()[0].alert.alertStyle, AlertStyle::Critical);
        EXPECT_EQ(alerts()[0].alert.buttonTitles, QStringList{QStringLiteral("OK")});
        if (!c.expected.isEmpty())
            EXPECT_EQ(alerts()[0].alert.messageText, c.expected);
        else
            EXPECT_NE(alerts()[0].alert.messageText, L10n::deviceRestrictionErrorSameUuidExistsInEnterprise());
        EXPECT_EQ(scene->state(), DeviceRegisterViewController::State::noDeviceHasBeenRegistered);
    }
}

TEST_F(DeviceScenesTest, ApprovalWaitCompletesOnceTheAdministratorPermits)
{
    restrictDevices();
    storeSecret(QStringLiteral("stale"));
    signInAndWaitFor(Scene::deviceRegister);
    sceneAs<DeviceRegisterViewController>()->submitAction();
    ASSERT_TRUE(waitForScene(Scene::deviceAuthStateChecker));
    auto *wait = sceneAs<DeviceAuthStateCheckerViewController>();
    const int before = enterpriseChecks();

    // Nothing is asked until one interval has passed: the clock fires its ticks as it moves, and a
    // check shows its progress at once.
    m_clock->advance(std::chrono::seconds(9));
    EXPECT_EQ(wait->state(), DeviceAuthStateCheckerViewController::State::initial);
    EXPECT_EQ(enterpriseChecks(), before);
    m_clock->advance(std::chrono::seconds(1));
    EXPECT_EQ(wait->state(), DeviceAuthStateCheckerViewController::State::running);
    EXPECT_FALSE(wait->isLogoutEnabled());
    // A tick while the check runs is skipped, not queued.
    m_clock->advance(std::chrono::seconds(10));
    ASSERT_TRUE(waitUntil([&] { return wait->state() == DeviceAuthStateCheckerViewController::State::initial; }));
    EXPECT_EQ(enterpriseChecks(), before + 1);
    EXPECT_TRUE(wait->isLogoutEnabled());
    EXPECT_EQ(controller()->scene(), Scene::deviceAuthStateChecker);

    ASSERT_TRUE(ferrow::dev::DeviceEndpoints::permit(devService().state(), devService().demoLogin()));
    m_clock->advance(std::chrono::seconds(10));
    ASSERT_TRUE(waitUntil([&] { return m_delegate->authorized == 1; }));
    EXPECT_TRUE(alerts().empty());
    // The sign-in went out with the device headers of the new registration.
    const auto last = devService().log().last(QStringLiteral("GET"), QStringLiteral("/enterprises/current"));
    EXPECT_EQ(QString::fromLatin1(last->header("X-DEVICE-UUID")), deviceUuid());
}

TEST_F(DeviceScenesTest, RefusalDuringTheWaitStopsItAlertsThenRegisters)
{
    restrictDevices();
    devService().addDevice(deviceUuid(), QStringLiteral("d-4"), false);
    storeSecret(QStringLiteral("d-4"));
    signInAndWaitFor(Scene::deviceAuthStateChecker);
    auto *wait = sceneAs<DeviceAuthStateCheckerViewController>();
    ferrow::dev::DeviceEndpoints::refuse(devService().service(), QStringLiteral("device_exists_but_uuid_wrong"),
                                         QStringLiteral("GET"), QStringLiteral("/enterprises/current"));
    m_clock->advance(std::chrono::seconds(10));
    ASSERT_TRUE(waitUntil([&] { return !alerts().empty(); }));
    EXPECT_FALSE(wait->isTimerRunning());
    EXPECT_EQ(alerts()[0].alert.messageText, L10n::deviceRestrictionLabelNoDeviceHasBeenRegistered());
    EXPECT_EQ(alerts()[0].alert.alertStyle, AlertStyle::Critical);
    EXPECT_EQ(controller()->scene(), Scene::deviceAuthStateChecker);
    const int checks = enterpriseChecks();
    m_clock->advance(std::chrono::seconds(30));
    EXPECT_EQ(enterpriseChecks(), checks);

    answerLastAlert();
    ASSERT_EQ(controller()->scene(), Scene::deviceRegister);
    EXPECT_EQ(sceneAs<DeviceRegisterViewController>()->context().error,
              DeviceAuthorizationError::deviceExistsButUuidWrong);
}

// A team that lets only the helper register: no Register button here, but the screen says how
// this computer is registered, with the helper's link; once the helper has registered it (the
// programs share the device secrets), coming back to the window lets the sign-in go on.
TEST_F(DeviceScenesTest, ARegistrationMadeInTheHelperIsNoticedWhenTheWindowComesBack)
{
    auto opener = std::make_shared<RecordingUrlOpener>();
    UrlOpener::setShared(opener);
    restrictDevices();
    openController(true);
    signInThroughLoginForm();
    ASSERT_TRUE(waitForScene(Scene::deviceRegister));
    auto *scene = sceneAs<DeviceRegisterViewController>();
    EXPECT_EQ(scene->context().error, DeviceAuthorizationError::requestHeaderHasNoDigest);
    EXPECT_FALSE(scene->isSubmitVisible());
    const QUrl helper(QStringLiteral("ferrow-authenticator://localhost/"));
    EXPECT_EQ(scene->helperURL(), helper);

    AuthenticateWindow *window = controller()->window();
    ASSERT_NE(window, nullptr);
    auto *view = qobject_cast<DeviceRegisterView *>(window->sceneView());
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(waitUntil([&] { return view->isVisible(); }));
    EXPECT_TRUE(view->helperLabel()->isVisible());
    EXPECT_EQ(view->helperLabel()->text(), L10n::deviceRestrictionDeviceRegisterLabelHelper());
    EXPECT_EQ(view->helperLinkLabel()->text(), helper.toString());
    EXPECT_TRUE(view->openHelperButton()->isVisible());
    EXPECT_FALSE(view->submitButton()->isVisible());
    window->adjustSize();
    saveScreenshot(window, QStringLiteral("signin-registration-with-helper"));
    view->openHelperButton()->click();
    EXPECT_EQ(opener->urls(), QList<QUrl>{helper});

    // The user goes to the helper: nothing registered yet, coming back changes nothing.
    QWidget elsewhere;
    const auto leaveAndComeBack = [&] {
        elsewhere.show();
        elsewhere.activateWindow();
        EXPECT_TRUE(waitUntil([&] { return QApplication::activeWindow() == &elsewhere; }));
        window->activateWindow();
        EXPECT_TRUE(waitUntil([&] { return QApplication::activeWindow() == window; }));
    };
    leaveAndComeBack();
    spinFor(std::chrono::milliseconds(50)); // a grace period: a change of scene that must not come has no sign
    EXPECT_EQ(controller()->scene(), Scene::deviceRegister);

    // The helper registers the computer and the administrator permits it; the helper writes the
    // shared store from its own process, which this store reads again.
    devService().addDevice(deviceUuid(), QStringLiteral("from-helper"), true);
    DeviceSecretRepogitory helperStore;
    ASSERT_FALSE(helperStore.update(std::make_shared<const DeviceSecret>(
        QStringLiteral("from-helper"), std::nullopt, serviceHost(), devService().demoLogin())));
    EXPECT_FALSE(DeviceSecretRepogitory::shared().find({devService().demoLogin(), std::nullopt, serviceHost()}));
    leaveAndComeBack();
    ASSERT_TRUE(waitUntil([&] { return m_delegate->authorized == 1; }));
    UrlOpener::setShared(nullptr);
}

// The screen says the sign-in goes on by itself once the helper has registered this computer:
// while it waits it looks every interval, without the window having to come back.
TEST_F(DeviceScenesTest, ARegistrationMadeInTheHelperIsNoticedWhileTheScreenWaits)
{
    restrictDevices();
    openController();
    signInThroughLoginForm();
    ASSERT_TRUE(waitForScene(Scene::deviceRegister));
    QPointer<DeviceRegisterViewController> scene = sceneAs<DeviceRegisterViewController>();
    ASSERT_TRUE(scene->isHelperVisible());
    EXPECT_TRUE(scene->isCheckTimerRunning());
    const auto checks = [this] { return devService().log().count(QStringLiteral("GET"), QStringLiteral("/.*")); };

    // Nothing registered yet: a tick asks nothing and changes nothing.
    const int before = checks();
    m_clock->advance(DeviceRegisterViewController::defaultCheckInterval);
    QCoreApplication::processEvents();
    EXPECT_EQ(checks(), before);
    EXPECT_EQ(controller()->scene(), Scene::deviceRegister);

    // The helper registers the computer from its own process and the administrator permits it.
    devService().addDevice(deviceUuid(), QStringLiteral("from-helper"), true);
    DeviceSecretRepogitory helperStore;
    ASSERT_FALSE(helperStore.update(std::make_shared<const DeviceSecret>(
        QStringLiteral("from-helper"), std::nullopt, serviceHost(), devService().demoLogin())));
    m_clock->advance(DeviceRegisterViewController::defaultCheckInterval);
    ASSERT_TRUE(waitUntil([&] { return m_delegate->authorized == 1; }));
    EXPECT_TRUE(!scene || !scene->isCheckTimerRunning());
}

TEST_F(DeviceScenesTest, LogoutFromRegistrationShowsTheLoginFormForTheSameHost)
{
    restrictDevices();
    signInAndWaitFor(Scene::deviceRegister);
    sceneAs<DeviceRegisterViewController>()->logoutAction();
    ASSERT_EQ(controller()->scene(), Scene::login);
    EXPECT_EQ(sceneAs<LoginViewController>()->hostText(), serviceHost());
    EXPECT_FALSE(kvt::KVTRestClient::sharedClient().isAuthenticated());
    const auto settings = kvt::KVTRestClient::sharedClient().settings();
    ASSERT_TRUE(settings.has_value());
    EXPECT_EQ(settings->host(), serviceHost());
    EXPECT_EQ(m_delegate->migrationRemovals, 1);
    // The recorded context stays for the application's own logout to clear.
    EXPECT_TRUE(m_delegate->authenticateContext().has_value());
}

TEST_F(DeviceScenesTest, ReopeningWithARecordedContextStartsAtTheDeviceCheckAndLateAnswersAreDropped)
{
    signInAndWaitFor(Scene::initial);
    ASSERT_TRUE(waitUntil([&] { return m_delegate->authorized == 1; }));
    ASSERT_TRUE(m_delegate->authenticateContext().has_value());

    devService().faults().add(Fault::on(QStringLiteral("GET"), QStringLiteral("/enterprises/current"))
                                  .after(std::chrono::milliseconds(300)));
    openController();
    EXPECT_EQ(controller()->scene(), Scene::initial);
    ASSERT_TRUE(waitUntil([&] { return sceneAs<AuthInitialViewController>()->isProgressVisible(); }));
    controller()->dismiss();
    // A grace period past the held-back answer: a late answer that is dropped has no sign.
    spinFor(std::chrono::milliseconds(500));
    EXPECT_EQ(m_delegate->authorized, 1);

    m_delegate->setAuthenticateContext(std::nullopt);
    openController();
    EXPECT_EQ(controller()->scene(), Scene::login);
}

TEST(KVTUserDeviceTest, ReadsNumbersAndRefusesTextDates)
{
    const auto decode = [](const char *json) { return KVTUserDevice::decode(QJsonDocument::fromJson(json).object()); };
    const auto full = decode(R"({"user_id": 12, "digest": "dg", "uuid": "u-1", "description": "host, Name", "permitted_at": 86400.5, "extra": true})");
    ASSERT_TRUE(full.ok());
    const KVTUserDevice &device = *full;
    EXPECT_EQ(device.userID(), 12);
    EXPECT_EQ(device.digest(), QStringLiteral("dg"));
    EXPECT_EQ(device.deviceDescription(), QStringLiteral("host, Name"));
    EXPECT_EQ(*device.permittedAt(), QDateTime(QDate(2001, 1, 2), QTime(0, 0, 0, 500), Qt::UTC));
    EXPECT_FALSE(device.description().contains(QStringLiteral("dg")));

    const auto bare = decode(R"({"user_id": 1, "digest": "d", "uuid": "u", "permitted_at": null})");
    ASSERT_TRUE(bare.ok());
    EXPECT_FALSE(bare->permittedAt().has_value());
    EXPECT_FALSE(bare->deviceDescription().has_value());

    for (const char *bad : {R"({"user_id": 1, "digest": "d", "uuid": "u", "permitted_at": "2024-01-01T00:00:00Z"})",
                            R"({"user_id": "1", "digest": "d", "uuid": "u"})",
                            R"({"user_id": 1.5, "digest": "d", "uuid": "u"})",
                            R"({"user_id": 1, "uuid": "u"})",
                            R"({"user_id": 1, "digest": 5, "uuid": "u"})"}) {
        SCOPED_TRACE(bad);
        const auto result = decode(bad);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().domain(), KVTUserDevice::ParseErrorDomain);
    }
}
