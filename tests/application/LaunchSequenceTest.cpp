/*
 * Drives the application delegate through construction, launch, URL opening and relaunch, and
 * checks what it did to its surroundings. Calls to the recording services land as strings in one
 * shared trace, so a whole launch can be compared as an ordered list; settings, login items, the
 * keyring and requests to the development service are checked at their own source. The trace and
 * the stored state outlive a delegate, which is why tests with two launches destroy the first
 * delegate and usually clear the trace in between. Where a result arrives through the event loop,
 * the test waits before it looks.
 */
#include "LaunchTestSupport.h"

#include "support/DefaultsKey.h"
#include "application/SendAppInfoService.h"
#include "authenticate/AuthenticateWindowController.h"
#include "authenticate/CredentialTimer.h"
#include "support/localization/L10n.h"
#include "login-item/LoginItem.h"
#include "model/MCSUsersManager.h"

#include "KVTRestClient.h"

#include "TestSupport.h"
#include "core/LogDestinations.h"
#include "core/LoginItems.h"
#include "core/Paths.h"
#include "core/SingleInstance.h"
#include "core/UserDefaults.h"

#include <QDir>
#include <QRegularExpression>

#include <spdlog/sinks/ringbuffer_sink.h>

namespace ferrow::test {
namespace {

using LaunchSequenceTest = LaunchTest;

TEST_F(LaunchSequenceTest, ConstructionRegistersDefaultsThatStoredValuesOverride)
{
    // Stored before the delegate exists, so construction has a chance to overwrite it. Reading
    // true at the end shows that a registered default gives way to a stored value.
    UserDefaults::standard().setBool(AppDelegate::LogoutAtShutdownKey, true);
    makeDelegate();
    UserDefaults &defaults = UserDefaults::standard();
    EXPECT_EQ(defaults.objectForKey(AppDelegate::FirstLaunchedKey), QVariant(false));
    EXPECT_EQ(defaults.objectForKey(AppDelegate::ProxySelectedTypeKey), QVariant(0));
    EXPECT_EQ(defaults.objectForKey(AppDelegate::ProxyPACURLStringKey), QVariant(QString()));
    EXPECT_TRUE(defaults.boolForKey(AppDelegate::LogoutAtShutdownKey));
    // The key reads as false above and is still missing here: the default was registered, not
    // written to the store.
    EXPECT_FALSE(defaults.dictionaryRepresentation().contains(AppDelegate::FirstLaunchedKey));
}

TEST_F(LaunchSequenceTest, FirstLaunchRunsEveryStepInOrderAndShowsTheSignInWindow)
{
    AppDelegate &delegate = makeDelegate();
    delegate.applicationDidFinishLaunching();

    const QString host = m_service.host();
    // The list is compared whole, so a service call added to the launch needs its place here. The
    // relay is stopped before its host and port are set and it is started again; both values come
    // from the table that useHostTableFor() writes.
    const QStringList expected{
        QStringLiteral("analytics.configureMeasurement"),
        QStringLiteral("analytics.start"),
        QStringLiteral("menus.attach"),
        QStringLiteral("menus.setUpTitles"),
        QStringLiteral("menus.projectMenu hidden"),
        QStringLiteral("menus.trayIcon"),
        QStringLiteral("updater.start"),
        QStringLiteral("volumes.setAfpSettings"),
        QStringLiteral("relay.terminate"),
        QStringLiteral("relay.setHost localhost:18548"),
        QStringLiteral("relay.setSport 10548"),
        QStringLiteral("relay.execute"),
        QStringLiteral("urlSchemes.register ferrow"),
        QStringLiteral("urlSchemes.register ferrow+vorta"),
        QStringLiteral("finder.confirmDesktop"),
        QStringLiteral("finder.enableExtension"),
        QStringLiteral("finder.setupWormhole"),
        QStringLiteral("imageCache.removeAll"),
        QStringLiteral("workspace.register"),
        QStringLiteral("window.auth ") + host,
    };
    // Works on a copy, so the trace still holds the analytics event for the check after this one.
    // The event is taken out because it ends in the program's version, which no fixed string can
    // match.
    QStringList calls = m_services.trace->calls;
    calls.removeIf([](const QString &call) { return call.startsWith(QStringLiteral("analytics.event")); });
    EXPECT_EQ(calls, expected);
    const QStringList events = m_services.trace->calls.filter(QStringLiteral("analytics.event"));
    ASSERT_EQ(events.size(), 1);
    // Three groups of digits are required: "Launch 1.20.3" matches, "Launch 1.20" does not.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^analytics.event Launch \\d+\\.\\d+\\.\\d+$")).match(events.first()).hasMatch())
        << events.first().toStdString();

    EXPECT_TRUE(loginItemRegistered());
    EXPECT_EQ(m_loginItems->calls(), QStringList{QStringLiteral("enable ") + LoginItem::LauncherBundleIdentifier});
    ASSERT_TRUE(kvt::KVTRestClient::sharedClient().settings().has_value());
    EXPECT_EQ(kvt::KVTRestClient::sharedClient().settings()->host(), host);
    UserDefaults &defaults = UserDefaults::standard();
    // Before the launch this key reads as false, its registered default; from here on a launch
    // counts as a later one.
    EXPECT_TRUE(defaults.boolForKey(AppDelegate::FirstLaunchedKey));
    EXPECT_TRUE(defaults.boolForKey(AppDelegate::CrashOnExceptionsKey));
    EXPECT_EQ(defaults.stringForKey(DefaultsKey::lastHostname()), host);
    ASSERT_NE(delegate.authWindowController(), nullptr);
    EXPECT_TRUE(delegate.authWindowController()->isWindowVisible());
    EXPECT_TRUE(SendAppInfoService::shared().isRunning());
    EXPECT_TRUE(delegate.hasFinishedLaunching());

    const QStringList steps = delegate.steps();
    // Only the relative positions of steps are compared, so others may be added between them
    // without breaking the test.
    const auto at = [&steps](const QString &step) { return steps.indexOf(step); };
    EXPECT_LT(at(QStringLiteral("restoreDeviceSecrets")), at(QStringLiteral("refreshAppEnvironment: ") + host));
    EXPECT_LT(at(QStringLiteral("registerNotificationObservers")), at(QStringLiteral("observeUsersManager")));
    EXPECT_LT(at(QStringLiteral("installURLHandler")), at(QStringLiteral("startAppInfoTimer")));
    EXPECT_LT(at(QStringLiteral("startAppInfoTimer")), at(QStringLiteral("restoreLoginSession: sign in")));
}

TEST_F(LaunchSequenceTest, ALaterLaunchLeavesTheLoginItemAlone)
{
    // This launch is the first one and registers the login item; the second one below has to find
    // that already done.
    makeDelegate().applicationDidFinishLaunching();
    destroyDelegate();
    m_services.trace->calls.clear();
    MCSLoginItemStatus().setRegistered(false); // the user turned it off
    // Taken after the item was switched off, so that an equal list below means the second launch
    // itself made no call.
    const QStringList calls = m_loginItems->calls();

    makeDelegate().applicationDidFinishLaunching();
    EXPECT_EQ(m_loginItems->calls(), calls);
    EXPECT_FALSE(loginItemRegistered());
    EXPECT_EQ(m_services.trace->count(QStringLiteral("window.auth ") + m_service.host()), 1);
}

// The first launch turns opening at login on by itself: it says so, and where to turn it off. A
// later launch says nothing.
TEST_F(LaunchSequenceTest, TheFirstLaunchTellsThatItOpensAtLogin)
{
    // What earlier tests of the process sent is delivered before the count starts.
    ASSERT_TRUE(runPostedEvents());
    const std::shared_ptr<RecordingUserNotifications> notices = recordedUserNotifications();
    makeDelegate().applicationDidFinishLaunching();
    ASSERT_TRUE(runPostedEvents());
    ASSERT_TRUE(loginItemRegistered());
    ASSERT_EQ(notices->delivered().size(), 1);
    EXPECT_EQ(notices->delivered().first().title, L10n::firstLaunchNoticeTitle());
    EXPECT_EQ(notices->delivered().first().informativeText, L10n::firstLaunchNoticeText());
    destroyDelegate();

    makeDelegate().applicationDidFinishLaunching();
    // The queue is run empty before counting, or a notice still on its way would be missed. The
    // recorder is not cleared between the launches, so a size of one means the second launch added
    // nothing.
    ASSERT_TRUE(runPostedEvents());
    EXPECT_EQ(notices->delivered().size(), 1);
}

TEST_F(LaunchSequenceTest, StoredLoginWithoutAccessTokenShowsTheSignInWindow)
{
    // Stores the name and password only. No client has signed in here, so there is no token to
    // resume with.
    rememberDemoLogin();
    AppDelegate &delegate = makeDelegate();
    delegate.applicationDidFinishLaunching();
    EXPECT_EQ(m_services.trace->count(QStringLiteral("window.auth ") + m_service.host()), 1);
    EXPECT_TRUE(delegate.authWindowController()->isWindowVisible());
    spinFor(std::chrono::milliseconds(50)); // a grace period: no request is to come
    EXPECT_EQ(m_service.log().count(QStringLiteral("GET"), QStringLiteral("/users/me")), 0);
}

TEST_F(LaunchSequenceTest, StoredCredentialWithoutStoredLoginShowsTheSignInWindow)
{
    makeDelegate().applicationDidFinishLaunching();
    // The reverse of the test above: a credential is left behind, but no remembered login. The
    // launch before it matters, because it leaves the client with settings for the service's host.
    signInSdkClient();
    ASSERT_TRUE(kvt::KVTRestClient::sharedClient().isAuthenticated());
    destroyDelegate();
    m_services.trace->calls.clear();

    makeDelegate().applicationDidFinishLaunching();
    EXPECT_EQ(m_services.trace->count(QStringLiteral("window.auth ") + m_service.host()), 1);
}

// A start with the keyring locked reads the device secrets, the credential and the remembered
// password one after another: the user is asked to unlock it once, and once cancelled, the start
// goes on without asking again (the sign-in window shows, as without a stored sign-in).
TEST_F(LaunchSequenceTest, ALockedKeyringIsAskedToUnlockOnceAtStart)
{
    storeDemoSignIn();
    // Locked only after the sign-in was stored, so that the second launch is the one that meets a
    // closed keyring.
    m_keychain->setLocked(true);

    makeDelegate().applicationDidFinishLaunching();
    ASSERT_TRUE(runPostedEvents());
    EXPECT_EQ(m_keychain->prompts(), 1);
    EXPECT_EQ(m_services.trace->count(QStringLiteral("window.auth ") + m_service.host()), 1);
    // Opened again before the tear-down, which logs the client out while this keychain is still in
    // use.
    m_keychain->setLocked(false);
}

TEST_F(LaunchSequenceTest, StoredLoginAndCredentialResumeTheSessionWithoutAWindow)
{
    storeDemoSignIn();
    // The recorded sync application reports this path as its location. It is set before the launch
    // because the alert awaited below is about that application.
    m_services.syncAppLocation = QStringLiteral("/opt/ferrow-sync/ferrow-sync");

    AppDelegate &delegate = makeDelegate();
    delegate.applicationDidFinishLaunching();
    EXPECT_EQ(m_services.trace->calls.filter(QStringLiteral("window.auth")), QStringList());
    EXPECT_EQ(delegate.authWindowController(), nullptr);
    EXPECT_TRUE(CredentialTimer::shared().isRunning());

    // The demo enterprise keeps its files in object storage: the sync application is offered,
    // no projects window opens.
    ASSERT_TRUE(waitUntil([this] { return !m_services.alerts->shown.empty(); }));
    // By the time the alert shows, the user and the enterprise have been fetched, so the counts
    // can be read without another wait. One request each means that resuming did not ask twice.
    EXPECT_EQ(m_service.log().count(QStringLiteral("GET"), QStringLiteral("/users/me")), 1);
    EXPECT_EQ(m_service.log().count(QStringLiteral("GET"), QStringLiteral("/enterprises/current")), 1);
    ASSERT_TRUE(MCSUsersManager::sharedManager()->me().has_value());
    EXPECT_EQ(MCSUsersManager::sharedManager()->me()->login(), m_service.demoLogin());
    EXPECT_EQ(m_services.alerts->shown.front().messageText, L10n::syncAlertMessageText());
    // The password and tokens are handed over only to a sync application being started.
    EXPECT_EQ(m_services.trace->count(QStringLiteral("migration.save")), 0);
}

// A run as the program makes it, with its own log files, lock, socket, login item and migration
// file; the fixture's tear-down then finds nothing under the XDG folders that others may read.
TEST_F(LaunchSequenceTest, EverythingARunWritesIsTheUsersOnly)
{
    // A ring buffer takes the place of the system log and keeps the last 16 messages in memory.
    log::setSharedSystemLogSink(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16));
    // Replaces the fixture's recording login items. This has to happen before the launch, since a
    // first launch is what registers the item.
    LoginItems::setShared(std::make_shared<XdgAutostartLoginItems>());
    SingleInstance instance(QStringLiteral("FerrowOSX"));
    ASSERT_EQ(instance.start({}), SingleInstance::Role::Primary);
    AppServices services = m_services.make();
    // The recording migration file only adds a line to the trace and writes nothing, so it is
    // exchanged for one from withStandIns(); the remaining services keep recording.
    services.migration = AppServices::withStandIns().migration;

    AppDelegate &delegate = makeDelegate(std::move(services), true);
    delegate.applicationDidFinishLaunching();
    signInSdkClient();
    rememberDemoLogin();
    delegate.saveMigrationFile();
    EXPECT_TRUE(loginItemRegistered());
    delegate.logout();
    // Gives the log at least one line whatever the run itself logged, and the flush brings it to
    // disk before the folder is looked at.
    LOG_ERROR(QStringLiteral("[LaunchSequenceTest] a line in the log file"));
    log::flushAll();
    EXPECT_FALSE(QDir(Paths::logsDirectory(QStringLiteral("FerrowOSX"))).isEmpty());
}

TEST_F(LaunchSequenceTest, ALaunchByURLOnlyMarksTheLaunchAndTellsTheFinderExtensionLater)
{
    AppDelegate &delegate = makeDelegate();
    // Sent before the launch has finished: the delegate sets its flag, and the check on its steps
    // shows that no URL handling began.
    delegate.applicationOpenURLs({QUrl(QStringLiteral("ferrow://launched_by/launcher"))});
    EXPECT_TRUE(delegate.launchedByURL());
    EXPECT_EQ(delegate.steps().filter(QStringLiteral("handleURLEvent")), QStringList());

    delegate.applicationDidFinishLaunching();
    // Being last in the trace, the extension is told only after the sign-in window was asked for;
    // the launch otherwise goes on as usual.
    EXPECT_EQ(m_services.trace->calls.last(), QStringLiteral("finder.notifyAppLaunchedLater"));
    EXPECT_EQ(m_services.trace->count(QStringLiteral("window.auth ") + m_service.host()), 1);

    // Once launched, URLs are handled, not merely recorded.
    delegate.applicationOpenURLs({QUrl(QStringLiteral("ferrow://localhost/demo/folder"))});
    EXPECT_TRUE(delegate.steps().contains(QStringLiteral("handleOpenFinderRequest: pending /Volumes/demo/folder")));
}

TEST_F(LaunchSequenceTest, APlainLaunchDoesNotTellTheFinderExtension)
{
    makeDelegate().applicationDidFinishLaunching();
    EXPECT_EQ(m_services.trace->count(QStringLiteral("finder.notifyAppLaunchedLater")), 0);
}

TEST_F(LaunchSequenceTest, RefreshingTheSameHostRestartsTheRelayAndRewritesTheHost)
{
    AppDelegate &delegate = makeDelegate();
    delegate.applicationDidFinishLaunching();
    // Removed so that finding the host again at the end proves it was rewritten, not merely left
    // over from the launch.
    UserDefaults::standard().removeObject(DefaultsKey::lastHostname());
    m_services.trace->calls.clear();

    delegate.refreshAppEnvironment(m_service.host());
    // The same four relay calls as during a launch, in the same order, although the host has not
    // changed.
    EXPECT_EQ(m_services.trace->calls.filter(QStringLiteral("relay.")),
              (QStringList{QStringLiteral("relay.terminate"), QStringLiteral("relay.setHost localhost:18548"),
                           QStringLiteral("relay.setSport 10548"), QStringLiteral("relay.execute")}));
    EXPECT_EQ(UserDefaults::standard().stringForKey(DefaultsKey::lastHostname()), m_service.host());
}

} // namespace
} // namespace ferrow::test
