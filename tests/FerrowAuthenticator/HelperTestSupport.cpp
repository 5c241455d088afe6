/*
 * Builds and takes down the surroundings of a helper test and drives the helper's sign-in from
 * outside. SetUp() swaps the process-wide services (host table, clock, URL opener, notifications,
 * scheme handlers) for the test's own and makes the application delegate last, so the delegate
 * starts with them in place; TearDown() drops the delegate first and then puts the shared state
 * back. The sign-in steps act on whatever controller the delegate holds at that moment and wait
 * for its scene to change. Sheets asked of a recording window collect in a vector owned by the
 * fixture, from which the test answers them.
 */
#include "HelperTestSupport.h"

#include "../authenticate/SignInTestSupport.h"

#include "AppConfigFile.h"
#include "BundleInfo.h"
#include "TestSupport.h"

#include "quorvane/DeviceSecretRepogitory.h"
#include "quorvane/SystemInfo.h"
#include "model/DataCrypto.h"
#include "sign-in/LoginViewController.h"

#include "DeviceEndpoints.h"
#include "KVTRestClient.h"

#include "core/Clock.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWidget>

namespace ferrow::test {

using namespace ferrow::authenticator;

RecordingWindowHost::RecordingWindowHost(SignInWindowController &controller, std::vector<RecordedSheet> &sheets)
    : m_controller(controller)
    , m_sheets(sheets)
{
}

void RecordingWindowHost::makeKeyAndOrderFront()
{
    visible = true;
    ++madeKey;
}

void RecordingWindowHost::close()
{
    // Cleared before the controller is told, so isVisible() already answers false while the
    // controller handles the close.
    visible = false;
    m_controller.windowWillClose();
}

void RecordingWindowHost::beginSheet(const SheetAlert &alert, SheetAlert::Handler handler)
{
    // The handler is stored, not run: the sheet stays unanswered until the test calls it. The
    // vector belongs to the fixture, so sheets outlive the window that showed them.
    m_sheets.push_back({alert, std::move(handler)});
}

HelperTest::HelperTest() = default;
HelperTest::~HelperTest() = default;

void HelperTest::SetUp()
{
    // The base goes first because the host table below asks devService() for its host and client
    // credentials.
    DevServiceFixture::SetUp();
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString testName = QString::fromLatin1(info->test_suite_name()) + QLatin1Char('.') + QString::fromLatin1(info->name());
    m_scratch = scratchDir(QStringLiteral("authenticator-") + testName);

    m_memoryKeychain = std::make_unique<ScopedMemoryKeychain>();
    m_keychain = m_memoryKeychain->backend;
    SystemInfoSources sources = scratchSources(QStringLiteral("authenticator-machine-") + testName,
                                               "7c1e9a2b4d6f8a0c2e4b6d8f0a1c3e5b\n", "Workstation 7\n",
                                               "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n");
    m_identity = std::make_unique<ScopedSystemInfoSources>(std::move(sources));

    const QJsonObject entry{
        {QStringLiteral("scheme"), QStringLiteral("http")},
        {QStringLiteral("host"), serviceHost()},
        {QStringLiteral("client_id"), devService().clientId()},
        {QStringLiteral("client_secret"), devService().clientSecret()},
    };
    // A link carries no port, so it resolves in two steps: "localhost" is looked up under "alias",
    // which gives the "localhost:PORT" key, and that key leads to the entry.
    const QJsonObject table{
        {serviceHost(), entry},
        {QStringLiteral("alias"),
         QJsonObject{{QStringLiteral("localhost"), serviceHost()}, {QStringLiteral("devhost"), serviceHost()}}},
    };
    const QString tablePath = writeFile(m_scratch, QStringLiteral("hosts.dat"),
                                        *DataCrypto::dataWithAES256Encrypt(QString::fromUtf8(QJsonDocument(table).toJson())));
    AppConfigFile::setHostTable(std::make_shared<HostTable>(tablePath));

    m_clock = std::make_shared<ManualClock>();
    // Also the store's: its retries of a refused device secret run on it.
    Clock::setShared(m_clock);
    m_urlOpener = std::make_shared<RecordingUrlOpener>();
    m_previousOpener = UrlOpener::shared();
    UrlOpener::setShared(m_urlOpener);
    // The program's notification sender is made once per process: every test shares one
    // recording center.
    static const auto notifications = std::make_shared<RecordingUserNotifications>();
    UserNotifications::setShared(notifications);
    m_notifications = notifications;
    // Empties what an earlier test in this process left in the shared center.
    m_notifications->clear();
    m_schemeHandlers = std::make_shared<MemoryUrlSchemeHandlers>();
    m_desktopHandlers = std::make_shared<MemoryUrlSchemeHandlers>();
    for (const QString &scheme : {QStringLiteral("http"), QStringLiteral("https")})
        m_desktopHandlers->handlers.insert(scheme, QStringLiteral("firefox-esr.desktop"));
    UrlSchemeHandlers::setShared(m_desktopHandlers);

    AppDelegate::Options options;
    // The same clock as the shared one, so a single advance() moves the window's timers and the
    // store's retries together.
    options.window.clock = m_clock;
    options.window.makeWindow = [this](SignInWindowController &controller) {
        return std::make_unique<RecordingWindowHost>(controller, m_sheets);
    };
    options.schemeService = std::make_shared<URLSchemeService>(BundleInfo::main(), m_schemeHandlers);
    // Runs after the defaults are filled in, so an override replaces them, and before the options
    // are moved into the delegate, after which a change would have no effect.
    customizeOptions(options);
    m_delegate = std::make_unique<AppDelegate>(std::move(options));
}

void HelperTest::TearDown()
{
    // Must come first: recording windows hold a reference to m_sheets, which is declared after
    // m_delegate and would be destroyed before it if this were left to the destructor.
    m_delegate.reset();
    auto &client = kvt::KVTRestClient::sharedClient();
    // The client and the secret store are shared by the whole process, so they are emptied here,
    // while the test's keychain and machine identity are still installed.
    client.cancelAllTasks();
    client.logout();
    client.removeDeviceSecret();
    client.setNeedsToPersistentCredential(true);
    DeviceSecretRepogitory::shared().removeAll();
    AppConfigFile::setHostTable(nullptr);
    UrlOpener::setShared(m_previousOpener);
    UrlSchemeHandlers::setShared(nullptr);
    Clock::setShared(nullptr);
    m_identity.reset();
    m_memoryKeychain.reset();
    DevServiceFixture::TearDown();
}

QString HelperTest::serviceHost()
{
    return devService().host();
}

QUrl HelperTest::helperURL(const QString &host)
{
    return QUrl(QStringLiteral("ferrow-authenticator://%1/").arg(host));
}

QString HelperTest::deviceUuid() const
{
    return SystemInfo::ioServiceSerialNumber().value_or(QString());
}

void HelperTest::launchWithURL()
{
    m_delegate->applicationDidFinishLaunching();
    m_delegate->applicationOpenURLs({helperURL()});
}

RecordingWindowHost *HelperTest::window() const
{
    // Null without a controller, and also when customizeOptions() supplied another kind of window.
    return controller() ? dynamic_cast<RecordingWindowHost *>(controller()->window()) : nullptr;
}

bool HelperTest::waitForScene(AuthenticateWindowController::Scene scene)
{
    return waitUntil([&] { return controller() && controller()->scene() == scene; });
}

bool HelperTest::waitForRequests(const QString &method, const QString &path, int count)
{
    return waitUntil([&] {
        // A logged request with status 0 has no answer yet and is not counted: three logged, one
        // of them at 0, makes two.
        int answered = 0;
        for (const auto &request : devService().log().findAll(method, path))
            answered += request.status != 0 ? 1 : 0;
        return answered >= count;
    });
}

void HelperTest::signIn(const QString &teamAccount)
{
    auto *login = sceneAs<LoginViewController>();
    ASSERT_NE(login, nullptr);
    login->setUsernameText(devService().demoLogin());
    login->setPasswordText(devService().demoPassword());
    if (!teamAccount.isEmpty()) {
        login->teamAction();
        login->setTeamAccountText(teamAccount);
    }
    login->authenticateAction();
    // Any scene but the login ends the wait, so the caller checks which one came.
    ASSERT_TRUE(waitUntil([&] { return controller() && controller()->scene() != AuthenticateWindowController::Scene::login; }));
}

void HelperTest::restrictDevices(bool approvalRequired)
{
    ASSERT_TRUE(ferrow::dev::DeviceEndpoints::setDeviceRestriction(devService().state(), true));
    ferrow::dev::DeviceEndpoints::setApprovalRequired(devService().state(), approvalRequired);
}

void HelperTest::signInWithARegisteredDevice()
{
    restrictDevices();
    launchWithURL();
    ASSERT_TRUE(waitForScene(authenticator::AuthenticateWindowController::Scene::login));
    signIn();
    ASSERT_TRUE(waitForScene(authenticator::AuthenticateWindowController::Scene::deviceRegister));
    // Added only now, since reaching the registration screen above relies on the service not
    // knowing the device. The digest is the same here and in the stored secret, so the two sides
    // match.
    devService().addDevice(deviceUuid(), QStringLiteral("digest-1"), false);
    DeviceSecretRepogitory::shared().update(std::make_shared<const DeviceSecret>(
        QStringLiteral("digest-1"), std::nullopt, serviceHost(), devService().demoLogin()));
}

void HelperTest::answerLastSheet()
{
    ASSERT_FALSE(m_sheets.empty());
    // The handler is copied out first: running it may push another sheet, and the growing vector
    // would move the element being called.
    if (auto handler = m_sheets.back().handler)
        handler(1000);
}

} // namespace ferrow::test
