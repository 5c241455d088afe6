/*
 * Sets up the world the sign-in window tests run in: a local service, scratch user defaults, an
 * in-memory keychain, a fixed machine identity and an encrypted host table. SetUp builds these in
 * order of dependence and TearDown takes them down, also emptying the REST client and the device
 * secret store, which the whole process shares. openController ties a controller to the fixture's
 * table, delegate and alert list; a test then drives the login form and waits for scenes. In
 * headless runs an alert stays in the list until answerLastAlert calls its handler.
 */
#include "SignInWindowTestSupport.h"

#include "../authenticate/SignInTestSupport.h"

#include "TestSupport.h"

#include "quorvane/DeviceSecretRepogitory.h"
#include "quorvane/SystemInfo.h"
#include "model/DataCrypto.h"

#include "DeviceEndpoints.h"
#include "KVTRestClient.h"

#include "core/Keychain.h"
#include "core/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWidget>

namespace ferrow::test {

void AlertRecordingWindow::close()
{
    // There is no real window whose closing could notify the controller, so the notice is sent
    // directly.
    m_controller.windowWillClose();
}

void AlertRecordingWindow::beginSheet(const SheetAlert &sheet, SheetAlert::Handler handler)
{
    // The sheet is kept as an Alert with its handler unrun, so the scene stays waiting until the
    // test answers.
    Alert alert;
    alert.messageText = sheet.messageText;
    alert.alertStyle = sheet.critical ? AlertStyle::Critical : AlertStyle::Warning;
    alert.buttonTitles = sheet.buttonTitles;
    m_alerts.push_back({alert, std::move(handler)});
}

FakeAppDelegate::FakeAppDelegate(HostTable &table)
    : m_table(table)
{
}

void FakeAppDelegate::authenticateWindowControllerDidAuthorize(AuthenticateWindowController *controller)
{
    ++authorized;
    controller->dismiss();
}

void FakeAppDelegate::authenticateWindowControllerWillClose(AuthenticateWindowController *controller)
{
    ++closed;
    // The controller is the caller and still on the stack, so it is deleted later by the event
    // loop, not here.
    controller->deleteLater();
}

void FakeAppDelegate::logout()
{
    ++logouts;
    kvt::KVTRestClient::sharedClient().logout();
}

void FakeAppDelegate::refreshAppEnvironment(const QString &hostname)
{
    // The request is recorded even when the table lacks the host; in that case the earlier host
    // and client configuration stay in force.
    environments.append(hostname);
    const auto environment = m_table.prepareAppEnvironment(hostname);
    if (!environment)
        return;
    m_environmentHost = hostname;
    environment->apiSettings().configureRestClient();
}

std::optional<AppEnvironment> FakeAppDelegate::appEnvironment() const
{
    if (!m_environmentHost)
        return std::nullopt;
    // Only the host name is kept; the environment is built from the table again on each call.
    return m_table.prepareAppEnvironment(*m_environmentHost);
}

SignInWindowTest::SignInWindowTest() = default;
SignInWindowTest::~SignInWindowTest() = default;

void SignInWindowTest::SetUp()
{
    DevServiceFixture::SetUp();
    // Test processes run side by side: every folder of theirs is named after the test.
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString testName = QString::fromLatin1(info->test_suite_name()) + QLatin1Char('.') + QString::fromLatin1(info->name());
    m_scratch = scratchDir(QStringLiteral("signin-window-") + testName);

    UserDefaults::setStandard(std::make_shared<UserDefaults>(m_scratch + QStringLiteral("/defaults.plist")));
    m_memoryKeychain = std::make_unique<ScopedMemoryKeychain>();
    m_keychain = m_memoryKeychain->backend;

    SystemInfoSources sources = scratchSources(QStringLiteral("signin-window-machine-") + testName, "3f2a9c1e5b7d4f6a8c0e2b4d6f8a0c1e\n",
                                               "Workstation 7\n", "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n");
    sources.hostName = [] { return QStringLiteral("build-host"); };
    sources.userFullName = [] { return QStringLiteral("Demo Person"); };
    m_identity = std::make_unique<ScopedSystemInfoSources>(std::move(sources));

    // The entry's key and its host value are the same text, so typing "devhost" resolves to
    // serviceHost(), which prepareAppEnvironment then finds as a key.
    const QJsonObject entry{
        {QStringLiteral("scheme"), QStringLiteral("http")},
        {QStringLiteral("host"), serviceHost()},
        {QStringLiteral("client_id"), devService().clientId()},
        {QStringLiteral("client_secret"), devService().clientSecret()},
        {QStringLiteral("stone_host_port"), QStringLiteral("localhost:18548")},
        {QStringLiteral("stone_sport"), QStringLiteral("10548")},
    };
    const QJsonObject table{
        {serviceHost(), entry},
        {HostTable::AliasKey, QJsonObject{{QStringLiteral("devhost"), serviceHost()}}},
    };
    const QString tablePath = m_scratch + QStringLiteral("/hosts.dat");
    writeFile(m_scratch, QStringLiteral("hosts.dat"), *DataCrypto::dataWithAES256Encrypt(QString::fromUtf8(QJsonDocument(table).toJson())));
    m_table = std::make_unique<HostTable>(tablePath);
    // The delegate keeps a reference to the table, so the table is made before it and destroyed
    // after it.
    m_delegate = std::make_unique<FakeAppDelegate>(*m_table);
    // The launch configures the client for the default host before any window opens.
    m_delegate->refreshAppEnvironment(serviceHost());
    // Drops the launch's own switch, so that environments holds only what the test causes.
    m_delegate->environments.clear();
}

void SignInWindowTest::TearDown()
{
    // Null if the controller has already deleted itself, and deleting null does nothing. It must
    // go before the delegate and the table, which it reaches through a raw pointer and the
    // resolveHost lambda.
    delete m_controller.data();
    auto &client = kvt::KVTRestClient::sharedClient();
    client.cancelAllTasks();
    client.logout();
    client.removeDeviceSecret();
    auto &store = DeviceSecretRepogitory::shared();
    while (!store.array().empty()) {
        // The copy keeps the record alive for the comparison below: if the same record is still in
        // front after its removal, the loop stops instead of running forever.
        const auto record = store.array().front();
        store.remove(record->login(), std::nullopt, record->host());
        if (!store.array().empty() && store.array().front() == record)
            break;
    }
    m_identity.reset();
    m_memoryKeychain.reset();
    m_delegate.reset();
    m_table.reset();
    UserDefaults::setStandard(nullptr);
    DevServiceFixture::TearDown();
}

QString SignInWindowTest::serviceHost() const
{
    return const_cast<SignInWindowTest *>(this)->devService().host();
}

QString SignInWindowTest::deviceUuid() const
{
    return SystemInfo::ioServiceSerialNumber().value_or(QString());
}

AuthenticateWindowController *SignInWindowTest::openController(bool withWindow, std::chrono::milliseconds pollInterval)
{
    AuthenticateWindowController::Options options = AuthenticateWindowController::standardOptions();
    options.login.resolveHost = [this](const QString &typed) { return m_table->resolvedHostname(typed); };
    options.login.fixHostDomainName = false;
    options.login.privateEnvironment = true;
    options.approvalPollInterval = pollInterval;
    options.withWindow = withWindow;
    // Headless scenes record their alerts.
    if (!withWindow) {
        // The alerts go to the fixture's list by reference, so they outlive the window that
        // recorded them.
        options.makeWindow = [this](SignInWindowController &controller) {
            return std::make_unique<AlertRecordingWindow>(controller, m_alerts);
        };
    }

    AuthenticateWindowController *controller = AuthenticateWindowController::instantiate(serviceHost(),
                                                                                         m_delegate.get(), options);
    m_controller = controller;
    if (withWindow)
        controller->showWindow();
    return controller;
}

bool SignInWindowTest::waitForScene(AuthenticateWindowController::Scene scene)
{
    // The controller may be deleted during the wait; the QPointer then reads null and the
    // condition is simply false.
    return waitUntil([&] { return m_controller && m_controller->scene() == scene; });
}

void SignInWindowTest::answerLastAlert(int response)
{
    ASSERT_FALSE(m_alerts.empty());
    // Copied first, because the handler may raise another alert and so reallocate the list it is
    // stored in. The answered alert stays recorded.
    auto handler = m_alerts.back().handler;
    if (handler)
        handler(response);
}

void SignInWindowTest::signInThroughLoginForm(const QString &typedHost)
{
    auto *login = sceneAs<LoginViewController>();
    // A failed assertion leaves only this helper; the calling test goes on.
    ASSERT_NE(login, nullptr);
    if (!typedHost.isEmpty())
        login->setHostText(typedHost);
    login->setUsernameText(devService().demoLogin());
    login->setPasswordText(devService().demoPassword());
    login->authenticateAction();
}

void SignInWindowTest::restrictDevices()
{
    devService().setDeviceRestriction(true);
    ferrow::dev::DeviceEndpoints::setApprovalRequired(devService().state(), true);
}

} // namespace ferrow::test
