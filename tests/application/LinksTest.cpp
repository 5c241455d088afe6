// The ways into the running program: links in its schemes, the file manager's commands, a start
// without links, and the registration as the desktop's handler of the schemes.

#include "LaunchTestSupport.h"

#include "application/URLSchemeService.h"
#include "support/localization/L10n.h"

#include "project/VolumeHistory.h"

#include "model/MCSUsersManager.h"
#include "model/VORTAUser.h"

#include "core/Log.h"
#include "core/Paths.h"
#include "core/ProcessLauncher.h"
#include "core/UserDefaults.h"
#include "testing/RecordingProcessLauncher.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QJsonObject>

namespace ferrow::test {

namespace {

// The signed-in user's large-file account and peer as every context must carry them.
const QString DemoAccount =
    QStringLiteral("user=demo-vorta password=set band=100/1000 peer=4 127.0.0.1 6125/tcp 6126/udp");

// Without the large-file account both vorta keys are missing altogether rather than empty. The
// values are those DemoAccount spells out, so a change to one needs the same change in the other:
// bandrate 100 and bandwidth 1000 read there as band=100/1000, port 6125 with proto tcp as
// 6125/tcp, and ipver 4 as peer=4.
QJsonObject userJson(bool withLargeFileAccount)
{
    QJsonObject user{{QStringLiteral("id"), 1}, {QStringLiteral("login"), QStringLiteral("demo")},
                     {QStringLiteral("cloud_home"), QStringLiteral("demo-home")}};
    if (withLargeFileAccount) {
        user.insert(QStringLiteral("vorta_user"), QJsonObject{{QStringLiteral("user"), QStringLiteral("demo-vorta")},
                                                              {QStringLiteral("password"), QStringLiteral("secret")},
                                                              {QStringLiteral("bandrate"), 100},
                                                              {QStringLiteral("bandwidth"), 1000}});
        user.insert(QStringLiteral("vorta_server"), QJsonObject{{QStringLiteral("ipver"), 4},
                                                                {QStringLiteral("addr"), QStringLiteral("127.0.0.1")},
                                                                {QStringLiteral("port"), 6125},
                                                                {QStringLiteral("proto"), QStringLiteral("tcp")},
                                                                {QStringLiteral("alt_port"), 6126},
                                                                {QStringLiteral("alt_proto"), QStringLiteral("udp")}});
    }
    return user;
}

// Starts every test as a launched program with the demo user signed in, the sign-in window closed
// and the service trace empty. Tests then act on the delegate inside effectOf and compare only
// what that action added.
class LinksTest : public LaunchTest
{
protected:
    // The order matters. The base set-up comes before the delegate is made, and the launch must
    // have opened the sign-in window, because it is dismissed without a null check. The decoder is
    // in place before setUser hands over a user with a password. Clearing the trace comes last, as
    // the launch and the sign-in record calls of their own.
    void SetUp() override
    {
        LaunchTest::SetUp();
        AppDelegate &delegate = makeDelegate();
        delegate.applicationDidFinishLaunching();
        delegate.authWindowController()->dismiss();
        signInSdkClient();
        rememberDemoLogin();
        // Hands the stored text back unchanged, so the plain "secret" of userJson passes as a
        // decoded password and the contexts can report password=set.
        MCSVORTAUser::setPasswordDecoder([](const QString &encoded) { return std::optional<QString>(encoded); });
        setUser(true);
        m_services.trace->calls.clear();
    }

    void TearDown() override
    {
        // The decoder is set on the class, not on an object, so it would stay in force for later
        // tests of the process unless it is emptied here.
        MCSVORTAUser::setPasswordDecoder({});
        LaunchTest::TearDown();
    }

    // Replaces the user held by the shared manager. Tests also call it halfway through, to take
    // the large-file account away and give it back without a new sign-in.
    void setUser(bool withLargeFileAccount)
    {
        MCSUsersManager::sharedManager()->setMe(MCSUser(userJson(withLargeFileAccount)));
    }

    AppDelegate &delegate() const { return *m_delegate; }

    // The steps and service calls one action added.
    struct Effect
    {
        QStringList steps;
        QStringList calls;
        QStringList alerts;
    };
    // Notes how long the three logs are, runs the action and returns what lies beyond those marks:
    // with 5 steps before and 8 after, mid(5) gives the last three. This relies on logs that only
    // grow, so the action itself must not clear the trace; a test that wants it empty clears it
    // between two calls.
    template<typename F>
    Effect effectOf(F &&action)
    {
        const qsizetype steps = delegate().steps().size();
        const qsizetype calls = m_services.trace->calls.size();
        const size_t alerts = m_services.alerts->shown.size();
        action();
        // Work the action posted to the event loop still belongs to it, so it is delivered before
        // the logs are cut. Without this, queued steps would be missing here and turn up in the
        // next Effect.
        QCoreApplication::processEvents();
        Effect effect;
        effect.steps = delegate().steps().mid(steps);
        effect.calls = m_services.trace->calls.mid(calls);
        // Only the message text is copied. A test that needs the informative text or the critical
        // flag reads the full request from the alerts' own list.
        for (size_t i = alerts; i < m_services.alerts->shown.size(); ++i)
            effect.alerts.append(m_services.alerts->shown[i].messageText);
        return effect;
    }

    QString host() const { return delegate().appEnvironment()->apiSettings().hostname(); }
    // The environment's web host without its port, as web pages write links.
    QString webHost() const { return QUrl(QStringLiteral("https://") + host()).host(); }
    // The trace entry expected when the sign-in window is opened for the test's own service host.
    QString authCall() const { return QStringLiteral("window.auth ") + m_service.host(); }
};

// The cases run one after another on the same delegate, so each pass of the loop has to leave no
// pending folder, open window or queued event to the next one. The first path component of a link
// is compared with the login, and the volumes reported as connected decide between showing the
// projects at once and mounting first.
TEST_F(LinksTest, LinksAreCheckedBeforeAnythingHappensAndRoutedByMountAndLogin)
{
    const QString web = webHost();
    struct Case
    {
        const char *name;
        QString url;
        bool mounted;
        QStringList expectedSteps;   // in order, among the steps taken
        QStringList expectedCalls;   // in order, among the service calls
        bool unmounts;
    };
    // The link's path becomes a volume path when nothing is mounted: /demo/Project/Reports is kept
    // as /Volumes/demo/Project/Reports, and the login alone as /Volumes/demo/ with its closing
    // slash.
    const QString own = QStringLiteral("ferrow://%1/demo/Project/Reports").arg(web);
    // An empty step or call list asks for nothing by itself; such a case is then held only to the
    // checks on unmounting, the relay and the pending folder. The two control-character links use
    // this, since the steps taken depend on whether QUrl accepts them.
    const std::vector<Case> cases = {
        {"own link, mounted", own, true, {"handleURLEvent: projects", "showProjectsWindow"}, {}, false},
        {"own link, nothing mounted", own, false,
         {"handleOpenFinderRequest: pending /Volumes/demo/Project/Reports", "showProjectsWindow"},
         {"relay.execute", "volumes.unmount"}, true},
        {"login alone", QStringLiteral("ferrow://%1/demo").arg(web), false,
         {"handleOpenFinderRequest: pending /Volumes/demo/", "showProjectsWindow"}, {}, true},
        {"another login, mounted", QStringLiteral("ferrow://%1/hanako/P").arg(web), true,
         {"handleURLEvent: username mismatch"}, {"volumes.unmount", authCall()}, true},
        {"another login, nothing mounted", QStringLiteral("ferrow://%1/hanako/P").arg(web), false,
         {"handleOpenFinderRequest: pending /Volumes/hanako/P", "handleOpenFinderRequest: sign in"},
         {"volumes.unmount", authCall()}, true},
        {"no path", QStringLiteral("ferrow://%1").arg(web), false, {"handleURLEvent: rejected path"}, {}, false},
        {"no path, mounted", QStringLiteral("ferrow://%1/").arg(web), true, {"handleURLEvent: rejected path"}, {}, false},
        {"dot-dot", QStringLiteral("ferrow://%1/demo/../../etc").arg(web), false, {"handleURLEvent: rejected path"}, {}, false},
        {"encoded dot-dot", QStringLiteral("ferrow://%1/demo/%2E%2E/x").arg(web), true, {"handleURLEvent: rejected path"}, {}, false},
        // QUrl itself may refuse it already; either way nothing happens.
        {"control character", QStringLiteral("ferrow://%1/demo/a%0Ab").arg(web), false, {}, {}, false},
        {"NUL", QStringLiteral("ferrow://%1/demo/a%00b").arg(web), false, {}, {}, false},
        // Hosts and schemes are case-insensitive (RFC 3986): an upper-case host is the web host.
        {"upper-case host", QStringLiteral("FERROW://%1/demo/P").arg(web.toUpper()), true, {"handleURLEvent: projects"}, {}, false},
        {"foreign host", QStringLiteral("ferrow://example.com/demo/P"), false, {"handleURLEvent: host mismatch"}, {}, false},
        {"foreign port", QStringLiteral("ferrow://%1:1/demo/P").arg(web), false, {"handleURLEvent: host mismatch"}, {}, false},
        {"foreign scheme", QStringLiteral("https://%1/demo/P").arg(web), false, {"handleURLEvent: scheme mismatch"}, {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // One reported volume stands for "mounted", an empty list for "nothing mounted". The
        // services were made back in SetUp, so this takes effect only because they read m_services
        // at the time of the call.
        m_services.connectedVolumes = c.mounted ? QStringList{QStringLiteral("/run/user/gvfs/afp")} : QStringList{};
        // A folder left pending by the case before would otherwise make the checks for "nothing
        // pending" fail for a link that did nothing wrong.
        delegate().setNeedsToOpenFolderPathAfterMounting(std::nullopt);
        const Effect effect = effectOf([&] { delegate().handleURLEvent(QUrl(c.url)); });
        // Each search starts just after the previous match, so the expected steps must come in
        // this order while others may stand between them: a match at index 1 makes the next search
        // start at 2. A miss gives -1 and sends the next search back to 0, but by then the case
        // has already failed.
        qsizetype at = 0;
        for (const QString &step : c.expectedSteps) {
            const qsizetype found = effect.steps.indexOf(step, at);
            EXPECT_GE(found, 0) << step.toStdString() << " in " << effect.steps.join(QStringLiteral(" | ")).toStdString();
            at = found + 1;
        }
        // The calls are a separate list with an order of their own, so the search position starts
        // again from zero.
        at = 0;
        for (const QString &call : c.expectedCalls) {
            const qsizetype found = effect.calls.indexOf(call, at);
            EXPECT_GE(found, 0) << call.toStdString() << " in " << effect.calls.join(QStringLiteral(" | ")).toStdString();
            at = found + 1;
        }
        // Compares both ways: an expected unmount must be there, and an unexpected one fails the
        // case just as a missing one does.
        EXPECT_EQ(effect.calls.contains(QStringLiteral("volumes.unmount")), c.unmounts);
        // A link that leaves the volumes alone, whether it was refused or went straight to the
        // projects, must neither start the relay nor leave a folder waiting for a mount.
        if (!c.unmounts) {
            EXPECT_FALSE(delegate().needsToOpenFolderPathAfterMounting());
            EXPECT_FALSE(effect.calls.contains(QStringLiteral("relay.execute")));
        }
        if (effect.steps.contains(QStringLiteral("handleURLEvent: rejected path"))) {
            EXPECT_FALSE(delegate().needsToOpenFolderPathAfterMounting());
        }
        // Links for another login open the sign-in window. It is closed so that the next case
        // starts without one, and the events this causes are run off here so that they don't count
        // towards the next case's Effect.
        if (delegate().authWindowController())
            delegate().authWindowController()->dismiss();
        QCoreApplication::processEvents();
    }
}

// A link's query or fragment can carry a key ("?auth=..."), its user part a password: the log
// names the link with those values redacted, whatever becomes of the link.
TEST_F(LinksTest, LinksAreLoggedWithTheirSecretsRedacted)
{
    const QString web = webHost();
    // One word stands for every secret, in two query values and the fragment, and in the first
    // link as the password too, so a single search of the log finds whichever of them leaks.
    const QString secrets = QStringLiteral("?auth=SECRET&x=SECRET#SECRET");
    // The four links take different ways through the handler: an own link to the projects, a path
    // that is rejected, a foreign scheme and a large-file link. Each way logs on its own and so
    // has to redact on its own.
    const QStringList links{
        QStringLiteral("ferrow://demo:SECRET@%1/demo/Project/Reports").arg(web) + secrets,
        QStringLiteral("ferrow://%1/").arg(web) + secrets,
        QStringLiteral("https://%1/demo/P").arg(web) + secrets,
        QStringLiteral("ferrow+vorta://demo@%1/files/123").arg(web) + secrets,
    };
    // With a volume connected the first link takes the projects route and no mount is started.
    m_services.connectedVolumes = QStringList{QStringLiteral("/run/user/gvfs/afp")};
    log::ScopedLogCapture capture;
    for (const QString &link : links) {
        effectOf([&] { delegate().handleURLEvent(QUrl(link)); });
        if (delegate().authWindowController())
            delegate().authWindowController()->dismiss();
    }
    // Messages pass through a queue, so it is drained before they are read; one still waiting
    // there would escape the search.
    log::drainQueue();
    for (const log::LogMessage &message : capture.logger().messages())
        EXPECT_FALSE(message.message.contains(QStringLiteral("SECRET"))) << message.message.toStdString();
    // The search above would also pass on an empty log. These two lines prove that the links were
    // logged, with their path and key names kept and only the values replaced.
    EXPECT_TRUE(capture.logger().contains(QStringLiteral("/demo/Project/Reports?auth=<redacted>&x=<redacted>#<redacted>")));
    EXPECT_TRUE(capture.logger().contains(QStringLiteral("URL scheme mismatch. (https://%1/demo/P?auth=<redacted>").arg(web)));
}

TEST_F(LinksTest, BusyVolumesEndAnOpenRequestWithNothingPending)
{
    // No volume is reported as connected, so the link has to mount first and runs into the busy
    // mounter. The request ends there: no folder waits for a later mount and the projects window
    // stays closed.
    m_services.volumesBusy = true;
    const Effect effect = effectOf([&] { delegate().handleURLEvent(QUrl(QStringLiteral("ferrow://%1/demo/P").arg(webHost()))); });
    EXPECT_TRUE(effect.steps.contains(QStringLiteral("handleOpenFinderRequest: busy")));
    EXPECT_FALSE(delegate().needsToOpenFolderPathAfterMounting());
    EXPECT_FALSE(effect.steps.contains(QStringLiteral("showProjectsWindow")));
}

// A link whose folder cannot be mounted because the relay does not start says so, with the
// relay's own account of why.
TEST_F(LinksTest, ALinkThatFindsNoRelaySaysWhy)
{
    // The same text is expected back as the alert's informative text, which shows that the relay's
    // reason is passed on and not replaced by a general one.
    m_services.relayFailure = L10n::mountAlertFailureRelayPortTaken(QStringLiteral("10548"));
    const Effect effect = effectOf([&] { delegate().handleURLEvent(QUrl(QStringLiteral("ferrow://%1/demo/Project/Reports").arg(webHost()))); });
    EXPECT_TRUE(effect.steps.contains(QStringLiteral("handleOpenFinderRequest: no relay")));
    // The alert names the last component of the link's path, "Reports", and comparing the whole
    // list also proves that one alert was shown and no second.
    EXPECT_EQ(effect.alerts, QStringList{L10n::mountAlertFailureMessage(QStringLiteral("Reports"))});
    // Stops the test before back() is called on an empty list.
    ASSERT_FALSE(m_services.alerts->shown.empty());
    EXPECT_EQ(m_services.alerts->shown.back().informativeText, m_services.relayFailure);
    EXPECT_TRUE(m_services.alerts->shown.back().critical);
    EXPECT_FALSE(delegate().needsToOpenFolderPathAfterMounting());
}

// Sends the same link through its conditions one by one: an account, a gateway that answers, a
// link meant for this user, and at last the transfer window. Each stage meets the condition the
// stage before failed on, so the alert seen comes from the next one. The order of the stages is
// therefore part of the test.
TEST_F(LinksTest, LargeFileLinksNeedAnAccountAndTheGateway)
{
    const QUrl link(QStringLiteral("ferrow+vorta://demo@%1/file/123?action=download").arg(webHost()));

    setUser(false);
    Effect effect = effectOf([&] { delegate().handleURLEvent(link); });
    EXPECT_EQ(effect.alerts, QStringList{L10n::errorPleaseRetryAfterLoginToFerrow()});
    EXPECT_TRUE(effect.calls.filter(QStringLiteral("largeFiles.")).isEmpty()); // the gateway is not asked

    // The account is back while gatewayRunning still has its default of false, so the alert now
    // comes from the gateway check and no transfer window opens.
    setUser(true);
    effect = effectOf([&] { delegate().handleURLEvent(link); });
    EXPECT_EQ(effect.alerts, QStringList{L10n::vortaErrorNotRunning()});
    EXPECT_TRUE(effect.calls.filter(QStringLiteral("largeFiles.window")).isEmpty());

    // The gateway answers now but turns the link down, and the alert follows the error it gave
    // rather than the general "not running".
    m_services.gatewayRunning = true;
    m_services.vortaLink = VORTABootstrapError::differentUser;
    effect = effectOf([&] { delegate().handleURLEvent(link); });
    EXPECT_EQ(effect.alerts, QStringList{L10n::vortaErrorUserIsDifferent()});

    // The preference shows up as tcp=yes in the window calls below. It lives in the shared
    // defaults, so it is removed at the end of the test; only EXPECTs stand in between, and the
    // removal is reached even when one of them fails.
    UserDefaults::standard().setBool(QStringLiteral("VORTAForceTCP"), true);
    // What is transferred follows the gateway's result, not the text of the link. For a file to
    // download the id goes into the source and the destination stays empty: source=123
    // destination=.
    m_services.vortaLink = VORTAURL{link, VORTAURL::ItemType::file, QStringLiteral("123"), VORTAURL::ActionType::download};
    effect = effectOf([&] { delegate().handleURLEvent(link); });
    EXPECT_TRUE(effect.alerts.isEmpty());
    EXPECT_TRUE(effect.calls.contains(QStringLiteral("largeFiles.canHandleURL %1 demo").arg(link.toString())));
    EXPECT_TRUE(effect.calls.contains(
        QStringLiteral("largeFiles.window download %1 source=123 destination= tcp=yes %2").arg(webHost(), DemoAccount)))
        << effect.calls.join(QLatin1Char('\n')).toStdString();

    // The link still reads /file/123?action=download, but the result names folder 77 and an
    // upload, so the id moves to the destination: source= destination=77.
    m_services.vortaLink = VORTAURL{link, VORTAURL::ItemType::folder, QStringLiteral("77"), VORTAURL::ActionType::upload};
    effect = effectOf([&] { delegate().handleURLEvent(link); });
    EXPECT_TRUE(effect.calls.contains(
        QStringLiteral("largeFiles.window upload %1 source= destination=77 tcp=yes %2").arg(webHost(), DemoAccount)));
    UserDefaults::standard().removeObject(QStringLiteral("VORTAForceTCP"));
}

// Sends command numbers and paths as the file manager would. Every command logs its own number as
// the first step, so a list of exactly one step means that nothing else was done.
TEST_F(LinksTest, FinderCommandsReachTheirRoutes)
{
    const QStringList three = {QStringLiteral("/tmp/a.txt"), QStringLiteral("/tmp/b.txt"), QStringLiteral("/tmp/c.txt")};
    m_services.gatewayRunning = true;
    // The chooser serves object storage only.
    MCSUsersManager::sharedManager()->setCurrentEnterprise(
        MCSEnterprise(QJsonObject{{QStringLiteral("id"), 1}, {QStringLiteral("storage_type"), QStringLiteral("OBJECT STORAGE")}}));
    struct Case
    {
        quint64 command;
        QStringList paths;
        QString expectedStep; // empty: the command does nothing beyond being logged
    };
    // Whether a command acts can depend on its paths: 6 does nothing with an empty list and opens
    // the comment window with three files, and 11 does nothing without paths but opens the chooser
    // further down. Commands 1 and 4 do nothing even with files, and an unknown number such as 42
    // is noted as unknown.
    const std::vector<Case> cases = {
        {1, three, {}},
        {4, three, {}},
        {5, {}, {}},
        {6, {}, {}},
        {8, {}, {}},
        {11, {}, {}},
        {42, three, QStringLiteral("finderSyncService: unknown")},
        {10, three, QStringLiteral("showChooseDownloadItemWindow")},
        {9, three, QStringLiteral("showVORTAChooseDestinationWindow")},
        {6, three, QStringLiteral("showCommentWindow")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        const Effect effect = effectOf([&] { delegate().finderSyncService(c.command, c.paths); });
        // front() needs at least one entry, so an empty list ends the test here.
        ASSERT_FALSE(effect.steps.isEmpty());
        EXPECT_EQ(effect.steps.front(), QStringLiteral("finderSyncService %1").arg(c.command));
        if (c.expectedStep.isEmpty())
            EXPECT_EQ(effect.steps.size(), 1) << effect.steps.join(QStringLiteral(" | ")).toStdString();
        else
            EXPECT_TRUE(effect.steps.filter(c.expectedStep).size() >= 1) << effect.steps.join(QStringLiteral(" | ")).toStdString();
    }

    // The upload command takes the first file only; the large-file upload all of them.
    Effect effect = effectOf([&] { delegate().finderSyncService(11, three); });
    // The cast below is unchecked and the pointer is used at once. It holds because the recording
    // services hand out TestWindowController objects, which keep the paths they were given.
    ASSERT_NE(delegate().chooseItemWindowController(), nullptr);
    EXPECT_EQ(static_cast<TestWindowController *>(delegate().chooseItemWindowController())->uploadPaths, QStringList{three.front()});
    effect = effectOf([&] { delegate().finderSyncService(9, three); });
    // The call lists the files joined by commas, files=/tmp/a.txt,/tmp/b.txt,/tmp/c.txt. Its host
    // is the one from the API settings, whereas the windows opened by links carry the web host.
    EXPECT_TRUE(effect.calls.contains(QStringLiteral("largeFiles.chooseDestination upload %1 destination= files=%2 myFolder=yes %3")
                                          .arg(delegate().appEnvironment()->apiSettings().host(), three.join(QLatin1Char(',')),
                                               DemoAccount)))
        << effect.calls.join(QLatin1Char('\n')).toStdString();
}

// Goes through three states of one delegate: block storage, object storage and signed out. Every
// reopen returns false, whatever flag is passed in.
TEST_F(LinksTest, ReopenShowsProjectsForBlockStorageOnly)
{
    const auto enterprise = [](const char *type) {
        return MCSEnterprise(QJsonObject{{QStringLiteral("id"), 1}, {QStringLiteral("storage_type"), QLatin1String(type)}});
    };
    MCSUsersManager::sharedManager()->setCurrentEnterprise(enterprise("BLOCK STORAGE"));
    Effect effect = effectOf([&] { EXPECT_FALSE(delegate().applicationShouldHandleReopen(false)); });
    EXPECT_TRUE(effect.steps.contains(QStringLiteral("showProjectsWindow")));

    // The recording desktop has no tray: the menus come in their own window.
    MCSUsersManager::sharedManager()->setCurrentEnterprise(enterprise("OBJECT STORAGE"));
    effect = effectOf([&] { EXPECT_FALSE(delegate().applicationShouldHandleReopen(true)); });
    // The full lists are compared, which rules out the projects window and any other service call
    // for object storage.
    EXPECT_EQ(effect.steps, (QStringList{QStringLiteral("reopen: OBJECT STORAGE"), QStringLiteral("reopen: menu window")}));
    EXPECT_EQ(effect.calls, QStringList{QStringLiteral("menus.menuWindow")});

    // Signed out: a new start brings the sign-in window back.
    MCSUsersManager::sharedManager()->setCurrentEnterprise(std::nullopt);
    // Logging out may record calls of its own, so the trace is emptied before effectOf takes its
    // marks; clearing it inside the action would leave those marks beyond the end of the list.
    delegate().logout();
    m_services.trace->calls.clear();
    effect = effectOf([&] { EXPECT_FALSE(delegate().applicationShouldHandleReopen(false)); });
    EXPECT_TRUE(effect.steps.contains(QStringLiteral("reopen: sign in")));
    // The window is used on the next line, so a missing one has to end the test here.
    ASSERT_NE(delegate().authWindowController(), nullptr);
    EXPECT_TRUE(delegate().authWindowController()->isWindowVisible());
}

// Starting the program again brings it forward, tray or not: its menus come in their window,
// and a block-storage user gets the projects window on top of it.
TEST_F(LinksTest, ReopenBringsTheMenuWindowForwardWithOrWithoutATray)
{
    struct Case
    {
        const char *storageType;
        bool tray;
        bool projects;
    };
    // The projects column follows the storage type alone and stays the same with and without a
    // tray, while the menu window is expected in all four rows.
    const Case cases[] = {
        {"OBJECT STORAGE", true, false},
        {"OBJECT STORAGE", false, false},
        {"BLOCK STORAGE", true, true},
        {"BLOCK STORAGE", false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.storageType) + (c.tray ? " with a tray" : " without a tray"));
        m_services.hasTray = c.tray;
        MCSUsersManager::sharedManager()->setCurrentEnterprise(MCSEnterprise(QJsonObject{
            {QStringLiteral("id"), 1}, {QStringLiteral("storage_type"), QLatin1String(c.storageType)}}));
        const Effect effect = effectOf([&] { EXPECT_FALSE(delegate().applicationShouldHandleReopen(false)); });
        // Counted rather than searched for: the menu window must be asked for exactly once, also
        // when the projects window opens with it.
        EXPECT_EQ(effect.calls.count(QStringLiteral("menus.menuWindow")), 1) << effect.calls.join(QLatin1Char(',')).toStdString();
        EXPECT_EQ(effect.steps.contains(QStringLiteral("showProjectsWindow")), c.projects);
    }
    m_services.hasTray = false;
}

// The same volume is opened twice, first with a mounter that refuses and then with one that
// accepts. The entry that appears the second time shows that the failed mount, and not the volume,
// kept the history empty.
TEST_F(LinksTest, AFailedMountLeavesTheRecentProjectsAlone)
{
    m_services.volumesBusy = true; // the recording mounter refuses then
    const MCSVolume volume(QJsonObject{{QStringLiteral("name"), QStringLiteral("demo-Design")}});
    const Effect effect = effectOf([&] { delegate().openProject(volume); });
    EXPECT_TRUE(effect.steps.contains(QStringLiteral("openProject: not mounted")));
    EXPECT_TRUE(delegate().volumeHistory().volumes().empty());
    m_services.volumesBusy = false;
    delegate().openProject(volume);
    EXPECT_EQ(delegate().volumeHistory().volumes().size(), 1u);
}

// Registration as the desktop's handler.
class SchemeRegistrationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The shared launcher serves the whole process, so the previous one is kept and put back
        // in TearDown for the tests that follow.
        m_previous = ProcessLauncher::shared();
        ProcessLauncher::setShared(m_launcher);
    }
    void TearDown() override { ProcessLauncher::setShared(m_previous); }

    std::shared_ptr<RecordingProcessLauncher> m_launcher = std::make_shared<RecordingProcessLauncher>();
    std::shared_ptr<ProcessLauncher> m_previous;
};

TEST_F(SchemeRegistrationTest, WritesTheEntryAndSetsTheDefaultUnlessItIsAlreadySo)
{
    QString current;
    // Answers each request with success. A query prints the current handler followed by a newline,
    // as the command-line tool does, so the service has to cope with the line end. The variable is
    // captured by reference, which lets the test change the answer between two registrations.
    m_launcher->setResponder([&current](const ProcessRequest &request) -> std::optional<ProcessResult> {
        ProcessResult result;
        result.exitCode = 0;
        if (request.arguments.value(0) == QLatin1String("query"))
            result.standardOutput = current.toUtf8() + "\n";
        return result;
    });
    // No installed entry starts this program: the user's handler entry does.
    const QString folder = Paths::dataHome() + QStringLiteral("/applications");
    // The path holds a space and a percent sign on purpose, since both need care in the Exec line
    // checked below. The one folder passed in is the user's, where no installed entry is found.
    URLSchemeService service(QStringLiteral("/opt/Ferrow 100%/FerrowOSX"), {folder});
    EXPECT_EQ(service.bundleURLSchemes(), QStringList({QStringLiteral("ferrow"), QStringLiteral("ferrow+vorta")}));

    // Another program is the handler: ours is set.
    current = QStringLiteral("other.desktop");
    service.registerScheme(QStringLiteral("ferrow"));
    // The requests arrive through the event loop: first the query, then, because the answer was
    // another program, the command that sets the default. The wait also guards the indexing below.
    ASSERT_TRUE(waitUntil([this] { return m_launcher->requests().size() == 2; }));
    EXPECT_EQ(m_launcher->requests()[0].program, QStringLiteral("xdg-mime"));
    EXPECT_EQ(m_launcher->requests()[0].arguments,
              QStringList({QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("x-scheme-handler/ferrow")}));
    EXPECT_EQ(m_launcher->requests()[1].arguments,
              QStringList({QStringLiteral("default"), URLSchemeService::HandlerEntryId, QStringLiteral("x-scheme-handler/ferrow")}));

    // Already ours, in other letters: nothing is set.
    current = URLSchemeService::HandlerEntryId.toUpper();
    service.registerScheme(QStringLiteral("ferrow+vorta"));
    // Only the query is added this time, making three. waitUntil returns as soon as it is there,
    // so the events are run once more to give a mistaken fourth request the chance to appear
    // before the count is checked again.
    ASSERT_TRUE(waitUntil([this] { return m_launcher->requests().size() == 3; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(m_launcher->requests().size(), 3u);

    // An entry in the user's folder takes precedence over a system entry with the same id, so
    // writing under the installed id would cover the installed launcher entry. The service writes
    // under its handler id instead.
    EXPECT_FALSE(QFile::exists(folder + QLatin1Char('/') + URLSchemeService::DesktopEntryId));
    QFile entry(folder + QLatin1Char('/') + URLSchemeService::HandlerEntryId);
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(entry.readAll());
    // In an Exec line a percent sign starts a field code, so a literal one is doubled, and the
    // space calls for quotes: 100%/ becomes 100%%/ inside them. The %u stays outside the quotes,
    // where it is replaced by the link.
    EXPECT_TRUE(text.contains(QStringLiteral("Exec=\"/opt/Ferrow 100%%/FerrowOSX\" %u\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("MimeType=x-scheme-handler/ferrow;x-scheme-handler/ferrow+vorta;\n")));
    // A plain path stays bare.
    EXPECT_TRUE(QString::fromUtf8(URLSchemeService::desktopEntry(QStringLiteral("/usr/bin/FerrowOSX"), {QStringLiteral("ferrow")}))
                    .contains(QStringLiteral("Exec=/usr/bin/FerrowOSX %u\n")));
}

// What launchers and docks (GLib's desktop-entry lookup, in a process of its own) make of the
// installed entry once the program registered its schemes, in throw-away XDG folders.
TEST_F(SchemeRegistrationTest, TheLauncherKeepsShowingTheInstalledEntry)
{
    // Creates the parent folders and replaces an existing file. Permissions are touched only when
    // some are given. The ASSERT leaves just this lambda, so the test itself runs on after a
    // failed write.
    const auto writeFile = [](const QString &path, const QByteArray &bytes, QFileDevice::Permissions permissions = {}) {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();
        if (permissions)
            file.setPermissions(permissions);
    };
    // Returns what the probe program prints for one id: shown or hidden with the path of the
    // entry, or none. Both XDG folders point below root, which keeps the machine's own entries out
    // of the result, and removing the current desktop keeps the answer the same on every desktop.
    // The scratch path is replaced by <root> so that the expected texts can be constants.
    const auto probe = [](const QString &root, const QString &id) {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/home"));
        environment.insert(QStringLiteral("XDG_DATA_DIRS"), root + QStringLiteral("/system"));
        environment.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(DESKTOP_ENTRY_PROBE), {id});
        EXPECT_TRUE(process.waitForFinished(scaledMs(60000)));
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed().replace(root, QStringLiteral("<root>"));
    };
    // The execute bit is needed: GLib gives no entry for an Exec line whose program it can't find
    // as an executable, and the probe would then report none for the wrong reason.
    const QFileDevice::Permissions executable = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    const QString installedId = URLSchemeService::DesktopEntryId;
    const QString handlerId = URLSchemeService::HandlerEntryId;
    struct Case
    {
        const char *name;
        bool installedStartsThisProgram;
        QByteArray userEntry; // in the user's folder under the installed id before the start
        QString installed;    // GLib on the installed id afterwards
        QString handler;      // GLib on the handler id afterwards
        QString defaultEntry; // what xdg-mime is told to make the default
    };
    // The one an earlier version wrote at every start.
    const QByteArray earlier = "[Desktop Entry]\nType=Application\nName=Ferrow\nExec=/usr/bin/FerrowOSX %u\n"
                               "Icon=com.brindlecove.FerrowOSX\nTerminal=false\nNoDisplay=true\n"
                               "MimeType=x-scheme-handler/ferrow;x-scheme-handler/ferrow+vorta;\n";
    // The user's own way to hide a launcher entry, a copy of the installed one: kept.
    const QByteArray usersOwn = "[Desktop Entry]\nType=Application\nName=Ferrow\nGenericName=File Sharing\n"
                                "Exec=<program> %U\nIcon=com.brindlecove.FerrowOSX\nNoDisplay=true\n";
    // An installed entry that starts this program is made the default and no handler entry
    // appears. When it starts another copy, a hidden handler entry is written and made the
    // default, and the installed one stays visible. The two user entries, both with NoDisplay,
    // part ways: the earlier version's no longer hides the launcher afterwards, the user's own
    // still does.
    const Case cases[] = {
        {"installed", true, {}, QStringLiteral("shown\t<root>/system/applications/") + installedId, QStringLiteral("none"), installedId},
        {"installed, hidden by an earlier version", true, earlier,
         QStringLiteral("shown\t<root>/system/applications/") + installedId, QStringLiteral("none"), installedId},
        {"a build run from its folder", false, {}, QStringLiteral("shown\t<root>/system/applications/") + installedId,
         QStringLiteral("hidden\t<root>/home/applications/") + handlerId, handlerId},
        {"hidden by the user", true, usersOwn, QStringLiteral("hidden\t<root>/home/applications/") + installedId,
         QStringLiteral("none"), installedId},
    };
    int index = 0;
    for (const Case &c : cases) {
        // The launcher and its request list are shared by all cases, so each one counts from here:
        // the query lands at index before, the default command at before + 1. In the second case,
        // with two requests already made, that is index 3.
        const size_t before = m_launcher->requests().size();
        // Every case gets a folder of its own through the running index, so entries written in one
        // can't change what the probe finds in the next.
        const QString root = scratchDir(QStringLiteral("launcher-entry-%1").arg(index++));
        const QString program = root + QStringLiteral("/bin/FerrowOSX");
        writeFile(program, "#!/bin/sh\n", executable);
        // A second program that really exists, so an installed entry pointing at it is valid for
        // GLib and differs only in not starting this program.
        const QString other = root + QStringLiteral("/installed/FerrowOSX");
        writeFile(other, "#!/bin/sh\n", executable);
        const QString exec = c.installedStartsThisProgram ? program : other;
        writeFile(root + QStringLiteral("/system/applications/") + installedId,
                  "[Desktop Entry]\nType=Application\nName=Ferrow\nExec=" + exec.toUtf8()
                      + " %U\nIcon=com.brindlecove.FerrowOSX\nMimeType=x-scheme-handler/ferrow;x-scheme-handler/ferrow+vorta;\n");
        // The program's path is known only now, so the <program> mark in the user's entry is
        // filled in here; the earlier version's entry has no such mark and is written as it
        // stands. The bytes are copied first because replace changes them in place and the case is
        // const.
        if (!c.userEntry.isEmpty())
            writeFile(root + QStringLiteral("/home/applications/") + installedId, QByteArray(c.userEntry).replace("<program>", program.toUtf8()));

        // The folders are the two the probe looks in, with the user's before the system's, so the
        // service and GLib judge the same entries.
        URLSchemeService service(program, {root + QStringLiteral("/home/applications"), root + QStringLiteral("/system/applications")});
        service.registerScheme(QStringLiteral("ferrow"));
        ASSERT_TRUE(waitUntil([&] { return m_launcher->requests().size() == before + 2; })) << c.name;
        EXPECT_EQ(m_launcher->requests()[before + 1].arguments,
                  QStringList({QStringLiteral("default"), c.defaultEntry, QStringLiteral("x-scheme-handler/ferrow")}))
            << c.name;
        EXPECT_EQ(probe(root, installedId), c.installed) << c.name;
        EXPECT_EQ(probe(root, handlerId), c.handler) << c.name;
    }
}

// Besides letter case this fixes two limits: the whole scheme must match, so ferrowx is refused
// although it begins with ferrow, and a URL without a scheme is never handled.
TEST(URLSchemes, SchemesCompareWithoutLetterCase)
{
    const QStringList schemes = {QStringLiteral("ferrow"), QStringLiteral("ferrow+vorta")};
    EXPECT_TRUE(URLSchemeService::canHandleURL(QUrl(QStringLiteral("FERROW://h/x")), schemes));
    EXPECT_TRUE(URLSchemeService::canHandleURL(QUrl(QStringLiteral("Ferrow+Vorta://u@h/x")), schemes));
    EXPECT_FALSE(URLSchemeService::canHandleURL(QUrl(QStringLiteral("ferrowx://h/x")), schemes));
    EXPECT_FALSE(URLSchemeService::canHandleURL(QUrl(QStringLiteral("/no/scheme")), schemes));
}

} // namespace
} // namespace ferrow::test
