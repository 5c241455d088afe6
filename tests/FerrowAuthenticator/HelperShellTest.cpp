/*
 * Runs the helper's application delegate inside the test process, calling its launch, link, menu
 * and quit entry points directly and reading the results from the window, the captured log and the
 * recording doubles. A link goes from the delegate through the host table to an app environment,
 * and from there to a window whose scene depends on whether the run has signed in. The device
 * secret store, the keychain, the REST client and the URL opener are shared by the whole process,
 * so a test that changes them has to put back what the next one relies on. Log captures start just
 * before the step under test, since their counts add up until cleared. The plain tests at the end
 * check error mapping, strings, xdg-mime calls and log files without the delegate.
 */
#include "HelperTestSupport.h"

#include "AppConfigFile.h"
#include "Authenticator.h"
#include "BundleInfo.h"
#include "DeviceAuthenticationURL.h"
#include "L10n.h"
#include "Logger.h"
#include "StatusMenu.h"
#include "URLSchemeService.h"

#include "../authenticate/SignInTestSupport.h"
#include "TestSupport.h"

#include "quorvane/DeviceSecretRepogitory.h"
#include "support/localization/LocalizedStringTable.h"
#include "model/DataCrypto.h"
#include "sign-in/LoginViewController.h"

#include "FerrowError.h"
#include "KVTHTTPError.h"
#include "KVTOAuthCredential.h"
#include "KVTRestClient.h"

#include "core/Keychain.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "testing/RecordingProcessLauncher.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

using namespace ferrow;
using namespace ferrow::authenticator;
using namespace ferrow::test;
using Scene = AuthenticateWindowController::Scene;

namespace {

class HelperShellTest : public HelperTest
{
protected:
    // Counts the captured messages whose level equals the flag exactly and whose text contains the
    // given text, letter case included. Tests use the count where a line must appear once and not
    // again.
    int messagesContaining(const log::CapturingLogger &logger, const QString &text, unsigned flag)
    {
        int count = 0;
        for (const auto &message : logger.messages())
            count += (message.flag == flag && message.message.contains(text)) ? 1 : 0;
        return count;
    }
};

TEST_F(HelperShellTest, ALinkBeforeLaunchIsServedAfterTheSecretsAreRestored)
{
    log::ScopedLogCapture capture;
    delegate().applicationOpenURLs({helperURL(QStringLiteral("devhost"))});
    // Before launch the link is only kept: there is no window yet, and willHandleURL holds it
    // until applicationDidFinishLaunching takes it up and clears it.
    EXPECT_FALSE(controller());
    EXPECT_EQ(delegate().willHandleURL(), helperURL(QStringLiteral("devhost")));

    delegate().applicationDidFinishLaunching();
    ASSERT_TRUE(controller());
    EXPECT_FALSE(delegate().willHandleURL());
    // No one has signed in during this run, so the window starts on the login screen. The host is
    // the alias's target, not devhost itself.
    EXPECT_EQ(controller()->scene(), Scene::login);
    EXPECT_EQ(delegate().appEnvironment()->apiSettings().host(), serviceHost());
    // The SDK client now talks to that host, with credentials in memory only.
    EXPECT_EQ(kvt::KVTRestClient::sharedClient().settings()->host(), serviceHost());
    EXPECT_FALSE(kvt::KVTRestClient::sharedClient().needsToPersistentCredential());

    const auto messages = capture.logger().messages();
    // Gives the position of the first message with the text, or -1 if there is none.
    const auto indexOf = [&](const QString &text) {
        for (size_t i = 0; i < messages.size(); ++i) {
            if (messages[i].message.contains(text))
                return int(i);
        }
        return -1;
    };
    // This check has to come first: a missing restore line would give -1 and pass the order check
    // below. A missing host line gives -1 there and fails it.
    EXPECT_GE(indexOf(QStringLiteral("[DeviceSecretRepogitory] restore")), 0);
    EXPECT_LT(indexOf(QStringLiteral("[DeviceSecretRepogitory] restore")), indexOf(QStringLiteral("[AppConfigFile] host name: ")));
}

// A click on one of the helper's notices is only logged: at debug level, with the user info of
// a notice that carries some, and nothing else for one that does not.
TEST_F(HelperShellTest, AClickedNoticeIsOnlyLoggedWithItsUserInfo)
{
    delegate().applicationDidFinishLaunching();
    // Starts after the launch, so that the launch's own messages do not spoil the checks for an
    // empty log and for exactly one message.
    log::ScopedLogCapture capture;
    UserNotification plain;
    plain.title = QStringLiteral("Authenticator");
    plain.identifier = QStringLiteral("VORTASDKUpdater.NewReleaseNotification.1");
    m_notifications->click(plain);
    EXPECT_TRUE(capture.logger().messages().empty());
    EXPECT_TRUE(m_urlOpener->urls().isEmpty());

    UserNotification withInfo = plain;
    withInfo.userInfo = {{QStringLiteral("kind"), QStringLiteral("url")}};
    m_notifications->click(withInfo);
    // The user info is written as compact JSON, so the one pair kind and url becomes
    // {"kind":"url"}.
    EXPECT_TRUE(capture.logger().hasMessage(log::Debug, QStringLiteral("userNotificationCenter(_:didActivate:) | userInfo: {\"kind\":\"url\"}")));
    EXPECT_EQ(capture.logger().messages().size(), 1u);
    EXPECT_TRUE(m_urlOpener->urls().isEmpty());
}

TEST_F(HelperShellTest, OnlyTheFirstOfSeveralLinksIsServed)
{
    delegate().applicationDidFinishLaunching();
    log::ScopedLogCapture capture;
    // Once running, a link is served at once, but only the first of a delivery counts.
    delegate().applicationOpenURLs({helperURL(QStringLiteral("unknown.example")), helperURL(), helperURL(QStringLiteral("devhost"))});
    // The first link names an unknown host, and the two good ones behind it are not tried in its
    // place: no environment and no window come of the delivery.
    EXPECT_FALSE(delegate().appEnvironment());
    EXPECT_FALSE(controller());
    EXPECT_EQ(messagesContaining(capture.logger(), QStringLiteral("Invalid hostname: unknown.example"), log::Error), 1);

    // The same capture goes on, so a count that stays at 1 shows that the unknown host in second
    // place was not even looked up.
    delegate().applicationOpenURLs({helperURL(), helperURL(QStringLiteral("unknown.example")), helperURL(QStringLiteral("other"))});
    ASSERT_TRUE(controller());
    EXPECT_EQ(messagesContaining(capture.logger(), QStringLiteral("Invalid hostname"), log::Error), 1);
    EXPECT_EQ(window()->madeKey, 1);
}

TEST_F(HelperShellTest, LaterLinksBringUpTheWindowOfTheRunsHost)
{
    delegate().applicationDidFinishLaunching();
    log::ScopedLogCapture capture;

    // A link without a host only says so.
    delegate().applicationOpenURLs({QUrl(QStringLiteral("file:///tmp/some.file"))});
    // A file URL has no host part, so the link ends in a warning and leaves the run without a
    // host; the next link can still set it.
    EXPECT_EQ(messagesContaining(capture.logger(), QStringLiteral("url.host is nil: file:///tmp/some.file."), log::Warning), 1);
    EXPECT_FALSE(delegate().appEnvironment());

    delegate().applicationOpenURLs({helperURL()});
    ASSERT_TRUE(controller());
    AuthenticateWindowController *first = controller();
    // The fake window's counters run on through the test: 1 for opening here, 2 after the link to
    // another host.
    EXPECT_EQ(window()->madeKey, 1);

    // Another host: the run's window comes to the front and a warning names both hosts.
    delegate().applicationOpenURLs({helperURL(QStringLiteral("elsewhere.example"))});
    // The same controller pointer shows that the open window was reused and not replaced by one
    // for the other host.
    EXPECT_EQ(controller(), first);
    EXPECT_EQ(window()->madeKey, 2);
    EXPECT_EQ(window()->orderedFrontRegardless, 1);
    EXPECT_EQ(messagesContaining(capture.logger(), QStringLiteral("elsewhere.example is not the host of this run (") + serviceHost(), log::Warning), 1);
    // The alias of the run's host is no other host.
    delegate().applicationOpenURLs({helperURL(QStringLiteral("devhost"))});
    // The warning count is still the 1 from elsewhere.example. The alias has to be resolved before
    // the hosts are compared, or devhost would add a second warning.
    EXPECT_EQ(messagesContaining(capture.logger(), QStringLiteral("is not the host of this run"), log::Warning), 1);

    // Closed, the window is made again by the next link; a sign-in of this run opens it on the
    // one-time URL screen.
    window()->close();
    // Closing drops the controller but not the app environment, which the next line still uses.
    // That is how the run keeps its host and sign-in while it has no window.
    EXPECT_FALSE(controller());
    delegate().appEnvironment()->setAuthContext(AuthenticateContext(
        serviceHost(), kvt::KVTAuthParameter(QStringLiteral("demo"), QStringLiteral("pw")),
        kvt::KVTOAuthCredential(QStringLiteral("token"), QStringLiteral("bearer"), std::nullopt, std::nullopt, QStringLiteral("demo"))));
    delegate().openMainWindow();
    ASSERT_TRUE(controller());
    // With an auth context for the run's host in place, opening the window skips the login screen.
    EXPECT_EQ(controller()->scene(), Scene::authURL);
}

// A link's query or fragment can carry a key, its user part a password: the log names links with
// those values redacted.
TEST_F(HelperShellTest, LinksAreLoggedWithTheirSecretsRedacted)
{
    delegate().applicationDidFinishLaunching();
    log::ScopedLogCapture capture;
    // The same marker goes into the user part, the query and the fragment, so one search of the
    // log covers all three places.
    QUrl served = helperURL();
    served.setUserInfo(QStringLiteral("demo:SECRET"));
    served.setQuery(QStringLiteral("auth=SECRET"));
    served.setFragment(QStringLiteral("SECRET"));
    // The two deliveries take different paths: the file link has no host and ends in a warning,
    // while the other is served and named at info level.
    delegate().applicationOpenURLs({QUrl(QStringLiteral("file:///tmp/some.file?auth=SECRET#SECRET"))});
    delegate().applicationOpenURLs({served});
    ASSERT_TRUE(controller());
    // Searches the messages of every level, since a debug line would give the value away just as a
    // warning would.
    for (const log::LogMessage &message : capture.logger().messages())
        EXPECT_FALSE(message.message.contains(QStringLiteral("SECRET"))) << message.message.toStdString();
    // The key auth stays readable and only its value is replaced, while the fragment is replaced
    // as a whole.
    EXPECT_EQ(messagesContaining(capture.logger(), QStringLiteral("url.host is nil: file:///tmp/some.file?auth=<redacted>#<redacted>."), log::Warning), 1);
    EXPECT_GE(messagesContaining(capture.logger(), QStringLiteral("/?auth=<redacted>#<redacted>"), log::Info), 1);
}

TEST_F(HelperShellTest, StatusMenuEntriesAndTheirValidation)
{
    // Each tag is checked twice, before and after a link has been served. Only the window entry
    // changes: it needs a host to open for. The header and the clearing of device secrets stay
    // disabled in both states, and a tag the menu does not know, 999, counts as enabled.
    const struct
    {
        int tag;
        bool beforeALink;
        bool afterALink;
    } cases[] = {
        {StatusMenu::header, false, false},       {StatusMenu::openMainWindow, false, true},
        {StatusMenu::openLog, true, true},         {StatusMenu::clearDeviceSecret, false, false},
        {StatusMenu::about, true, true},           {StatusMenu::quit, true, true},
        {999, true, true},
    };
    delegate().applicationDidFinishLaunching();
    for (const auto &c : cases)
        EXPECT_EQ(delegate().validateMenuItem(c.tag), c.beforeALink) << c.tag;
    // Before a link the window entry does nothing.
    delegate().openMainWindow();
    EXPECT_FALSE(controller());

    delegate().applicationOpenURLs({helperURL()});
    for (const auto &c : cases)
        EXPECT_EQ(delegate().validateMenuItem(c.tag), c.afterALink) << c.tag;

    BundleInfo bundle;
    bundle.shortVersion = QStringLiteral("2.3.4");
    bundle.version = QStringLiteral("567");
    EXPECT_EQ(StatusMenu::title(StatusMenu::header, bundle), QStringLiteral("FERROW Authenticator 2.3.4 (567)"));
    // One missing part is enough to lose the whole version: shortVersion is still 2.3.4, yet the
    // title shows a dash and a line goes to the log.
    bundle.version.clear();
    log::ScopedLogCapture capture;
    EXPECT_EQ(StatusMenu::title(StatusMenu::header, bundle), QStringLiteral("FERROW Authenticator -"));
    EXPECT_TRUE(capture.logger().contains(QStringLiteral("[StatusMenu] Could not get bundle version.")));
    EXPECT_EQ(StatusMenu::title(StatusMenu::quit), L10n::statusMenuQuit());

    delegate().openLogFolderAction();
    // The folder is opened, not a single log file, and comparing the whole list shows that nothing
    // else was opened.
    EXPECT_EQ(m_urlOpener->urls(), QList<QUrl>{QUrl::fromLocalFile(Paths::logsDirectory(QStringLiteral("FerrowAuthenticator")))});
}

TEST_F(HelperShellTest, ForgotPasswordOpensTheServicesPageOverItsOwnScheme)
{
    launchWithURL();
    auto *login = sceneAs<LoginViewController>();
    ASSERT_NE(login, nullptr);
    const struct
    {
        QString domain;
        QList<QUrl> opened;
    } cases[] = {
        {serviceHost(), {QUrl(QStringLiteral("http://%1/users/password/new").arg(serviceHost()))}},
        {QString(), {QUrl(QStringLiteral("http://%1/users/password/new").arg(LoginViewController::publicDefaultDomain()))}},
        // A domain that would add a path, a user or a query opens nothing.
        {QStringLiteral("evil.example/phish?x="), {}},
        {QStringLiteral("user@evil.example"), {}},
    };
    for (const auto &c : cases) {
        // A fresh recorder for each case, so that the list holds what this case opened and an
        // empty list really means nothing.
        const auto opener = std::make_shared<RecordingUrlOpener>();
        UrlOpener::setShared(opener);
        login->setHostText(c.domain);
        login->forgotPasswordAction();
        EXPECT_EQ(opener->urls(), c.opened) << c.domain.toStdString();
    }
    // The shared opener belongs to the whole process, so the fixture's own goes back in once the
    // cases are done.
    UrlOpener::setShared(m_urlOpener);
}

TEST_F(HelperShellTest, ClearingTheDeviceSecretsEmptiesStoreAndKeychain)
{
    DeviceSecretRepogitory::shared().update(
        std::make_shared<const DeviceSecret>(QStringLiteral("d"), std::nullopt, serviceHost(), QStringLiteral("demo")));
    // Makes sure the update has reached the keychain; otherwise the check after clearing would
    // pass with nothing ever stored.
    ASSERT_TRUE(Keychain::shared().find(DeviceSecretRepogitory::serviceName, DeviceSecretRepogitory::key));
    delegate().clearDeviceSecretAction();
    EXPECT_TRUE(DeviceSecretRepogitory::shared().array().empty());
    EXPECT_FALSE(Keychain::shared().find(DeviceSecretRepogitory::serviceName, DeviceSecretRepogitory::key));

    // A keychain that refuses: the list is empty anyway, and the next save deletes them again.
    DeviceSecretRepogitory::shared().update(
        std::make_shared<const DeviceSecret>(QStringLiteral("d"), std::nullopt, serviceHost(), QStringLiteral("demo")));
    // Now the keychain refuses the deletion. The list in memory is emptied all the same, and the
    // item left in the keychain is dealt with at the next save.
    m_keychain->setFailure(KeychainStatus::InteractionNotAllowed);
    delegate().clearDeviceSecretAction();
    EXPECT_TRUE(DeviceSecretRepogitory::shared().array().empty());
    m_keychain->setFailure(KeychainStatus::Success);
    delegate().applicationWillTerminate();
    // After a refused clearing the item is not removed but rewritten: it is still found, and its
    // archive holds zero records. This differs from the first half of the test, where no item is
    // left.
    EXPECT_EQ(DeviceSecretRepogitory::unarchive(Keychain::shared().find(DeviceSecretRepogitory::serviceName,
                                                                        DeviceSecretRepogitory::key)->data)->size(),
              0u);
}

// FerrowOSX and the helper run side by side, each with the list it read at launch.
TEST_F(HelperShellTest, TheMainProgramsRecordsSurviveTheHelpersQuit)
{
    delegate().applicationDidFinishLaunching(); // the helper restores: nothing stored yet
    // A second store over the same keychain plays the main program. Both stores have read an empty
    // list, so neither learns of the other's record from its own memory.
    DeviceSecretRepogitory mainProgram;
    mainProgram.restore();

    const auto helperRecord = std::make_shared<const DeviceSecret>(QStringLiteral("d-helper"), std::nullopt,
                                                                   serviceHost(), QStringLiteral("demo"));
    // update gives back an error if there is one, so false means that the record was saved.
    ASSERT_FALSE(DeviceSecretRepogitory::shared().update(helperRecord));
    const auto mainRecord = std::make_shared<const DeviceSecret>(QStringLiteral("d-main"), QStringLiteral("ken@example.com"),
                                                                 QStringLiteral("ferrow.example"), QStringLiteral("ken"));
    ASSERT_FALSE(mainProgram.update(mainRecord));

    // The helper's store has not been restored since d-main was written. If the quit wrote just
    // what the helper had read at launch and added itself, that record would be gone.
    delegate().applicationWillTerminate();
    DeviceSecretRepogitory reader;
    reader.restore();
    ASSERT_EQ(reader.array().size(), 2u);
    EXPECT_EQ(reader.find({QStringLiteral("demo"), std::nullopt, serviceHost()})->digest(), QStringLiteral("d-helper"));
    // The record was stored with an e-mail address but is found by login and host with none in the
    // key.
    EXPECT_EQ(reader.find({QStringLiteral("ken"), std::nullopt, QStringLiteral("ferrow.example")})->digest(), QStringLiteral("d-main"));

    // A registration again for the same login and host replaces the other program's record.
    const auto again = std::make_shared<const DeviceSecret>(QStringLiteral("d-new"), std::nullopt,
                                                            QStringLiteral("ferrow.example"), QStringLiteral("ken"));
    // The new record has no e-mail address while the old one does, yet login ken and host
    // ferrow.example match, so it takes the old one's place and the count stays at 2.
    ASSERT_FALSE(DeviceSecretRepogitory::shared().update(again));
    reader.restore();
    ASSERT_EQ(reader.array().size(), 2u);
    EXPECT_EQ(reader.find({QStringLiteral("ken"), std::nullopt, QStringLiteral("ferrow.example")})->digest(), QStringLiteral("d-new"));
}

// A quit with a secret waiting and the keyring locked: the save at the quit does not ask to
// unlock (the dialog would hold the quit, at the session's end too), and the secret is not lost
// with this run: the next start finds it waiting, uses it without registering again, and stores
// it once the keyring opens.
TEST_F(HelperShellTest, AQuitDoesNotAskALockedKeyringToUnlockAndTheNextStartFindsTheSecret)
{
    delegate().applicationDidFinishLaunching();
    // Locked only after the launch, so that the helper's restore could still read the keychain.
    m_keychain->setLocked(true);
    const auto record = std::make_shared<const DeviceSecret>(QStringLiteral("d"), std::nullopt, serviceHost(),
                                                             QStringLiteral("demo"));
    {
        // Unlock prompts are held back just for this block. The update returns an error because
        // the keyring is locked, and the secret is left waiting.
        Keychain::WithoutPrompt quiet;
        ASSERT_TRUE(DeviceSecretRepogitory::shared().update(record));
    }
    ASSERT_EQ(m_keychain->prompts(), 0);
    // No WithoutPrompt stands around this call, so the unchanged prompt count shows that the quit
    // itself refrains from asking.
    delegate().applicationWillTerminate();
    EXPECT_EQ(m_keychain->prompts(), 0);
    EXPECT_TRUE(DeviceSecretRepogitory::shared().isWaitingForKeychain());

    // The next start (a store of its own: this process's outlives the quit), keyring still locked.
    const DeviceSecretKey key{QStringLiteral("demo"), std::nullopt, serviceHost()};
    // Given the waiting file, the new store can pick up the secret that the locked keychain could
    // not take.
    DeviceSecretRepogitory nextStart(DeviceSecretRepogitory::defaultWaitingFile());
    {
        Keychain::WithoutPrompt quiet;
        nextStart.restore();
    }
    ASSERT_TRUE(nextStart.find(key));
    EXPECT_EQ(nextStart.find(key)->digest(), QStringLiteral("d"));
    // The record can be used and is at the same time marked as not yet in the keychain, which is
    // what lets a later save write it.
    EXPECT_TRUE(nextStart.unstored(key));
    EXPECT_EQ(m_keychain->prompts(), 0);

    m_keychain->setLocked(false);
    // False means no error. Once the keychain has the record the waiting file has to go, or a
    // later start would take an already stored secret for a waiting one.
    EXPECT_FALSE(nextStart.saveWaiting());
    EXPECT_FALSE(QFile::exists(DeviceSecretRepogitory::waitingFilePath()));
    // The waiting file is gone by now, so a record found by this fresh store must have come from
    // the keychain.
    DeviceSecretRepogitory reader;
    reader.restore();
    ASSERT_TRUE(reader.find(key));
    EXPECT_EQ(reader.find(key)->digest(), QStringLiteral("d"));
    // The process's store outlives the test: what waits is written before the next one.
    EXPECT_FALSE(DeviceSecretRepogitory::shared().saveWaiting());
}

TEST_F(HelperShellTest, AnUnreadableItemIsNotOverwrittenAtQuit)
{
    // The item sits under the store's own service and key, but its bytes are no archive the store
    // can read.
    const QByteArray unreadable = "bplist00-not-ours";
    Keychain::shared().save({DeviceSecretRepogitory::serviceName, DeviceSecretRepogitory::key, {}, unreadable, {}});
    delegate().applicationDidFinishLaunching();
    delegate().applicationWillTerminate();
    // The launch could not read a list from the item, so a save at the quit would put an empty one
    // over data that may still be of use to another program. The bytes must come back unchanged.
    EXPECT_EQ(Keychain::shared().find(DeviceSecretRepogitory::serviceName, DeviceSecretRepogitory::key)->data, unreadable);
}

TEST_F(HelperShellTest, MakesItselfTheSchemesDefaultApplication)
{
    log::ScopedLogCapture capture;
    // Here sets counts the attempts to become the handler, not the successes: a refusal by the
    // desktop still counts 1, and 0 is expected only where the helper is already the default.
    // Desktop entry names are compared without regard to letter case.
    const struct
    {
        const char *name;
        std::optional<QString> current;
        bool accept;
        int sets;
        const char *line;
    } cases[] = {
        {"no handler yet", std::nullopt, true, 1, "[URLSchemeService] registURLScheme: Done"},
        {"another program", QStringLiteral("browser.desktop"), true, 1, "[URLSchemeService] registURLScheme: Done"},
        {"already, in other letter case", QStringLiteral("COM.brindlecove.ferrowauthenticator.DESKTOP"), true, 0,
         "[URLSchemeService] Registered default app for \"ferrow-authenticator\" URL scheme."},
        {"the desktop refuses", std::nullopt, false, 1, "[URLSchemeService] registURLScheme: Error"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        capture.logger().clear();
        // The handlers double is shared by all cases, so its entries, its answer and its counter
        // are set anew each time. With no current handler the map stays empty.
        m_schemeHandlers->handlers.clear();
        if (c.current)
            m_schemeHandlers->handlers.insert(QStringLiteral("ferrow-authenticator"), *c.current);
        m_schemeHandlers->accept = c.accept;
        m_schemeHandlers->sets = 0;
        URLSchemeService service(BundleInfo::main(), m_schemeHandlers);
        ASSERT_EQ(service.bundleURLSchemes(), QStringList{QStringLiteral("ferrow-authenticator")});
        service.registerURLScheme(QStringLiteral("ferrow-authenticator"));
        EXPECT_EQ(m_schemeHandlers->sets, c.sets);
        // The outcome is logged at info level in every case, the refusal included.
        EXPECT_EQ(messagesContaining(capture.logger(), QString::fromUtf8(c.line), log::Info), 1);
    }

    // Only scheme types count; others are passed over with a line.
    BundleInfo bundle;
    bundle.desktopEntryId = QStringLiteral("com.brindlecove.FerrowAuthenticator.desktop");
    // The text/plain type accounts for the one line about a missing scheme. The MimeType under the
    // Desktop Action group is not read, which is why three is absent from the result.
    bundle.desktopEntry = QStringLiteral("[Desktop Entry]\nName=x\nMimeType=x-scheme-handler/one;text/plain;x-scheme-handler/two;\n"
                                         "[Desktop Action other]\nMimeType=x-scheme-handler/three;\n");
    capture.logger().clear();
    EXPECT_EQ(URLSchemeService(bundle, m_schemeHandlers).bundleURLSchemes(), (QStringList{"one", "two"}));
    EXPECT_EQ(messagesContaining(capture.logger(), QStringLiteral("[URLSchemeService] CFBundleURLSchemes is not exist."), log::Info), 1);
}

TEST(XdgMimeUrlSchemeHandlersTest, AsksAndSetsThroughXdgMime)
{
    auto launcher = std::make_shared<RecordingProcessLauncher>();
    // Plays xdg-mime: a query is answered with a desktop entry and a newline, as a command prints
    // it, and anything else just succeeds. The newline must be gone from the handler name
    // returned.
    launcher->setResponder([](const ProcessRequest &request) -> std::optional<ProcessResult> {
        ProcessResult result;
        result.exitCode = 0;
        if (request.arguments.value(0) == QLatin1String("query"))
            result.standardOutput = "FerrowAuthenticator.desktop\n";
        return result;
    });
    XdgMimeUrlSchemeHandlers handlers(launcher);
    EXPECT_EQ(handlers.defaultHandler(QStringLiteral("ferrow-authenticator")), QStringLiteral("FerrowAuthenticator.desktop"));
    EXPECT_TRUE(handlers.setDefaultHandler(QStringLiteral("ferrow-authenticator"), QStringLiteral("FerrowAuthenticator.desktop")));
    // What does not name a scheme or a desktop entry never reaches the command.
    EXPECT_FALSE(handlers.defaultHandler(QStringLiteral("x y")));
    EXPECT_FALSE(handlers.setDefaultHandler(QStringLiteral("ferrow-authenticator"), QStringLiteral("../evil.desktop")));
    EXPECT_FALSE(handlers.setDefaultHandler(QStringLiteral("-e"), QStringLiteral("FerrowAuthenticator.desktop")));

    const auto requests = launcher->requests();
    // Five calls were made and two requests recorded: the three refused ones ended before a
    // process was started.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].program, QStringLiteral("xdg-mime"));
    EXPECT_EQ(requests[0].arguments, (QStringList{"query", "default", "x-scheme-handler/ferrow-authenticator"}));
    EXPECT_EQ(requests[1].arguments,
              (QStringList{"default", "FerrowAuthenticator.desktop", "x-scheme-handler/ferrow-authenticator"}));

    // A non-zero exit code means no known handler for a query and a failure for a setting.
    launcher->setResponder([](const ProcessRequest &) -> std::optional<ProcessResult> {
        ProcessResult failed;
        failed.exitCode = 4;
        return failed;
    });
    EXPECT_FALSE(handlers.defaultHandler(QStringLiteral("ferrow-authenticator")));
    EXPECT_FALSE(handlers.setDefaultHandler(QStringLiteral("ferrow-authenticator"), QStringLiteral("FerrowAuthenticator.desktop")));
}

TEST_F(HelperShellTest, HostTableLookupIsExactWithAliases)
{
    // A table of the test's own: aliases, a dangling alias, a host that is an alias too.
    const QJsonObject entry{{"scheme", "https"}, {"host", "ferrow.example"}, {"client_id", "c"},
                            {"client_secret", "s"}, {"allow_invalid_ssl_certificate", "true"}};
    const QJsonObject table{
        {"ferrow.example", entry},
        {"both.example", entry},
        {"alias", QJsonObject{{"short", "ferrow.example"}, {"dangling", "gone.example"}, {"both.example", "ferrow.example"}}},
    };
    const QString path = writeFile(m_scratch, QStringLiteral("own-hosts.dat"),
                                   *DataCrypto::dataWithAES256Encrypt(QString::fromUtf8(QJsonDocument(table).toJson())));
    // Replaces the table that AppConfigFile's static functions use, so the lookups below see these
    // entries and not the fixture's.
    AppConfigFile::setHostTable(std::make_shared<HostTable>(path));

    // A host's own entry wins over an alias of the same name, so both.example resolves to itself.
    // An alias is followed without checking its target, so dangling gives gone.example. Letter
    // case matters, and the key alias is the table's own section, not a host.
    const struct
    {
        const char *host;
        std::optional<QString> resolved;
    } cases[] = {
        {"ferrow.example", QStringLiteral("ferrow.example")},
        {"short", QStringLiteral("ferrow.example")},
        {"both.example", QStringLiteral("both.example")},
        {"dangling", QStringLiteral("gone.example")},
        {"FERROW.example", std::nullopt},
        {"alias", std::nullopt},
        {"unknown", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(AppConfigFile::resolveHostname(QString::fromLatin1(c.host)), c.resolved) << c.host;

    log::ScopedLogCapture capture;
    // The missing entry behind the dangling alias is noticed only here, when the environment is
    // prepared: there is none, and the log names the host.
    EXPECT_FALSE(AppConfigFile::prepareAppEnvironment(QStringLiteral("gone.example")));
    EXPECT_TRUE(capture.logger().contains(QStringLiteral("[AppConfigFile] Invalid environment JSON format. (hostname: gone.example)")));
    const auto environment = AppConfigFile::prepareAppEnvironment(QStringLiteral("ferrow.example"));
    ASSERT_TRUE(environment);
    EXPECT_FALSE(environment->authContext());
    // Only a truth value turns the certificate check off.
    EXPECT_FALSE(environment->apiSettings().allowInvalidSSLCertificate());
}

TEST_F(HelperShellTest, SignInKeepsTheCredentialInMemoryAndLeavesTheMainProgramsOne)
{
    // The main program is signed in to this host: its credential is in the keychain.
    const kvt::KVTOAuthCredential stored(QStringLiteral("main-token"), QStringLiteral("bearer"), QStringLiteral("main-refresh"),
                                         std::nullopt, QStringLiteral("ken"));
    ASSERT_TRUE(kvt::KVTOAuthCredential::storeCredential(stored, serviceHost()));
    // Reads the keychain again on every call, so each comparison is with what is stored at that
    // moment.
    const auto mainCredential = [&] { return kvt::KVTOAuthCredential::retrieveCredentialWithIdentifier(serviceHost()); };

    launchWithURL();
    ASSERT_TRUE(waitForScene(Scene::login));
    signIn();
    ASSERT_TRUE(waitForScene(Scene::authURL));
    ASSERT_TRUE(kvt::KVTRestClient::sharedClient().credential());
    EXPECT_EQ(kvt::KVTRestClient::sharedClient().credential()->login(), devService().demoLogin());
    // The sign-in was for the same host under another login. Had the helper stored its credential,
    // it would have replaced main-token under that identifier.
    EXPECT_EQ(mainCredential(), stored);

    controller()->logout();
    // Logging out empties the client's memory and must not delete the keychain entry for the host,
    // which would sign the main program out.
    EXPECT_FALSE(kvt::KVTRestClient::sharedClient().credential());
    EXPECT_EQ(mainCredential(), stored);
}

TEST(HelperErrorsTest, SignInFailuresBecomeTheScreensCases)
{
    // Builds an error as the service would return it. An empty code leaves the key out altogether,
    // so that case tests an error without a code and not one with an empty code.
    const auto api = [](int status, const QString &code) {
        QVariantMap info{{Error::LocalizedDescriptionKey, QStringLiteral("The service refused.")}};
        if (!code.isEmpty())
            info.insert(kvt::FerrowErrorCodeKey, code);
        return Error(kvt::FerrowErrorDomain, status, info);
    };
    const Error offline(Error::NetworkDomain, -1004, {{Error::LocalizedDescriptionKey, QStringLiteral("Could not connect.")}});
    // Every error made by api carries the text "The service refused.", but it is shown only when
    // there is no code. With a code, the helper's own wording is used if it has one, and otherwise
    // the bare code, as with made_up_code.
    const struct
    {
        const char *name;
        Error error;
        AuthError expected;
        QString message;
    } cases[] = {
        {"no connection", offline, AuthError::unkwown(QStringLiteral("Could not connect.")), QStringLiteral("Could not connect.")},
        {"overlapped e-mail", api(400, "cannot_login_with_overlapped_email"), AuthError::overlappedEmail(),
         L10n::loginErrorCannotLoginWithOverlappedEmail()},
        {"API error without code", api(500, {}), AuthError::unkwown(QStringLiteral("The service refused.")),
         QStringLiteral("The service refused.")},
        {"TOTP token wanted", api(400, "require_totp_onetime_token"), AuthError::onetimeTokenRequired("require_totp_onetime_token"),
         QStringLiteral("onetimeTokenRequired")},
        {"wrong password", api(401, "invalid_resource_owner"), AuthError::invalidResourceOwner(),
         L10n::loginErrorLabelInvalidResourceOwner()},
        {"two-step set-up without a text", api(400, "require_set_onetime_password"),
         AuthError::setupTwoStepVerification("require_set_onetime_password"), QStringLiteral("require_set_onetime_password")},
        {"code the helper words", api(400, "invalid_onetime_token"), AuthError::unkwown(L10n::invalidOnetimeToken()),
         L10n::invalidOnetimeToken()},
        {"code nobody words", api(400, "made_up_code"), AuthError::unkwown(QStringLiteral("made_up_code")), QStringLiteral("made_up_code")},
    };
    for (const auto &c : cases) {
        // The mapping and the wording are checked one by one, so a failure shows which of the two
        // is wrong.
        EXPECT_EQ(Authenticator::authError(c.error), c.expected) << c.name;
        EXPECT_EQ(Authenticator::message(Authenticator::authError(c.error)), c.message) << c.name;
    }
    EXPECT_EQ(Authenticator::message(AuthError::cancel()), QStringLiteral("Canceled"));
}

TEST(HelperErrorsTest, OneTimeURLFailuresAreToldApart)
{
    const auto api = [](int status, const QString &code) {
        return Error(kvt::FerrowErrorDomain, status, {{kvt::FerrowErrorCodeKey, code}});
    };
    using Kind = AuthURLFailure::Kind;
    // Status and code decide together. A device code counts as a device failure with 400 or 401
    // but not with 403, which is merely unavailable. A 401 without a device code means signed out,
    // even with no body at all. Whatever is no device failure carries the device error unknown.
    const struct
    {
        const char *name;
        Error error;
        Kind kind;
        DeviceAuthorizationError device;
    } cases[] = {
        {"400 device code", api(400, "device_exists_but_digest_wrong"), Kind::device, DeviceAuthorizationError::deviceExistsButDigestWrong},
        {"401 no restriction", api(401, "not_set_device_restriction"), Kind::device, DeviceAuthorizationError::notSetQuorvane},
        {"403 device code", api(403, "no_device_has_been_registered"), Kind::unavailable, DeviceAuthorizationError::unknown},
        {"401 other code", api(401, "invalid_token"), Kind::signedOut, DeviceAuthorizationError::unknown},
        {"401 without a body", kvt::KVTHTTPError::statusError(401, {}, QUrl()), Kind::signedOut, DeviceAuthorizationError::unknown},
        {"500", kvt::KVTHTTPError::statusError(500, {}, QUrl()), Kind::unavailable, DeviceAuthorizationError::unknown},
        {"no connection", Error(Error::NetworkDomain, -1004, {}), Kind::unavailable, DeviceAuthorizationError::unknown},
    };
    for (const auto &c : cases) {
        const AuthURLFailure failure = AuthURLFailure::fromError(c.error);
        EXPECT_EQ(failure.kind(), c.kind) << c.name;
        EXPECT_EQ(failure.error(), c.device) << c.name;
    }

    // Three answers that are valid JSON but no usable reply: the url is missing, it is a number,
    // or the whole is an array instead of an object.
    for (const char *answer : {"{}", "{\"url\":5}", "[]"}) {
        // A QJsonDocument does not turn into a QJsonValue by itself, so the array or the object is
        // taken out first.
        const auto decoded = KVTDeviceAuthenticationURL::decode(QJsonDocument::fromJson(answer).isArray()
                                                                    ? QJsonValue(QJsonDocument::fromJson(answer).array())
                                                                    : QJsonValue(QJsonDocument::fromJson(answer).object()));
        EXPECT_FALSE(decoded.ok()) << answer;
    }
}

TEST(HelperStringsTest, EveryKeyInBothLanguagesAndTheLookupRules)
{
    for (const QString &language : {QStringLiteral("en"), QStringLiteral("ja")}) {
        const auto table = L10n::load(language);
        ASSERT_TRUE(table) << language.toStdString();
        // A fixed count: adding or removing a key means changing this number along with both
        // language tables.
        EXPECT_EQ(L10n::keys().size(), 47);
        for (const QString &key : L10n::keys())
            EXPECT_TRUE(table->contains(key) && !table->text(key).isEmpty()) << language.toStdString() << " " << key.toStdString();
        const QStringList tableKeys = table->keys();
        const QStringList keys = L10n::keys();
        // Compared as sets, because the order does not matter. This also finds a key that a table
        // has but the code does not list, which the loop above would miss.
        EXPECT_EQ(QSet<QString>(tableKeys.begin(), tableKeys.end()), QSet<QString>(keys.begin(), keys.end()));
    }
    // A table of one entry shows both rules: a doubled percent sign comes out as a single one, and
    // a key without a text comes back as the key itself.
    const LocalizedStringTable table(QStringLiteral("en"), {{QStringLiteral("percent"), QStringLiteral("100%% sure")}});
    EXPECT_EQ(L10n::text(table, QStringLiteral("percent")), QStringLiteral("100% sure"));
    EXPECT_EQ(L10n::text(table, QStringLiteral("status_menu.quit")), QStringLiteral("status_menu.quit"));
}

TEST(HelperLoggingTest, BannerOpensTheNewestFileAndSevenFilesRemain)
{
    const QString folder = scratchDir(QStringLiteral("authenticator-logs"));
    // Eight old days of logs.
    for (int day = 1; day <= 8; ++day) {
        // The day is padded to two digits, so day 3 becomes FerrowAuthenticator_2023-01-03.log and
        // the names sort by date.
        QFile old(folder + QStringLiteral("/FerrowAuthenticator_2023-01-%1.log").arg(day, 2, 10, QLatin1Char('0')));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    }
    BundleInfo bundle;
    bundle.shortVersion = QStringLiteral("1.2.3");
    bundle.version = QStringLiteral("45");
    // The old files must be there before this call, since starting up is what opens the new file
    // and clears away the surplus.
    const Logger::Started started = Logger::startUp(folder, bundle);
    ASSERT_TRUE(started.fileLogger);
    // Messages may still be queued for writing; without the flush the file could be read before
    // the banner is in it.
    log::flushAll();
    const QString path = started.fileLogger->currentLogFilePath();
    // The loggers were added for the whole process. They are taken out before the checks, so that
    // a failed assertion cannot leave them attached for later tests.
    log::removeLogger(started.consoleLogger);
    log::removeLogger(started.fileLogger);
    log::setAsynchronousLogging(false);

    const QStringList lines = readLines(path);
    // Stops the test on a short file, since the checks below index up to lines[4].
    ASSERT_GE(lines.size(), 5);
    const QString rule(61, QLatin1Char('*'));
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("]  "))); // an empty message
    EXPECT_TRUE(lines[1].endsWith(rule + QLatin1Char(' ')));
    EXPECT_TRUE(lines[2].contains(QStringLiteral("] macOS: ")));
    EXPECT_TRUE(lines[3].endsWith(QStringLiteral("] FERROW Authenticator: 1.2.3 (45) ")));
    EXPECT_TRUE(lines[4].endsWith(rule + QLatin1Char(' ')));
    EXPECT_FALSE(readLines(path).join(QLatin1Char('\n')).contains(QStringLiteral("DEBUG Build Version")));
    // Eight old files and the new one would make nine, so at least two of the old ones must have
    // been removed.
    EXPECT_LE(QDir(folder).entryList({QStringLiteral("*.log")}, QDir::Files).size(), 7);
}

} // namespace
