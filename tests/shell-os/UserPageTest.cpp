#include "application/UserPage.h"
#include "core/Log.h"
#include "core/UrlOpener.h"
#include "testing/RecordingProcessLauncher.h"
#include "testing/RecordingUrlOpener.h"

#include "TestSupport.h"

#include "KVTRestClient.h"

#include <gtest/gtest.h>

#include <functional>

namespace ferrow {
namespace {

const QString Token = QStringLiteral("tok-123_abc");

class UserPageTest : public ::testing::Test
{
protected:
    void SetUp() override { UrlOpener::setShared(m_opener); }

    void TearDown() override
    {
        kvt::KVTRestClient::sharedClient().setSettings(std::nullopt);
        kvt::KVTRestClient::sharedClient().setCredential(std::nullopt);
        UrlOpener::setShared(nullptr);
    }

    static void signIn(const std::optional<QString> &token)
    {
        kvt::KVTRestClient::sharedClient().setSettings(kvt::KVTRestClientSettings(
            QStringLiteral("https"), QStringLiteral("files.example.test"), QStringLiteral("id"), QStringLiteral("secret")));
        kvt::KVTRestClient::sharedClient().setCredential(
            token ? std::optional(kvt::KVTOAuthCredential(token, QStringLiteral("bearer"), QStringLiteral("refresh"), std::nullopt))
                  : std::nullopt);
    }

    // The one URL an operation opened, fully encoded; empty when it opened none.
    QString opened(const std::function<void()> &operation)
    {
        const auto before = m_opener->urls().size();
        operation();
        const auto urls = m_opener->urls();
        EXPECT_LE(urls.size(), before + 1);
        return urls.size() > before ? urls.last().toString(QUrl::FullyEncoded) : QString();
    }

    std::shared_ptr<test::RecordingUrlOpener> m_opener = std::make_shared<test::RecordingUrlOpener>();
};

TEST_F(UserPageTest, PagesOfASignedInUser)
{
    signIn(Token);
    const QString signIn = QStringLiteral("https://files.example.test/users/sign_in");
    const struct
    {
        const char *name;
        std::function<void()> operation;
        QString url;
    } cases[] = {
        {"file", UserPage::openFile, signIn + QStringLiteral("?redirect_url=/f&auth=") + Token},
        {"dashboard", UserPage::openDashboard, signIn + QStringLiteral("?redirect_url=/d&auth=") + Token},
        {"log", UserPage::openLog, signIn + QStringLiteral("?redirect_url=/a&auth=") + Token},
        {"item", [] { UserPage::openWithRedirectPath(QStringLiteral("/f/42")); },
         signIn + QStringLiteral("?redirect_url=/f/42&auth=") + Token},
        // "&", "?", "=" and "#" of a path stay inside the redirect value.
        {"path with & and ?", [] { UserPage::openWithRedirectPath(QStringLiteral("/f/a&b?c=d#e f")); },
         signIn + QStringLiteral("?redirect_url=/f/a%26b%3Fc%3Dd%23e%20f&auth=") + Token},
        {"sign in", UserPage::openSignIn, signIn},
        {"toolbox", UserPage::openToolboxVORTA, QStringLiteral("https://files.example.test/toolbox/vorta")},
        {"help", UserPage::openHelp, UserPage::HelpPageURLString},
    };
    for (const auto &c : cases)
        EXPECT_EQ(opened(c.operation), c.url) << c.name;
}

TEST_F(UserPageTest, TokenIsEncodedAsAQueryValue)
{
    signIn(QStringLiteral("a+b/c=&d"));
    EXPECT_EQ(opened(UserPage::openLog),
              QStringLiteral("https://files.example.test/users/sign_in?redirect_url=/a&auth=a%2Bb/c%3D%26d"));
}

TEST_F(UserPageTest, SignedOutOpensOnlyThePagesThatNeedNoToken)
{
    for (const std::optional<QString> &token : {std::optional<QString>(), std::optional(QString())}) {
        signIn(token);
        log::ScopedLogCapture capture;
        EXPECT_EQ(opened(UserPage::openFile), QString());
        EXPECT_EQ(opened(UserPage::openDashboard), QString());
        EXPECT_EQ(opened(UserPage::openLog), QString());
        EXPECT_EQ(opened([] { UserPage::openWithRedirectPath(QStringLiteral("/f/0")); }), QString());
        EXPECT_TRUE(capture.logger().contains(QStringLiteral("[UserPage] Invalid accessToken: nil or zero length.")));
        EXPECT_EQ(opened(UserPage::openSignIn), QStringLiteral("https://files.example.test/users/sign_in"));
        EXPECT_EQ(opened(UserPage::openToolboxVORTA), QStringLiteral("https://files.example.test/toolbox/vorta"));
    }
}

TEST_F(UserPageTest, WithoutSettingsNothingOpens)
{
    kvt::KVTRestClient::sharedClient().setCredential(kvt::KVTOAuthCredential(Token, std::nullopt, std::nullopt, std::nullopt));
    log::ScopedLogCapture capture;
    EXPECT_EQ(opened(UserPage::openLog), QString());
    EXPECT_EQ(opened(UserPage::openSignIn), QString());
    EXPECT_EQ(opened(UserPage::openToolboxVORTA), QString());
    for (const char *text : {"[UserPage] Invalid baseURLString: nil or zero length.", "[UserPage] Invalid hostBase: nil or zero length.",
                             "[UserPage] Invalid baseURL: nil."})
        EXPECT_TRUE(capture.logger().contains(QString::fromLatin1(text))) << text;
    EXPECT_EQ(opened([] { UserPage::openWithURLString(QStringLiteral("not a url")); }), QString());
    EXPECT_TRUE(capture.logger().contains(QStringLiteral("[UserPage] Could not create help page url.")));
}

TEST_F(UserPageTest, TheTokenNeverReachesTheLog)
{
    // The desktop's opener cannot be started: the complaint names the page but not the query.
    auto launcher = std::make_shared<test::RecordingProcessLauncher>();
    launcher->setResponder([](const ProcessRequest &) { return std::optional(ProcessResult{.exitCode = 4}); });
    UrlOpener::setShared(std::make_shared<XdgUrlOpener>(launcher));
    signIn(Token);
    log::ScopedLogCapture capture;
    UserPage::openLog();
    ASSERT_TRUE(test::waitUntil([&] { return capture.logger().contains(QStringLiteral("xdg-open could not be started")); }));
    ASSERT_EQ(launcher->requests().size(), 1u);
    EXPECT_TRUE(launcher->requests()[0].arguments.value(0).endsWith(QStringLiteral("&auth=") + Token));
    for (const auto &message : capture.logger().messages())
        EXPECT_FALSE(message.message.contains(Token)) << message.message.toStdString();
}

} // namespace
} // namespace ferrow
