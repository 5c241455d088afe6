#include "support/UserNotificationSender.h"
#include "core/Log.h"
#include "core/UrlOpener.h"
#include "core/UserNotifications.h"
#include "support/localization/L10n.h"
#include "model/MCSItemMail.h"
#include "testing/RecordingUrlOpener.h"

#include "FakeNotificationServer.h"
#include "TestSupport.h"

#include "KVTRestClient.h"

#include <QUuid>

#include <gtest/gtest.h>

namespace ferrow {
namespace {

MCSDirectItemMail directItemMail(const QStringList &paths)
{
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls.append(QUrl::fromLocalFile(path));
    return MCSDirectItemMail(urls, QJsonObject());
}

// Made when asked: a global of this program would be made before the library's key it uses.
Error sendError()
{
    return Error(QStringLiteral("test"), 1, {{Error::LocalizedDescriptionKey, QStringLiteral("The mail server said no")}});
}

// The sender over the real D-Bus client, with a fake notification service on a private bus.
class UserNotificationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_bus.isRunning());
        m_client = std::make_shared<DBusUserNotifications>(m_bus.connect(QStringLiteral("client")),
                                                           QStringLiteral("FerrowOSX"));
        m_sender = std::make_unique<UserNotificationSender>(m_client);
        UrlOpener::setShared(m_opener);
        kvt::KVTRestClient::sharedClient().setSettings(
            kvt::KVTRestClientSettings(QStringLiteral("http"), QStringLiteral("localhost:4321"), QStringLiteral("id"),
                                       QStringLiteral("secret")));
    }

    void TearDown() override
    {
        kvt::KVTRestClient::sharedClient().setSettings(std::nullopt);
        UrlOpener::setShared(nullptr);
    }

    void startServer(QStringList capabilities = {QStringLiteral("actions"), QStringLiteral("body")})
    {
        m_server = std::make_unique<test::FakeNotificationServer>(m_bus.connect(QStringLiteral("server")), capabilities);
        ASSERT_TRUE(m_server->isRegistered());
    }

    // Until the service has `count` notices and the client has their identifiers.
    bool waitForCalls(int count)
    {
        return test::waitUntil(
            [&] { return m_server->calls().size() >= count && m_client->openNotificationCount() >= count; });
    }

    test::PrivateBus m_bus;
    std::shared_ptr<DBusUserNotifications> m_client;
    std::unique_ptr<UserNotificationSender> m_sender;
    std::unique_ptr<test::FakeNotificationServer> m_server;
    std::shared_ptr<test::RecordingUrlOpener> m_opener = std::make_shared<test::RecordingUrlOpener>();
};

TEST_F(UserNotificationTest, TextsArriveAsNotifyCalls)
{
    startServer();
    const QString url = QStringLiteral("https://localhost/s/abc");
    m_sender->postShareLinkSuccessToCreateNotification();
    m_sender->postShareLinkURLCopiedNotificationWith(url);
    m_sender->postShareLinkURLFailedToCopyNotificationWith(url);
    m_sender->postDirectItemMailNotificationWith(directItemMail({QStringLiteral("/tmp/report.pdf")}), std::nullopt);
    m_sender->postDirectItemMailNotificationWith(
        directItemMail({QStringLiteral("/tmp/a.txt"), QStringLiteral("/tmp/b.txt"), QStringLiteral("/tmp/c.txt")}), sendError());
    m_sender->postDirectItemMailNotificationWith(directItemMail({}), sendError());
    ASSERT_TRUE(waitForCalls(6));

    const QList<QPair<QString, QString>> expected{
        {L10n::shareLinkNotifGenerationCompletion(), L10n::shareLinkNotifNotifyAfterPreparing()},
        {L10n::shareLinkNotifCopySucceededTitle(), L10n::shareLinkNotifCopySucceededMessage(url)},
        {L10n::shareLinkNotifCopyFailedTitle(), L10n::shareLinkNotifCopyFailedMessage(url)},
        {L10n::itemMailNotifSuccessfullyCompleted(), L10n::itemMailNotifFile() + QStringLiteral("report.pdf")},
        {L10n::itemMailNotifSendFailed(), QStringLiteral("The mail server said no") + L10n::markComma() + QLatin1Char(' ')
             + L10n::itemMailNotifFile() + QStringLiteral("a.txt, ") + L10n::itemMailNotifOthersCount(2)},
        {L10n::itemMailNotifSendFailed(), QStringLiteral("The mail server said no") + L10n::markComma()},
    };
    const auto &calls = m_server->calls();
    ASSERT_EQ(calls.size(), expected.size());
    for (qsizetype i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].summary, expected[i].first) << i;
        EXPECT_EQ(calls[i].body, expected[i].second) << i;
        EXPECT_EQ(calls[i].appName, QStringLiteral("FerrowOSX"));
        EXPECT_EQ(calls[i].actions.value(0), QStringLiteral("default"));
        EXPECT_EQ(calls[i].actions.value(1), L10n::userNotificationButtonOpen());
        EXPECT_EQ(calls[i].hints.value(QStringLiteral("sound-name")).toString(), QStringLiteral("message-new-instant"));
    }
    EXPECT_EQ(m_client->openNotificationCount(), 6);
}

TEST_F(UserNotificationTest, TheServicesNoticeOfAMailTakesThePlaceOfTheProgramsOwn)
{
    startServer();
    // Both at once, as when the service tells of the mail before the desktop numbered the first
    // notice: the second still replaces it, and a notice of another mail stands on its own.
    m_sender->postShareLinkSuccessToCreateNotification(7);
    m_sender->postItemMailNotice(L10n::shareLinkNotifSuccessfullyCompleted(), QStringLiteral("ready"), 7);
    m_sender->postItemMailNotice(L10n::itemMailNotifSuccessfullyCompleted(), QStringLiteral("other"), 8);
    ASSERT_TRUE(test::waitUntil([&] { return m_server->calls().size() >= 3 && m_client->openNotificationCount() == 2; }));
    const auto &calls = m_server->calls();
    ASSERT_EQ(calls.size(), 3);
    EXPECT_EQ(calls[0].summary, L10n::shareLinkNotifGenerationCompletion());
    EXPECT_EQ(calls[0].replacesId, 0u);
    const auto ready = std::find_if(calls.begin(), calls.end(), [](const auto &call) { return call.body == QStringLiteral("ready"); });
    const auto other = std::find_if(calls.begin(), calls.end(), [](const auto &call) { return call.body == QStringLiteral("other"); });
    ASSERT_NE(ready, calls.end());
    ASSERT_NE(other, calls.end());
    EXPECT_EQ(ready->replacesId, calls[0].id);
    EXPECT_EQ(other->replacesId, 0u);

    // Once the desktop closed it, a later notice of that mail is a new one.
    m_server->sendNotificationClosed(calls[0].id);
    ASSERT_TRUE(test::waitUntil([&] { return m_client->openNotificationCount() == 1; }));
    m_sender->postItemMailNotice(L10n::shareLinkNotifSuccessfullyCompleted(), QStringLiteral("again"), 7);
    ASSERT_TRUE(test::waitUntil([&] { return m_server->calls().size() == 4; }));
    EXPECT_EQ(m_server->calls().back().replacesId, 0u);
}

// A right-to-left override in a name from the service would show "report\u202Efdp.exe" as
// "reportexe.pdf", and a line break in one would add a line that reads as a message of its own:
// every control and bidirectional character reaches the desktop neutralised, and only the line
// break between subtitle and text stays.
TEST_F(UserNotificationTest, ControlAndBidiCharactersReachTheDesktopNeutralised)
{
    startServer({QStringLiteral("actions"), QStringLiteral("body"), QStringLiteral("body-markup")});
    const QString bidi = QStringLiteral("\u202A\u202B\u202C\u202D\u202E\u2066\u2067\u2068\u2069\u200E\u200F\u061C");
    // Escape, bell, DEL, a C1 control, line and paragraph separators; a NUL that would end the text.
    const QString controls = QStringLiteral("\n\r\t\x1b\a\x7f\u0085\u2028\u2029") + QChar(u'\0');
    UserNotification notice;
    notice.title = QStringLiteral("report\u202Efdp.exe");
    notice.subtitle = QStringLiteral("line1\nFAKE: your session expired");
    notice.informativeText = QStringLiteral("<") + bidi + controls + QStringLiteral("tail>");
    m_client->deliver(notice);
    ASSERT_TRUE(waitForCalls(1));
    const auto &call = m_server->calls().first();
    EXPECT_EQ(call.summary, QStringLiteral("report\uFFFDfdp.exe"));
    EXPECT_EQ(call.body, QStringLiteral("line1\uFFFDFAKE: your session expired\n&lt;")
                             + QString(bidi.size() + controls.size(), QChar::ReplacementCharacter) + QStringLiteral("tail&gt;"));
}

TEST_F(UserNotificationTest, ClickOnGatewayReleaseOpensTheToolboxPage)
{
    startServer();
    UserNotification release;
    release.title = QStringLiteral("New gateway");
    release.identifier = QStringLiteral("VORTASDKUpdater.NewReleaseNotification_") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    UserNotification download;
    download.title = QStringLiteral("Download finished");
    download.identifier = QStringLiteral("download-finished");
    m_sender->deliver(release);
    m_sender->deliver(download);
    ASSERT_TRUE(waitForCalls(2));
    const uint releaseId = m_server->calls()[0].id;
    const uint downloadId = m_server->calls()[1].id;

    log::ScopedLogCapture capture;
    // Clicks on the other notice, other actions and notices this client never sent do nothing.
    m_server->sendActionInvoked(downloadId, QStringLiteral("default"));
    m_server->sendActionInvoked(releaseId, QStringLiteral("other"));
    m_server->sendActionInvoked(999, QStringLiteral("default"));
    m_server->sendActionInvoked(releaseId, QStringLiteral("default"));
    ASSERT_TRUE(test::waitUntil([&] { return !m_opener->urls().isEmpty(); }));
    EXPECT_EQ(m_opener->urls(), QList<QUrl>{QUrl(QStringLiteral("http://localhost:4321/toolbox/vorta"))});
    EXPECT_TRUE(capture.logger().contains(QStringLiteral("userNotificationCenter(_:didActivate:) | notification: ")));
    EXPECT_TRUE(capture.logger().contains(QStringLiteral("Download finished")));

    m_server->sendNotificationClosed(releaseId);
    m_server->sendNotificationClosed(downloadId);
    ASSERT_TRUE(test::waitUntil([&] { return m_client->openNotificationCount() == 0; }));
}

TEST_F(UserNotificationTest, SignalsFromAnotherSenderAreIgnored)
{
    startServer();
    UserNotification release;
    release.title = QStringLiteral("New gateway");
    release.identifier = QStringLiteral("VORTASDKUpdater.NewReleaseNotification_x");
    m_sender->deliver(release);
    ASSERT_TRUE(waitForCalls(1));

    // Another bus client plays the service's signal; only the name's owner is heard.
    test::FakeNotificationServer impostor(m_bus.connect(QStringLiteral("impostor")));
    EXPECT_FALSE(impostor.isRegistered());
    impostor.sendActionInvoked(m_server->calls()[0].id, QStringLiteral("default"));
    // The real service's close comes after the impostor's signal on the bus.
    m_server->sendNotificationClosed(m_server->calls()[0].id);
    ASSERT_TRUE(test::waitUntil([&] { return m_client->openNotificationCount() == 0; }));
    EXPECT_TRUE(m_opener->urls().isEmpty());
}

TEST_F(UserNotificationTest, MarkupServersGetEscapedText)
{
    startServer({QStringLiteral("actions"), QStringLiteral("body"), QStringLiteral("body-markup")});
    m_sender->post(QStringLiteral("Title"), QStringLiteral("<b>a & b</b>"), QStringLiteral("Sub"));
    ASSERT_TRUE(waitForCalls(1));
    EXPECT_EQ(m_server->calls()[0].body, QStringLiteral("Sub\n&lt;b&gt;a &amp; b&lt;/b&gt;"));
}

TEST_F(UserNotificationTest, WithoutAServerTheNoticeIsLogged)
{
    log::ScopedLogCapture capture;
    m_sender->post(QStringLiteral("Nobody listens"), QStringLiteral("https://localhost/s/secret-link"));
    ASSERT_TRUE(test::waitUntil([&] { return capture.logger().contains(QStringLiteral("Nobody listens")); }));
    EXPECT_TRUE(capture.logger().contains(QStringLiteral("[UserNotifications] not shown")));
    EXPECT_FALSE(capture.logger().contains(QStringLiteral("secret-link")));

    // A service that appears later is used.
    startServer();
    m_sender->post(QStringLiteral("Now heard"), QStringLiteral("text"));
    ASSERT_TRUE(waitForCalls(1));
    EXPECT_EQ(m_server->calls()[0].summary, QStringLiteral("Now heard"));
}

TEST(DirectItemMailTextTest, BuildsTheText)
{
    EXPECT_EQ(UserNotificationSender::directItemMailText({}, std::nullopt), QString());
    // The blank parts the file from an error before it; alone, the text starts with the file.
    EXPECT_EQ(UserNotificationSender::directItemMailText({QStringLiteral("x")}, std::nullopt),
              L10n::itemMailNotifFile() + QStringLiteral("x"));
    EXPECT_EQ(UserNotificationSender::directItemMailText({QStringLiteral("x"), QStringLiteral("y")}, std::nullopt),
              L10n::itemMailNotifFile() + QStringLiteral("x, ") + L10n::itemMailNotifOthersCount(1));
    EXPECT_EQ(UserNotificationSender::fileNames(directItemMail({QStringLiteral("/a/b c.txt"), QStringLiteral("/d/e")})),
              (QStringList{QStringLiteral("b c.txt"), QStringLiteral("e")}));
}

} // namespace
} // namespace ferrow
