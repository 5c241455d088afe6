/*
 * Calls the page-opening functions of UserPage and compares the URL handed to the shared UrlOpener
 * with the one expected for a given sign-in state. The opener and the REST client are shared
 * state: SetUp installs a recording opener, signIn() loads host and token into the client, and
 * TearDown clears both. The helper opened() runs one operation and returns what it added to the
 * recording. Two tests install an XdgUrlOpener over a recording process launcher instead, to
 * examine what reaches the log, the command line and the disk.
 */
#include "support/UserPage.h"
#include "core/Log.h"
#include "core/UrlOpener.h"
#include "testing/RecordingProcessLauncher.h"
#include "testing/ManualClock.h"
#include "testing/RecordingUrlOpener.h"

#include "TestSupport.h"

#include "KVTRestClient.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

namespace ferrow {
namespace {

// URL encoding leaves all these characters unchanged, so expected URLs can append the token as it
// stands and a plain substring search finds it in encoded text too.
const QString Token = QStringLiteral("tok-123_abc");

class UserPageTest : public ::testing::Test
{
protected:
    void SetUp() override { UrlOpener::setShared(m_opener); }

    void TearDown() override
    {
        // Settings or a credential left behind would decide what the next test opens;
        // WithoutSettingsNothingOpens depends on starting with no settings.
        kvt::KVTRestClient::sharedClient().setSettings(std::nullopt);
        kvt::KVTRestClient::sharedClient().setCredential(std::nullopt);
        UrlOpener::setShared(nullptr);
    }

    // With nullopt the credential is removed altogether, while an empty string still installs a
    // credential, one with an empty token. The settings are set either way, so pages that need
    // only the host keep working.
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
        // The recording grows through a whole test, so the earlier count tells whether this
        // operation added anything: 3 before and 4 after returns the last URL, 3 and 3 returns an
        // empty string.
        const auto before = m_opener->urls().size();
        operation();
        const auto urls = m_opener->urls();
        EXPECT_LE(urls.size(), before + 1);
        return urls.size() > before ? urls.last().toString(QUrl::FullyEncoded) : QString();
    }

    // GoogleTest builds a new fixture for each test, so the recording starts out empty.
    std::shared_ptr<test::RecordingUrlOpener> m_opener = std::make_shared<test::RecordingUrlOpener>();
};

TEST_F(UserPageTest, PagesOfASignedInUser)
{
    signIn(Token);
    // From here on this string hides the fixture's signIn(), so the sign-in has to come before it.
    const QString signIn = QStringLiteral("https://files.example.test/users/sign_in");
    const struct
    {
        const char *name;
        // Takes plain functions and lambdas alike, so pages that need an argument fit in the same
        // table.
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
    for (const auto &c : cases) {
        EXPECT_EQ(opened(c.operation), c.url) << c.name;
        // Exactly the pages whose URL holds the token go the way that keeps it out of argv.
        const auto secret = m_opener->secretUrls();
        // Compares two booleans: whether the newest URL went the secret way, and whether the
        // expected URL holds the token. The lists keep growing from case to case, hence the look
        // at the last entries: for "sign in" the last secret URL is still that of an earlier case
        // and differs from the newest URL, so both sides are false.
        EXPECT_EQ(!secret.isEmpty() && secret.last() == m_opener->urls().last(), c.url.contains(Token)) << c.name;
    }
}

TEST_F(UserPageTest, TokenIsEncodedAsAQueryValue)
{
    // In a query "&" would end the value and "+" is often read back as a space, so these and "="
    // must be escaped, while "/" may stay.
    signIn(QStringLiteral("a+b/c=&d"));
    EXPECT_EQ(opened(UserPage::openLog),
              QStringLiteral("https://files.example.test/users/sign_in?redirect_url=/a&auth=a%2Bb/c%3D%26d"));
}

TEST_F(UserPageTest, SignedOutOpensOnlyThePagesThatNeedNoToken)
{
    // Covers both ways of being signed out: no credential at all, and a credential whose token is
    // empty.
    for (const std::optional<QString> &token : {std::optional<QString>(), std::optional(QString())}) {
        signIn(token);
        // A new capture for each round, so the message has to be logged for this kind of missing
        // token and cannot be left over from the round before.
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
    // The token is present here, so the missing settings are what stops the pages.
    kvt::KVTRestClient::sharedClient().setCredential(kvt::KVTOAuthCredential(Token, std::nullopt, std::nullopt, std::nullopt));
    log::ScopedLogCapture capture;
    EXPECT_EQ(opened(UserPage::openLog), QString());
    EXPECT_EQ(opened(UserPage::openSignIn), QString());
    EXPECT_EQ(opened(UserPage::openToolboxVORTA), QString());
    // The texts are looked up after all three calls, so the test does not tie a message to the
    // page that logged it.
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
    // Each process request is answered with exit code 4, which the opener has to treat as a failed
    // start.
    launcher->setResponder([](const ProcessRequest &) { return std::optional(ProcessResult{.exitCode = 4}); });
    UrlOpener::setShared(std::make_shared<XdgUrlOpener>(launcher));
    signIn(Token);
    log::ScopedLogCapture capture;
    UserPage::openLog();
    // The complaint may arrive after openLog() has returned. Without this wait the loop below
    // could run over a log that does not hold it yet and pass without having checked it.
    ASSERT_TRUE(test::waitUntil([&] { return capture.logger().contains(QStringLiteral("xdg-open could not be started")); }));
    for (const auto &message : capture.logger().messages())
        EXPECT_FALSE(message.message.contains(Token)) << message.message.toStdString();
}

// Every local user can read a process's arguments: the browser gets a user-only page that
// forwards to the signed-in URL, and the page goes again shortly after.
TEST_F(UserPageTest, TheDashboardReachesTheBrowserThroughAUserOnlyPage)
{
    const QString runtime = test::scratchDir(QStringLiteral("run"));
    // Has to be set before the page is opened, because the forwarding page is expected below this
    // directory.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    auto launcher = std::make_shared<test::RecordingProcessLauncher>();
    // Lets the page's lifetime pass at once instead of in real time.
    auto clock = std::make_shared<test::ManualClock>();
    UrlOpener::setShared(std::make_shared<XdgUrlOpener>(launcher, clock));
    signIn(Token);

    UserPage::openDashboard();

    ASSERT_EQ(launcher->requests().size(), 1u);
    const ProcessRequest request = launcher->requests()[0];
    EXPECT_EQ(request.program, QStringLiteral("xdg-open"));
    ASSERT_EQ(request.arguments.size(), 1);
    for (const QString &argument : request.arguments)
        EXPECT_FALSE(argument.contains(Token)) << argument.toStdString();
    for (const QString &value : request.environment)
        EXPECT_FALSE(value.contains(Token));
    const QUrl pageUrl(request.arguments[0]);
    ASSERT_TRUE(pageUrl.isLocalFile()) << request.arguments[0].toStdString();
    const QString page = pageUrl.toLocalFile();
    EXPECT_TRUE(page.startsWith(runtime + QLatin1Char('/')));

    struct stat status {};
    // st_mode also carries the file type, so the 0777 mask keeps just the permission bits: 0600
    // lets only the owner read and write the page, and 0700 lets only the owner into its
    // directory.
    ASSERT_EQ(::stat(QFile::encodeName(page).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(page).absolutePath()).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);

    // The page lands the browser on exactly the URL the service's sign-in expects.
    const QString expected = QStringLiteral("https://files.example.test/users/sign_in?redirect_url=/d&auth=") + Token;
    QFile file(page);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(file.readAll());
    const QRegularExpressionMatch refresh =
        QRegularExpression(QStringLiteral("http-equiv=\"refresh\" content=\"0;url=([^\"]*)\"")).match(html);
    ASSERT_TRUE(refresh.hasMatch()) << html.toStdString();
    // Inside the HTML attribute each "&" of the URL is written as "&amp;", so it is turned back
    // before comparing. The script checked next carries the URL unescaped.
    EXPECT_EQ(refresh.captured(1).replace(QStringLiteral("&amp;"), QStringLiteral("&")), expected);
    EXPECT_TRUE(html.contains(QStringLiteral("window.location.replace(\"") + expected + QStringLiteral("\")")));

    // Advancing by exactly the lifetime must be enough, and the page must be gone by the time
    // advance() returns.
    clock->advance(XdgUrlOpener::PageLifetime);
    EXPECT_FALSE(QFileInfo::exists(page));
}

} // namespace
} // namespace ferrow
