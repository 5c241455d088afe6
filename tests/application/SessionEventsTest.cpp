#include "LaunchTestSupport.h"

#include "support/AppConfigFile.h"
#include "support/AppNotification.h"
#include "support/DefaultsKey.h"
#include "application/AppDataMigrator.h"
#include "quorvane/DeviceSecretRepogitory.h"
#include "application/ReachabilityService.h"
#include "application/SendAppInfoService.h"
#include "application/SessionRoutes.h"
#include "authenticate/AuthenticateWindowController.h"
#include "authenticate/Common/KeychainItem.h"
#include "authenticate/CredentialTimer.h"
#include "browsing/ui/ProjectsWindowController.h"
#include "support/authenticate/UserSecretInfo.h"
#include "support/localization/L10n.h"
#include "vorta-sdk-updater/VORTASDKUpdater.h"

#include "model/MCSUsersManager.h"

#include "KVTRestClient.h"

#include "TestSupport.h"
#include "core/Keychain.h"
#include "core/Log.h"
#include "core/NotificationCenter.h"
#include "core/UserDefaults.h"
#include "ui/Alert.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QTimer>
#include <QJsonObject>
#include <QMainWindow>
#include <QPointer>

namespace ferrow::test {
namespace {

class SessionEventsTest : public LaunchTest
{
protected:
    AppDelegate &launched()
    {
        AppDelegate &delegate = makeDelegate();
        delegate.applicationDidFinishLaunching();
        m_services.trace->calls.clear();
        return delegate;
    }

    // A window of the program that is not the sign-in window.
    TestWindowController *openWindow(const QString &title)
    {
        auto *controller = new TestWindowController(title, m_services.trace);
        controller->setParent(m_delegate.get());
        controller->showWindow();
        return controller;
    }

    void postUnauthorized(const std::optional<QString> &code)
    {
        QVariantMap userInfo;
        if (code)
            userInfo.insert(QStringLiteral("error_code"), *code);
        NotificationCenter::defaultCenter().post(kvt::KVTSDKReceivedUnauthorizedErrorNotification, nullptr, userInfo);
    }

    static void settle() { ASSERT_TRUE(runPostedEvents()); }

    // The logouts told to other processes (the credential timer posts its own notices too).
    int logoutPosts() const { return int(m_distributed->posted().count(AppDelegate::DidLogoutNotification)); }

    void signInUser(const QJsonObject &user, const QString &storageType, bool withSettings = true)
    {
        QJsonObject enterprise{{QStringLiteral("account"), QStringLiteral("demo")},
                               {QStringLiteral("storage_type"), storageType}};
        if (withSettings)
            enterprise.insert(QStringLiteral("settings"), QJsonObject{{QStringLiteral("item_mail"), true}});
        MCSUsersManager::sharedManager()->setMe(MCSUser(user));
        MCSUsersManager::sharedManager()->setCurrentEnterprise(MCSEnterprise(enterprise));
        settle();
    }
};

TEST_F(SessionEventsTest, UnauthorizedBurstWithADeviceCodeSignsInOnce)
{
    AppDelegate &delegate = launched();
    delegate.authWindowController()->dismiss();
    m_services.trace->calls.clear();
    openWindow(QStringLiteral("Projects"));

    postUnauthorized(QStringLiteral("no_device_has_been_registered"));
    postUnauthorized(QStringLiteral("no_device_has_been_registered"));
    settle();

    EXPECT_EQ(m_services.trace->count(QStringLiteral("volumes.unmount")), 1);
    EXPECT_EQ(m_services.trace->count(QStringLiteral("dismiss: Projects")), 1);
    EXPECT_EQ(m_services.trace->count(QStringLiteral("window.auth ") + m_service.host()), 1);
    ASSERT_TRUE(delegate.deviceAuthorizationError().has_value());
    EXPECT_EQ(*delegate.deviceAuthorizationError(), DeviceAuthorizationError::noDeviceHasBeenRegistered);
    EXPECT_TRUE(delegate.authWindowController()->isWindowVisible());
    EXPECT_FALSE(SendAppInfoService::shared().isRunning());
}

TEST_F(SessionEventsTest, UnauthorizedWithAnUnknownCodeOnlyRecordsTheState)
{
    AppDelegate &delegate = launched();
    delegate.authWindowController()->dismiss();
    m_services.trace->calls.clear();
    openWindow(QStringLiteral("Projects"));

    postUnauthorized(QStringLiteral("No_Device_Has_Been_Registered"));
    settle();
    ASSERT_TRUE(delegate.deviceAuthorizationError().has_value());
    EXPECT_EQ(*delegate.deviceAuthorizationError(), DeviceAuthorizationError::unknown);
    EXPECT_EQ(m_services.trace->calls, QStringList());

    // Without a code nothing changes but the report timer.
    delegate.setDeviceAuthorizationError(std::nullopt);
    SendAppInfoService::shared().start();
    postUnauthorized(std::nullopt);
    settle();
    EXPECT_FALSE(delegate.deviceAuthorizationError().has_value());
    EXPECT_EQ(m_services.trace->calls, QStringList());
    EXPECT_FALSE(SendAppInfoService::shared().isRunning());
}

TEST_F(SessionEventsTest, ForbiddenBurstShowsOneAlertAtATime)
{
    launched();
    for (int i = 0; i < 3; ++i)
        NotificationCenter::defaultCenter().post(kvt::KVTSDKReceivedForbiddenErrorNotification);
    settle();
    EXPECT_EQ(m_services.alerts->openCount(), 1);
    ASSERT_EQ(m_services.alerts->shown.size(), 1u);
    EXPECT_EQ(m_services.alerts->shown.front().messageText, L10n::errorDoNotHavePermissionsToConnectToFerrow());
    EXPECT_TRUE(m_services.alerts->shown.front().critical);

    m_services.alerts->answer(AlertFirstButtonReturn);
    NotificationCenter::defaultCenter().post(kvt::KVTSDKReceivedForbiddenErrorNotification);
    settle();
    EXPECT_EQ(m_services.alerts->shown.size(), 2u);
    EXPECT_EQ(m_services.trace->calls.filter(QStringLiteral("logout")), QStringList());
}

TEST_F(SessionEventsTest, UnreachableHostStopsTheRelay)
{
    launched();
    NotificationCenter::defaultCenter().post(AppNotification::reachabilityChangedUnreachable());
    settle();
    EXPECT_EQ(m_services.trace->calls, QStringList{QStringLiteral("relay.terminate")});
}

TEST_F(SessionEventsTest, LogoutRunsEveryStepAndLeavesNoCredential)
{
    // With a sync application to offer, its offer returns after the next sign-in.
    m_services.syncAppLocation = QStringLiteral("/opt/ferrow-sync/ferrow-sync");
    AppDelegate &delegate = launched();
    signInSdkClient();
    rememberDemoLogin();
    CredentialTimer::shared().update();
    ASSERT_TRUE(kvt::KVTRestClient::sharedClient().isAuthenticated());
    ASSERT_TRUE(CredentialTimer::shared().isRunning());
    openWindow(QStringLiteral("Search"));
    signInUser(QJsonObject{{QStringLiteral("id"), 1}, {QStringLiteral("login"), QStringLiteral("demo")}},
               QStringLiteral("OBJECT STORAGE"));
    delegate.setDeviceAuthorizationError(DeviceAuthorizationError::noDeviceHasBeenRegistered);
    UserDefaults::standard().setBool(DefaultsKey::enableSync(), true);
    UserDefaults::standard().setBool(AppDelegate::IsSyncAlertDisabledKey, true);
    Keychain::shared().save({QStringLiteral("com.brindlecove.FerrowOSX"), QStringLiteral("demo"), Keychain::sharedAccessGroup(), "x", {}});
    m_services.trace->calls.clear();

    log::ScopedLogCapture capture;
    delegate.logout();
    settle();
    EXPECT_FALSE(capture.logger().contains(QStringLiteral("Failed to get an app identifier prefix.")));
    EXPECT_TRUE(Keychain::shared().findAll(QStringLiteral("com.brindlecove.FerrowOSX")).empty());

    const QStringList expected{
        QStringLiteral("dismiss: Search"),
        QStringLiteral("push.unsubscribe"),
        QStringLiteral("volumeHistory.removeAll"),
        QStringLiteral("menus.projectMenu hidden"),
        QStringLiteral("migration.remove"),
        QStringLiteral("finder.resetSettings"),
    };
    EXPECT_EQ(m_services.trace->calls, expected);
    EXPECT_FALSE(kvt::KVTRestClient::sharedClient().isAuthenticated());
    EXPECT_FALSE(CredentialTimer::shared().isRunning());
    EXPECT_FALSE(UserSecretInfo::get().has_value());
    for (const QString &service : {QStringLiteral("KVTOAuthCredentialService"), UserSecretInfo::keychainService})
        EXPECT_TRUE(Keychain::shared().findAll(service).empty()) << service.toStdString();
    EXPECT_FALSE(MCSUsersManager::sharedManager()->me().has_value());
    EXPECT_FALSE(MCSUsersManager::sharedManager()->currentEnterprise().has_value());
    EXPECT_FALSE(delegate.deviceAuthorizationError().has_value());
    EXPECT_FALSE(UserDefaults::standard().boolForKey(DefaultsKey::enableSync()));
    EXPECT_FALSE(UserDefaults::standard().boolForKey(AppDelegate::IsSyncAlertDisabledKey));
    EXPECT_EQ(logoutPosts(), 1);
    // The sign-in window stays.
    ASSERT_TRUE(delegate.authWindowController() != nullptr);
    EXPECT_TRUE(delegate.authWindowController()->isWindowVisible());
}

TEST_F(SessionEventsTest, LogoutRemovesTheSyncApplicationsMigrationFile)
{
    AppServices services = m_services.make();
    services.migration = AppServices::withStandIns().migration;
    AppDelegate &delegate = makeDelegate(std::move(services));
    delegate.applicationDidFinishLaunching();
    signInSdkClient();
    rememberDemoLogin();
    delegate.saveMigrationFile();
    ASSERT_TRUE(QFile::exists(AppDataMigrator::filePath()));

    delegate.logout();
    EXPECT_FALSE(QFile::exists(AppDataMigrator::filePath()));
}

TEST_F(SessionEventsTest, TerminationRunsItsStepsInOrder)
{
    enum class Host { unwatched, unreachable, reachable };
    struct Case
    {
        bool logoutAtShutdown;
        bool poweringOff; // logind announced the machine's shutdown before the quit
        Host host;
        QStringList expected;
        int logoutPosts;
    };
    const QStringList logoutSteps{QStringLiteral("push.unsubscribe"), QStringLiteral("volumeHistory.removeAll"),
                                  QStringLiteral("menus.projectMenu hidden"), QStringLiteral("migration.remove"),
                                  QStringLiteral("finder.resetSettings")};
    const std::vector<Case> cases{
        {false, false, Host::unreachable, {QStringLiteral("relay.terminate")}, 1},
        {false, false, Host::reachable, {QStringLiteral("volumes.unmount"), QStringLiteral("relay.terminate")}, 1},
        {true, true, Host::unwatched, logoutSteps + QStringList{QStringLiteral("relay.terminate")}, 2},
        // Signing out at shutdown is not signing out at every quit.
        {true, false, Host::unwatched, {QStringLiteral("relay.terminate")}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected.join(QLatin1Char(',')).toStdString());
        UserDefaults::standard().setBool(AppDelegate::LogoutAtShutdownKey, c.logoutAtShutdown);
        AppDelegate &delegate = launched();
        signInSdkClient();
        rememberDemoLogin();
        if (c.host != Host::unwatched) {
            // A closed port on loopback stands for a host that cannot be reached.
            ReachabilityService::shared().start(c.host == Host::reachable ? m_service.host() : QStringLiteral("127.0.0.1:1"));
            ASSERT_TRUE(waitUntil([] { return ReachabilityService::shared().reachability()->isKnown(); }));
        }
        if (c.poweringOff)
            delegate.willPoweroff();
        settle();
        m_services.trace->calls.clear();
        const int postsBefore = logoutPosts();
        delegate.applicationWillTerminate();
        EXPECT_EQ(m_services.trace->calls, c.expected);
        EXPECT_EQ(logoutPosts() - postsBefore, c.logoutPosts);
        EXPECT_EQ(m_distributed->posted().last(), AppDelegate::DidLogoutNotification);
        EXPECT_EQ(UserSecretInfo::get().has_value(), !(c.logoutAtShutdown && c.poweringOff));
        EXPECT_EQ(kvt::KVTRestClient::sharedClient().isAuthenticated(), !(c.logoutAtShutdown && c.poweringOff));
        // The user changes after termination reach nobody.
        signInUser(QJsonObject{{QStringLiteral("id"), 1}, {QStringLiteral("login"), QStringLiteral("demo")}},
                   QStringLiteral("OBJECT STORAGE"));
        EXPECT_EQ(m_services.trace->calls.filter(QStringLiteral("finder.passSettings")), QStringList());
        destroyDelegate();
        ReachabilityService::shared().stop();
        // The next case starts signed out.
        kvt::KVTRestClient::sharedClient().logout();
        authenticate::KeychainItem::deleteAll();
        MCSUsersManager::sharedManager()->setMe(std::nullopt);
        MCSUsersManager::sharedManager()->setCurrentEnterprise(std::nullopt);
        settle();
    }
}

// Logout closes every window of the program that can be dismissed: the preferences window too.
TEST_F(SessionEventsTest, LogoutClosesThePreferencesWindow)
{
    AppDelegate &delegate = launched();
    delegate.showPreferencesWindow();
    QPointer<QWidget> preferences;
    ASSERT_TRUE(waitUntil([&] {
        for (QWidget *window : QApplication::topLevelWidgets()) {
            if (window->inherits("ferrow::PreferencesWindowController") && window->isVisible())
                preferences = window;
        }
        return preferences != nullptr;
    }));
    delegate.logout();
    settle();
    ASSERT_TRUE(preferences);
    EXPECT_FALSE(preferences->isVisible());
}

// A device secret the keychain refused still waits in memory at the quit: the quit writes it
// when the keychain answers by then, or the next start would be refused and register again.
TEST_F(SessionEventsTest, AQuitStoresADeviceSecretThatWaitsForTheKeychain)
{
    AppDelegate &delegate = launched();
    auto &store = DeviceSecretRepogitory::shared();
    const DeviceSecretKey key{QStringLiteral("demo"), std::nullopt, m_service.host()};
    m_keychain->setFailure(KeychainStatus::NotAvailable);
    ASSERT_TRUE(store.update(std::make_shared<const DeviceSecret>(QStringLiteral("issued"), std::nullopt,
                                                                  key.host, key.login)));
    m_keychain->setFailure(KeychainStatus::Success);

    delegate.applicationWillTerminate();
    DeviceSecretRepogitory reread;
    reread.restore();
    const auto stored = reread.find(key);
    store.remove(key.login, std::nullopt, key.host);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->digest(), QStringLiteral("issued"));
}

// ... but it does not ask a locked keyring to unlock: the dialog would hold the quit, at the
// session's end too, until somebody answered it. The secret is not lost with the run: the next
// start finds it waiting and stores it once the keyring opens.
TEST_F(SessionEventsTest, AQuitDoesNotAskALockedKeyringToUnlockAndTheNextStartFindsTheSecret)
{
    AppDelegate &delegate = launched();
    auto &store = DeviceSecretRepogitory::shared();
    const DeviceSecretKey key{QStringLiteral("demo"), std::nullopt, m_service.host()};
    m_keychain->setLocked(true);
    {
        Keychain::WithoutPrompt quiet;
        ASSERT_TRUE(store.update(std::make_shared<const DeviceSecret>(QStringLiteral("issued"), std::nullopt,
                                                                      key.host, key.login)));
    }
    delegate.applicationWillTerminate();
    EXPECT_EQ(m_keychain->prompts(), 0);
    EXPECT_TRUE(store.isWaitingForKeychain());

    // The next start (a store of its own: this process's outlives the quit), keyring still locked.
    DeviceSecretRepogitory nextStart(DeviceSecretRepogitory::defaultWaitingFile());
    {
        Keychain::WithoutPrompt quiet;
        nextStart.restore();
    }
    ASSERT_TRUE(nextStart.find(key));
    EXPECT_EQ(nextStart.find(key)->digest(), QStringLiteral("issued"));
    m_keychain->setLocked(false);
    EXPECT_FALSE(nextStart.saveWaiting());
    DeviceSecretRepogitory reread;
    reread.restore();
    ASSERT_TRUE(reread.find(key));
    EXPECT_EQ(reread.find(key)->digest(), QStringLiteral("issued"));

    // The process's store outlives the test.
    store.remove(key.login, std::nullopt, key.host);
    EXPECT_FALSE(store.save());
}

// A window that will not close (the large-file upload window cancels its transfers first)
// cannot hold a quit: the termination steps run once and the application's event loop ends.
TEST_F(SessionEventsTest, AQuitEndsTheRunWhateverWindowIsOpen)
{
    class StubbornWindow : public QWidget
    {
    protected:
        void closeEvent(QCloseEvent *event) override { event->ignore(); }
    };
    AppServices services = m_services.make();
    services.quitApplication = nullptr; // the application's own quit
    AppDelegate &delegate = makeDelegate(std::move(services));
    delegate.applicationDidFinishLaunching();
    StubbornWindow window;
    window.show();
    ASSERT_TRUE(waitUntil([&] { return window.isVisible(); }));
    m_services.trace->calls.clear();

    bool refused = false;
    // Fires only when the loop still runs long after the quit (the quit was refused); an ended
    // loop never gets to it.
    QTimer refusal;
    refusal.setSingleShot(true);
    QObject::connect(&refusal, &QTimer::timeout, [&] {
        refused = true;
        QCoreApplication::exit(1);
    });
    QTimer::singleShot(0, &delegate, [&] {
        delegate.terminate();
        refusal.start(5000);
    });
    const int status = QApplication::exec();
    refusal.stop();
    EXPECT_FALSE(refused);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(m_services.trace->count(QStringLiteral("relay.terminate")), 1);
    EXPECT_EQ(delegate.steps().count(QStringLiteral("terminate: postDidLogout")), 1);
    // The loop's own end of the run finds the steps done.
    delegate.applicationWillTerminate();
    EXPECT_EQ(m_services.trace->count(QStringLiteral("relay.terminate")), 1);
}

TEST_F(SessionEventsTest, UserChangesPassSettingsAndCheckTheGatewayOncePerRun)
{
    AppDelegate &delegate = launched();
    // The program's decoder wants the service's codec key; any decoder will do here.
    MCSVORTAUser::setPasswordDecoder([](const QString &encoded) -> std::optional<QString> { return encoded; });
    const QJsonObject vortaUser{{QStringLiteral("id"), 1},
                                {QStringLiteral("login"), QStringLiteral("demo")},
                                {QStringLiteral("vorta_user"), QJsonObject{{QStringLiteral("user"), QStringLiteral("v")},
                                                                   {QStringLiteral("password"), QStringLiteral("ENCODED-p")},
                                                                   {QStringLiteral("bandrate"), 1},
                                                                   {QStringLiteral("bandwidth"), 1}}}};
    // The user alone does nothing; the enterprise completes the pair.
    MCSUsersManager::sharedManager()->setMe(MCSUser(vortaUser));
    settle();
    EXPECT_EQ(m_services.trace->calls, QStringList());

    signInUser(vortaUser, QStringLiteral("OBJECT STORAGE"));
    EXPECT_EQ(m_services.trace->count(QStringLiteral("finder.passSettings")), 1);
    EXPECT_EQ(m_services.trace->count(QStringLiteral("push.setUp demo")), 1);
    // Every later change with all three present repeats them.
    MCSUsersManager::sharedManager()->setMe(MCSUser(vortaUser));
    settle();
    EXPECT_EQ(m_services.trace->count(QStringLiteral("finder.passSettings")), 2);
    EXPECT_EQ(m_services.trace->count(QStringLiteral("push.setUp demo")), 2);
    EXPECT_EQ(m_services.trace->calls.filter(QStringLiteral("gateway.check")),
              QStringList{QStringLiteral("gateway.check http://") + m_service.host()});

    delegate.logout();
    signInUser(vortaUser, QStringLiteral("OBJECT STORAGE"));
    EXPECT_EQ(m_services.trace->calls.filter(QStringLiteral("gateway.check")).size(), 1);
    MCSVORTAUser::setPasswordDecoder({});
}

TEST_F(SessionEventsTest, ANewGatewayReleaseOpensOneUpdateWindowForTheUpdatersPair)
{
    AppServices services = m_services.make();
    QStringList shown;
    services.windows.vortaSDKUpdater = [&shown, trace = m_services.trace](const VORTASDKReleasePair &pair) -> WindowController * {
        shown.append(pair.release.versionText() + QStringLiteral(" over ") + pair.current.versionText());
        return new TestWindowController(QStringLiteral("Gateway update"), trace);
    };
    AppDelegate &delegate = makeDelegate(std::move(services));
    delegate.applicationDidFinishLaunching();
    const auto post = [](const QVariant &info) {
        NotificationCenter::defaultCenter().post(AppNotification::vortaSdkNewRelease(), nullptr, {{QStringLiteral("info"), info}});
        settle();
    };
    // Anything but the updater's own pair opens nothing.
    post(QVariant());
    post(QStringLiteral("4.2.0 build 121"));
    EXPECT_EQ(shown, QStringList());
    EXPECT_FALSE(delegate.vortaSDKUpdaterWindowController());

    const VORTASDKReleasePair pair{{QStringLiteral("4.2.0"), 121, QStringLiteral("Faster")}, {QStringLiteral("4.1.0"), 120}};
    post(QVariant::fromValue(pair));
    EXPECT_EQ(shown, QStringList{QStringLiteral("4.2.0 build 121 over 4.1.0 build 120")});
    ASSERT_TRUE(delegate.vortaSDKUpdaterWindowController());
    // One update prompt at a time.
    post(QVariant::fromValue(pair));
    EXPECT_EQ(shown.size(), 1);
}

TEST_F(SessionEventsTest, EnterpriseWithoutSettingsIsIgnored)
{
    launched();
    signInUser(QJsonObject{{QStringLiteral("id"), 1}, {QStringLiteral("login"), QStringLiteral("demo")}},
               QStringLiteral("OBJECT STORAGE"), false);
    EXPECT_EQ(m_services.trace->calls, QStringList());
}

TEST_F(SessionEventsTest, LoginByAnotherAccountStopsAtABusyVolume)
{
    AppDelegate &delegate = launched();
    m_services.volumesBusy = true;
    delegate.loginByAnotherAccount();
    EXPECT_EQ(m_services.trace->calls.filter(QStringLiteral("window.auth")), QStringList());
    EXPECT_EQ(logoutPosts(), 1);

    m_services.volumesBusy = false;
    m_services.trace->calls.clear();
    delegate.loginByAnotherAccount();
    EXPECT_EQ(m_services.trace->calls.filter(QStringLiteral("window.auth")), QStringList{QStringLiteral("window.auth ") + m_service.host()});
    // The relay stops on the way.
    EXPECT_LT(m_services.trace->indexOf(QStringLiteral("relay.terminate")),
              m_services.trace->indexOf(QStringLiteral("window.auth ") + m_service.host()));
}

TEST_F(SessionEventsTest, DisposeKeepsTheSessionUnlessLogoutAtShutdown)
{
    AppDelegate &delegate = launched();
    signInSdkClient();
    delegate.disposeLoginSession();
    EXPECT_EQ(m_services.trace->calls, (QStringList{QStringLiteral("volumes.unmount"), QStringLiteral("relay.terminate")}));
    EXPECT_TRUE(kvt::KVTRestClient::sharedClient().isAuthenticated());
    EXPECT_EQ(logoutPosts(), 0);
}

TEST_F(SessionEventsTest, SyncAppIsOfferedForObjectStorageOnly)
{
    m_services.syncAppLocation = QStringLiteral("/opt/ferrow-sync/ferrow-sync");
    AppDelegate &delegate = launched();
    const QJsonObject user{{QStringLiteral("id"), 1}, {QStringLiteral("login"), QStringLiteral("demo")}};
    signInUser(user, QStringLiteral("BLOCK STORAGE"));
    delegate.launchSyncApp();
    EXPECT_EQ(m_services.alerts->shown.size(), 0u);

    signInUser(user, QStringLiteral("OBJECT STORAGE"));
    delegate.launchSyncApp();
    ASSERT_EQ(m_services.alerts->shown.size(), 1u);
    EXPECT_TRUE(m_services.alerts->shown.front().showsSuppressionButton);
    EXPECT_EQ(m_services.alerts->shown.front().buttonTitles, (QStringList{L10n::enabled(), L10n::no()}));

    // "NO" with the check box: not offered again, the feature stays off.
    m_services.alerts->answer(AlertSecondButtonReturn, true);
    EXPECT_TRUE(UserDefaults::standard().boolForKey(AppDelegate::IsSyncAlertDisabledKey));
    EXPECT_FALSE(UserDefaults::standard().boolForKey(DefaultsKey::enableSync()));
    delegate.launchSyncApp();
    EXPECT_EQ(m_services.alerts->shown.size(), 1u);

    // An offer answered after a sign-out belongs to nobody: the next account is asked anew.
    delegate.logout();
    signInUser(user, QStringLiteral("OBJECT STORAGE"));
    delegate.launchSyncApp();
    ASSERT_EQ(m_services.alerts->openCount(), 1);
    delegate.logout();
    m_services.alerts->answer(AlertFirstButtonReturn, true);
    EXPECT_FALSE(UserDefaults::standard().boolForKey(DefaultsKey::enableSync()));
    EXPECT_FALSE(UserDefaults::standard().boolForKey(AppDelegate::IsSyncAlertDisabledKey));
    EXPECT_EQ(m_services.trace->count(QStringLiteral("syncApp.open")), 0);

    // The first button turns the feature on and starts the application it was offered for.
    signInUser(user, QStringLiteral("OBJECT STORAGE"));
    delegate.launchSyncApp();
    ASSERT_EQ(m_services.alerts->shown.size(), 3u);
    m_services.alerts->answer(AlertFirstButtonReturn, false);
    EXPECT_TRUE(UserDefaults::standard().boolForKey(DefaultsKey::enableSync()));
    EXPECT_EQ(m_services.trace->count(QStringLiteral("syncApp.open")), 1);
}

// A feature that needs a program the computer does not have is never offered: not at a sign-in,
// not after "NO", not after a sign-out. Turned on anyway (the preferences), it starts nothing.
TEST_F(SessionEventsTest, WithoutTheSyncApplicationNothingIsOffered)
{
    AppDelegate &delegate = launched();
    const QJsonObject user{{QStringLiteral("id"), 1}, {QStringLiteral("login"), QStringLiteral("demo")}};
    for (int signIn = 0; signIn < 2; ++signIn) {
        signInUser(user, QStringLiteral("OBJECT STORAGE"));
        delegate.launchSyncApp();
        delegate.launchSyncApp();
        EXPECT_EQ(m_services.alerts->shown.size(), 0u) << signIn;
        EXPECT_FALSE(UserDefaults::standard().boolForKey(DefaultsKey::enableSync()));
        delegate.logout();
    }

    signInUser(user, QStringLiteral("OBJECT STORAGE"));
    UserDefaults::standard().setBool(DefaultsKey::enableSync(), true);
    delegate.launchSyncApp();
    EXPECT_EQ(m_services.alerts->shown.size(), 0u);
    EXPECT_EQ(m_services.trace->count(QStringLiteral("migration.save")), 0);
    EXPECT_EQ(m_services.trace->count(QStringLiteral("syncApp.open")), 0);

    // Installed since: the next sign-in offers it.
    m_services.syncAppLocation = QStringLiteral("/opt/ferrow-sync/ferrow-sync");
    delegate.logout();
    signInUser(user, QStringLiteral("OBJECT STORAGE"));
    delegate.launchSyncApp();
    EXPECT_EQ(m_services.alerts->shown.size(), 1u);
}

// A quit (the session's end takes the same way) closes no window: the open windows are asked to
// save their frames, a minimized one too, before the settings are written.
TEST_F(SessionEventsTest, QuitHasTheOpenWindowsSaveTheirFrames)
{
    AppDelegate &delegate = launched();
    TestWindowController *projects = openWindow(QStringLiteral("Projects"));
    TestWindowController *search = openWindow(QStringLiteral("Search"));
    search->window()->showMinimized();
    delegate.quit();
    EXPECT_EQ(m_services.trace->count(QStringLiteral("app.quit")), 1);
    EXPECT_EQ(projects->framesSaved, 1);
    EXPECT_EQ(search->framesSaved, 1);
    EXPECT_LT(delegate.steps().indexOf(QStringLiteral("terminate: saveWindowFrames")),
              delegate.steps().indexOf(QStringLiteral("terminate: synchronize")));
}

// Every window that keeps its place and size (the projects window: no other does) writes them,
// open or minimized, whichever way the run or the session ends: Quit, the session's end, the
// session manager's warning before it (after which the end may come without a quit), Sign Out
// and signing in as another account.
TEST_F(SessionEventsTest, TheProjectsWindowKeepsItsFrameWhicheverWayTheRunEnds)
{
    const QString frameKey = QStringLiteral("NSWindow Frame Projects");
    const struct
    {
        const char *name;
        void (AppDelegate::*end)();
    } ends[] = {
        {"Quit", &AppDelegate::quit},
        {"the session's end", &AppDelegate::terminate},
        {"the session manager's warning", &AppDelegate::commitData},
        {"Sign Out", &AppDelegate::signOut},
        {"another account", &AppDelegate::loginByAnotherAccount},
    };
    // A window whose projects came, signed in: no answer of its is left to reach a later test.
    const auto makeWindow = [this] {
        signInSdkClient();
        ProjectsWindowController *window = ProjectsWindowController::instantiate(ProjectsWindowServices{});
        bool loaded = false;
        QObject::connect(window, &ProjectsWindowController::volumesDidLoad, window, [&loaded] { loaded = true; });
        EXPECT_TRUE(waitUntil([&loaded] { return loaded; }));
        return window;
    };
    int row = 0;
    for (const auto &end : ends) {
        for (const bool minimized : {false, true}) {
            SCOPED_TRACE(std::string(end.name) + (minimized ? ", minimized" : ", open"));
            UserDefaults::standard().removeObject(frameKey);
            AppDelegate &delegate = launched();
            ProjectsWindowController *projects = makeWindow();
            projects->setParent(&delegate);
            projects->showWindow();
            const QSize size(600 + 10 * row, 400 + 10 * row);
            ++row;
            projects->window()->resize(size);
            if (minimized)
                projects->window()->showMinimized();
            (delegate.*end.end)();
            destroyDelegate();

            // What the next run's window restores (its own test shows that it does).
            QMainWindow next;
            EXPECT_TRUE(next.restoreGeometry(UserDefaults::standard().dataForKey(frameKey)));
            EXPECT_EQ(next.size(), size);
        }
    }
}

// The user's Quit asks first while transfers run; the session's end (a signal) never asks.
TEST_F(SessionEventsTest, QuitAsksFirstWhileTransfersRun)
{
    AppDelegate &delegate = launched();
    m_services.runningTransfers = 2;
    delegate.quit();
    ASSERT_EQ(m_services.alerts->shown.size(), 1u);
    const AlertPresenter::Request &question = m_services.alerts->shown.front();
    EXPECT_EQ(question.messageText, L10n::quitAlertTransfersMessageText(2));
    EXPECT_EQ(question.informativeText, L10n::quitAlertTransfersInformativeText());
    EXPECT_EQ(question.buttonTitles, (QStringList{L10n::quitAlertButtonQuit(), L10n::cancel()}));
    // A second Quit while the question is open asks nothing more.
    delegate.quit();
    EXPECT_EQ(m_services.alerts->openCount(), 1);

    m_services.alerts->answer(AlertSecondButtonReturn);
    EXPECT_EQ(m_services.trace->count(QStringLiteral("app.quit")), 0);
    EXPECT_EQ(m_services.trace->count(QStringLiteral("relay.terminate")), 0);
    delegate.quit();
    ASSERT_EQ(m_services.alerts->openCount(), 1);
    m_services.alerts->answer(AlertFirstButtonReturn);
    EXPECT_EQ(m_services.trace->count(QStringLiteral("relay.terminate")), 1);
    EXPECT_EQ(m_services.trace->count(QStringLiteral("app.quit")), 1);
}

// Sign Out, and signing in as another account, ask first while the mounted folder has files
// waiting to be uploaded (they stay for this account's next sign-in); Cancel keeps the session.
TEST_F(SessionEventsTest, SigningOutAsksFirstWhileTheMountedFolderHasUploadsWaiting)
{
    AppDelegate &delegate = launched();
    const auto loggedOut = [&] { return delegate.steps().count(QStringLiteral("logout")); };

    delegate.signOut(); // nothing waits: no question
    EXPECT_TRUE(m_services.alerts->shown.empty());
    EXPECT_EQ(loggedOut(), 1);

    m_services.mountUploadsWaiting = {3, 70'000};
    for (const bool anotherAccount : {false, true}) {
        SCOPED_TRACE(anotherAccount ? "another account" : "sign out");
        const auto leave = [&] { anotherAccount ? delegate.loginByAnotherAccount() : delegate.signOut(); };
        m_services.alerts->shown.clear();
        const int before = loggedOut();
        leave();
        ASSERT_EQ(m_services.alerts->shown.size(), 1u);
        const AlertPresenter::Request &question = m_services.alerts->shown.front();
        EXPECT_EQ(question.messageText, L10n::signoutAlertUploadsMessageText(3));
        EXPECT_EQ(question.informativeText, L10n::signoutAlertUploadsInformativeText());
        EXPECT_EQ(question.buttonTitles, (QStringList{L10n::signoutAlertButtonSignout(), L10n::cancel()}));
        leave(); // one question at a time
        EXPECT_EQ(m_services.alerts->openCount(), 1);

        m_services.alerts->answer(AlertSecondButtonReturn);
        EXPECT_EQ(loggedOut(), before);
        leave();
        ASSERT_EQ(m_services.alerts->openCount(), 1);
        m_services.alerts->answer(AlertFirstButtonReturn);
        EXPECT_EQ(loggedOut(), before + 1);
    }
}

// The mounted folder goes on uploading while the question is open: its count follows what still
// waits, and once nothing does, the question closes and the sign-out goes on as asked. A
// question answered Cancel follows nothing more.
TEST_F(SessionEventsTest, TheSignOutQuestionFollowsTheWaitingFilesAsTheyGoUp)
{
    AppDelegate &delegate = launched();
    const auto loggedOut = [&] { return delegate.steps().count(QStringLiteral("logout")); };
    for (const bool anotherAccount : {false, true}) {
        SCOPED_TRACE(anotherAccount ? "another account" : "sign out");
        const auto leave = [&] { anotherAccount ? delegate.loginByAnotherAccount() : delegate.signOut(); };
        const int before = loggedOut();
        m_services.mountUploadsWaiting = {3, 70'000};
        leave();
        ASSERT_EQ(m_services.alerts->openCount(), 1);
        EXPECT_EQ(m_services.alerts->openMessageText(), L10n::signoutAlertUploadsMessageText(3));

        m_services.mountUploadsWaiting = {1, 20'000};
        ASSERT_TRUE(waitUntil([&] { return m_services.alerts->openMessageText() == L10n::signoutAlertUploadsMessageText(1); }));
        EXPECT_EQ(loggedOut(), before);
        m_services.mountUploadsWaiting = {};
        ASSERT_TRUE(waitUntil([&] { return loggedOut() == before + 1; }));
        EXPECT_EQ(m_services.alerts->openCount(), 0);

        m_services.mountUploadsWaiting = {2, 1'000};
        leave();
        ASSERT_EQ(m_services.alerts->openCount(), 1);
        m_services.alerts->answer(AlertSecondButtonReturn);
        m_services.mountUploadsWaiting = {};
        spinFor(2 * SessionRoutes::MountQuestionFollowEvery);
        EXPECT_EQ(loggedOut(), before + 1);
        EXPECT_EQ(m_services.alerts->openCount(), 0);
    }
}

TEST_F(SessionEventsTest, QuitWithoutTransfersAndTheSessionsEndDoNotAsk)
{
    const struct
    {
        const char *name;
        int running;
        void (AppDelegate::*end)();
    } cases[] = {{"Quit, nothing running", 0, &AppDelegate::quit}, {"the session's end", 3, &AppDelegate::terminate}};
    for (const auto &c : cases) {
        m_services.runningTransfers = c.running;
        AppDelegate &delegate = launched();
        const size_t alerts = m_services.alerts->shown.size();
        (delegate.*c.end)();
        EXPECT_EQ(m_services.alerts->shown.size(), alerts) << c.name;
        EXPECT_EQ(m_services.trace->count(QStringLiteral("app.quit")), 1) << c.name;
        destroyDelegate();
    }
}

} // namespace
} // namespace ferrow::test
