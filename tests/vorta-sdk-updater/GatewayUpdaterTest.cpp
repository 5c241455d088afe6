// The gateway version check: the running gateway stand-in against the release file of the local
// service, compared by build; what reaches the user and the program; and the update window.

#include "vorta-sdk-updater/VORTASDKUpdater.h"
#include "vorta-sdk-updater/VORTASDKVersionChecker.h"
#include "vorta-sdk-updater/ui/VORTASDKUpdaterViewController.h"
#include "vorta-sdk-updater/ui/VORTASDKUpdaterWindowController.h"
#include "vorta/request/VORTAClientAPI.h"

#include "support/AppNotification.h"
#include "support/localization/L10n.h"

#include "core/Log.h"
#include "core/NotificationCenter.h"
#include "testing/RecordingUserNotifications.h"

#include "DevServiceFixture.h"
#include "TestSupport.h"

#include <QJsonObject>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

namespace ferrow::test {
namespace {

using namespace std::chrono_literals;

// Runs the gateway updater against a local gateway and a local release file, then looks at the
// three places where a result can show: the log, the recorded user notices and the in-app
// notifications. The fixture empties the recorder and subscribes before a test starts. check()
// then builds an updater, runs it once and waits for a log line, after which a test reads what was
// collected. The two plain tests at the end use no service: one hands values to releasePair(), the
// other opens the update window and closes it in three ways.
QJsonObject release(const QString &version, int build, const std::optional<QString> &summary = QStringLiteral("Faster."))
{
    QJsonObject object{{QStringLiteral("version"), version}, {QStringLiteral("build"), build}};
    // With nullopt the key is left out altogether instead of being stored as null or empty text,
    // so the "no summary" case is an object with only version and build.
    if (summary)
        object.insert(QStringLiteral("summary"), *summary);
    return object;
}

class GatewayUpdaterTest : public dev::DevServiceFixture
{
protected:
    dev::ScopedDevService::Options devServiceOptions() override
    {
        dev::ScopedDevService::Options options;
        // The tests read the gateway's address and set its version, so the service is asked to
        // bring one up.
        options.gateway = true;
        return options;
    }

    void SetUp() override
    {
        DevServiceFixture::SetUp();
        // The program's notice sender is made once per process: every test shares one center.
        static const auto notifications = std::make_shared<RecordingUserNotifications>();
        UserNotifications::setShared(notifications);
        m_notifications = notifications;
        // The recorder outlives the test, so it is emptied here. Otherwise a notice delivered in
        // one test would count in the next one's checks for size and emptiness.
        m_notifications->clear();
        // The callback writes into this fixture, so its token is kept for TearDown(). Left
        // registered, it would run on a destroyed object when a later test posts.
        m_observer = NotificationCenter::defaultCenter().addObserver(
            AppNotification::vortaSdkNewRelease(), nullptr, [this](const Notification &notification) { m_posted.push_back(notification); });
    }

    void TearDown() override
    {
        NotificationCenter::defaultCenter().removeObserver(m_observer);
        DevServiceFixture::TearDown();
    }

    // Runs one check of the gateway at `gatewayURL` against the service's release file, and
    // waits for `line` in the log.
    void check(const QString &gatewayURL, const QString &line)
    {
        // Updater, checker and client are made anew for each call, so the cases of a table share
        // no updater state. They live until the end of the call, since the answers come in while
        // the waits below run.
        auto gateway = std::make_shared<VORTAClientAPI>(VORTAClientAPI::Configuration{QUrl(gatewayURL)});
        VORTASDKUpdater updater(QUrl(devService().webBaseUrl()), std::make_shared<VORTASDKVersionChecker>(gateway));
        updater.checkForUpdate();
        // A failing ASSERT leaves only check(); the calling test goes on with its own
        // expectations.
        ASSERT_TRUE(waitUntil([&] { return m_log.logger().contains(line); })) << qPrintable(line);
        // Both answers are in once the line is: nothing else may follow.
        spinFor(50ms); // a grace period: nothing that follows has a sign
    }

    void setRelease(const QJsonValue &value)
    {
        devService().state().update([&](QJsonObject &data) {
            // Undefined stands for "no entry at all" and is told apart from Null, which is stored
            // as a JSON null. The table has a case for each.
            if (value.isUndefined())
                data.remove(QStringLiteral("vorta_gateway_release"));
            else
                data.insert(QStringLiteral("vorta_gateway_release"), value);
        });
    }

    QString gatewayURL() { return devService().service().gateway().baseUrl(); }

    log::ScopedLogCapture m_log;
    std::shared_ptr<RecordingUserNotifications> m_notifications;
    // Filled by the observer and not emptied between the cases of a loop, so one unwanted
    // notification makes the cases after it fail too.
    std::vector<Notification> m_posted;
    ObserverToken m_observer{};
};

TEST_F(GatewayUpdaterTest, ANewerBuildGivesOneNoticeAndOneInAppNotification)
{
    devService().service().gateway().setVersion(QStringLiteral("4.1.0"), 120);
    setRelease(release(QStringLiteral("4.2.0"), 121, QStringLiteral("Resumes faster.")));

    check(gatewayURL(), QStringLiteral("[VORTASDKUpdater] current: "));
    // Delivery is awaited apart from the log line, so the count below does not depend on which of
    // the two comes first.
    ASSERT_TRUE(waitUntil([&] { return !m_notifications->delivered().empty(); }));

    ASSERT_EQ(m_notifications->delivered().size(), 1);
    const UserNotification &notice = m_notifications->delivered().front();
    // The identifier is optional, and the next line dereferences it.
    ASSERT_TRUE(notice.identifier);
    EXPECT_TRUE(notice.identifier->startsWith(QStringLiteral("VORTASDKUpdater.NewReleaseNotification_")));
    EXPECT_EQ(notice.title, L10n::vortaSdkUpdaterNewReleaseNotificationTitle());
    EXPECT_EQ(notice.informativeText, QStringLiteral("4.2.0 build 121 | Resumes faster."));

    ASSERT_EQ(m_posted.size(), 1u);
    // The pair travels in a QVariant under "info". releasePair() gives nothing for a value it does
    // not take, hence the assert before the fields are read.
    const auto pair = VORTASDKUpdater::releasePair(m_posted.front().userInfo.value(QStringLiteral("info")));
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->release.build, 121);
    EXPECT_EQ(pair->release.summary, QStringLiteral("Resumes faster."));
    EXPECT_EQ(pair->current.build, 120);
    EXPECT_EQ(pair->current.version, QStringLiteral("4.1.0"));
}

// Nothing but a log line, whatever went wrong or when the gateway is up to date.
TEST_F(GatewayUpdaterTest, NoNoticeUnlessTheReleaseIsNewer)
{
    struct Case
    {
        const char *name;
        QJsonValue release;
        bool gatewayRuns;
        // The line that shows the check reached its verdict. Without waiting for it, empty lists
        // could just mean that the test looked too early.
        QString line;
    };
    const QString uptoDate = QStringLiteral("[VORTASDKUpdater] You already have the newest version.");
    const QString parseError = QStringLiteral("[VORTASDKVersionChecker] checkLatestVersion(): response parse error: ");
    // The gateway stays at 4.1.0 build 120. Release 9.9.9 with build 120 therefore counts as up to
    // date, since 120 is not above 120, whatever the version text says. The bare number 121 ends
    // as a parse error, while the HTML text ends as a request error.
    const std::vector<Case> cases{
        {"same build, other version text", release(QStringLiteral("9.9.9"), 120), true, uptoDate},
        {"older release", release(QStringLiteral("4.0.0"), 119), true, uptoDate},
        {"gateway not running", release(QStringLiteral("4.2.0"), 121), false,
         QStringLiteral("[VORTASDKVersionChecker] checkCurrentVersion() | getSDKInfo() error: ")},
        {"no summary", release(QStringLiteral("4.2.0"), 121, std::nullopt), true, parseError},
        {"build as text", QJsonObject{{"version", "4.2.0"}, {"build", "121"}, {"summary", "s"}}, true, parseError},
        {"a bare number", QJsonValue(121), true, parseError},
        {"null", QJsonValue(QJsonValue::Null), true, parseError},
        {"no release file", QJsonValue(QJsonValue::Undefined), true, parseError},
        {"an HTML error page", QJsonValue(QStringLiteral("<html><body>Bad gateway</body></html>")), true,
         QStringLiteral("[VORTASDKVersionChecker] checkLatestVersion(): request error: ")},
    };
    devService().service().gateway().setVersion(QStringLiteral("4.1.0"), 120);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The awaited lines repeat, parseError in five cases and uptoDate in two. An older match
        // left in the log would let check() return before this case has its answers.
        m_log.logger().clear();
        setRelease(c.release);
        // Nothing is expected to listen on port 1, so this case gets its failure without stopping
        // the gateway that the other cases use.
        check(c.gatewayRuns ? gatewayURL() : QStringLiteral("http://127.0.0.1:1/REST/v1"), c.line);
        EXPECT_TRUE(m_notifications->delivered().empty());
        EXPECT_TRUE(m_posted.empty());
    }
}

// The release file is asked for even when the gateway does not answer.
TEST_F(GatewayUpdaterTest, BothVersionsAreAskedForAtOnce)
{
    check(QStringLiteral("http://127.0.0.1:1/REST/v1"), QStringLiteral("getSDKInfo() error: "));
    // The gateway's failure is already logged here, so a count of one shows that the release
    // request does not hang on the gateway's answer. It may still be on its way, hence the wait.
    ASSERT_TRUE(waitUntil([&] {
        return devService().log().count(QStringLiteral("GET"), QStringLiteral("/applications/vorta-gateway-release-info.json")) == 1;
    }));
}

TEST(GatewayReleasePairTest, OnlyTheUpdatersPairIsTaken)
{
    EXPECT_FALSE(VORTASDKUpdater::releasePair(QVariant()));
    EXPECT_FALSE(VORTASDKUpdater::releasePair(QVariant(QStringLiteral("4.2.0 build 121"))));
    // A map with a fitting "release" key is refused as well: looking like a pair is not enough.
    EXPECT_FALSE(VORTASDKUpdater::releasePair(QVariantMap{{QStringLiteral("release"), 121}}));
    const VORTASDKReleasePair pair{{QStringLiteral("4.2.0"), 121, QStringLiteral("s")}, {QStringLiteral("4.1.0"), 120}};
    // fromValue() stores the pair under its own type, the form that releasePair() takes back.
    const auto taken = VORTASDKUpdater::releasePair(QVariant::fromValue(pair));
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->release.versionText(), QStringLiteral("4.2.0 build 121"));
}

TEST(GatewayUpdaterWindowTest, ShowsBothVersionsAndTheSummaryAndSaysWhenItCloses)
{
    const VORTASDKReleasePair pair{{QStringLiteral("4.2.0"), 121, QStringLiteral("Resumes interrupted transfers <b>faster</b>.")},
                                   {QStringLiteral("4.1.0"), 120}};
    for (const char *way : {"close button", "title bar", "dismiss"}) {
        SCOPED_TRACE(way);
        // instantiate() returns a raw pointer, which the test owns from here. Each way of closing
        // gets a controller of its own.
        std::unique_ptr<VORTASDKUpdaterWindowController> controller(VORTASDKUpdaterWindowController::instantiate(pair));
        int closing = 0;
        QObject::connect(controller.get(), &WindowController::windowWillClose, [&closing] { ++closing; });
        controller->showWindow();
        VORTASDKUpdaterViewController *view = controller->viewController();
        EXPECT_EQ(view->newVersionLabel()->text(), L10n::vortaSdkUpdaterNewVersoin(QStringLiteral("4.2.0 build 121")));
        EXPECT_EQ(view->currentVersionLabel()->text(), L10n::vortaSdkUpdaterCurrentVersion(QStringLiteral("4.1.0 build 120")));
        EXPECT_EQ(view->summaryLabel()->text(), pair.release.summary);
        // QLabel guesses the format by default, and this summary holds bold tags. As plain text
        // they show as typed, so words from the release file cannot format the label.
        EXPECT_EQ(view->summaryLabel()->textFormat(), Qt::PlainText);
        EXPECT_EQ(view->closeButton()->text(), L10n::close());
        EXPECT_EQ(controller->window()->windowTitle(), L10n::vortaSdkUpdaterTitle());
        if (QLatin1String(way) == QLatin1String("close button")) {
            saveScreenshot(controller->window(), QStringLiteral("vorta-chooser-update-window"));
            // The download page opens beside the window, which stays.
            view->openDownloadPageButton()->click();
            EXPECT_TRUE(controller->isWindowVisible());
            view->closeButton()->click();
        } else if (QLatin1String(way) == QLatin1String("title bar")) {
            controller->window()->close();
        } else {
            controller->dismiss();
        }
        // Exactly one signal for each way. A close that passes through both the controller and the
        // window must not be reported twice.
        EXPECT_EQ(closing, 1);
        EXPECT_FALSE(controller->isWindowVisible());
    }
}

} // namespace
} // namespace ferrow::test
