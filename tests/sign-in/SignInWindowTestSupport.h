#pragma once

#include "TestSupport.h"

#include "support/HostTable.h"
#include "authenticate/AuthenticateWindowController.h"
#include "authenticate/AuthenticateWindowControllerDelegate.h"

#include "DevServiceFixture.h"

#include "testing/MemoryKeychainBackend.h"
#include "ui/Alert.h"

#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <ostream>
#include <vector>


namespace ferrow::test {

struct ScopedMemoryKeychain;
struct ScopedSystemInfoSources;

// The application delegate as the sign-in window sees it, recording what it is asked to do.
// Its environment switch configures the SDK client from the test's host table, as the program's
// delegate does.
class FakeAppDelegate : public AuthenticateWindowControllerDelegate
{
public:
    explicit FakeAppDelegate(HostTable &table);

    void authenticateWindowControllerDidAuthorize(AuthenticateWindowController *controller) override;
    void authenticateWindowControllerWillClose(AuthenticateWindowController *controller) override;
    void logout() override;
    void refreshAppEnvironment(const QString &hostname) override;
    std::optional<AppEnvironment> appEnvironment() const override;
    std::optional<AuthenticateContext> authenticateContext() const override { return m_context; }
    void setAuthenticateContext(const std::optional<AuthenticateContext> &context) override { m_context = context; }
    void removeMigrationFile() override { ++migrationRemovals; }

    int authorized = 0;
    int closed = 0;
    int logouts = 0;
    int migrationRemovals = 0;
    QStringList environments;
    std::optional<AuthenticateContext> m_context;

private:
    HostTable &m_table;
    std::optional<QString> m_environmentHost;
};

struct RecordedAlert
{
    Alert alert;
    Alert::CompletionHandler handler;
};

// A headless sign-in window: shows nothing and records the alerts it is asked to show.
class AlertRecordingWindow : public AuthenticateWindowHost
{
public:
    AlertRecordingWindow(SignInWindowController &controller, std::vector<RecordedAlert> &alerts)
        : m_controller(controller)
        , m_alerts(alerts)
    {
    }

    void showScene(AuthenticateScene *) override {}
    void setTitle(const QString &) override {}
    void makeKeyAndOrderFront() override {}
    void orderFrontRegardless() override {}
    void close() override;
    bool isVisible() const override { return false; }
    void beginSheet(const SheetAlert &alert, SheetAlert::Handler handler) override;

private:
    SignInWindowController &m_controller;
    std::vector<RecordedAlert> &m_alerts;
};

// A fresh local service, an in-memory keychain, a machine id of the test's own, a host table
// naming the service (with the alias "devhost"), the SDK client configured for it and a fake
// application delegate.
class SignInWindowTest : public ferrow::dev::DevServiceFixture
{
protected:
    SignInWindowTest();
    ~SignInWindowTest() override;
    void SetUp() override;
    void TearDown() override;

    // "localhost:PORT", the table's name of the service.
    QString serviceHost() const;
    // The device uuid this machine has in the test.
    QString deviceUuid() const;

    // A controller for the service's host; headless unless `withWindow`. Scenes it shows record
    // their alerts in alerts() (headless) or show them on the window.
    AuthenticateWindowController *openController(bool withWindow = false,
                                                 std::chrono::milliseconds pollInterval = std::chrono::seconds(10));
    AuthenticateWindowController *controller() const { return m_controller; }

    // The current scene as the given type (fails the test when it is another one).
    template <typename T>
    T *sceneAs() const
    {
        T *scene = m_controller ? m_controller->currentSceneAs<T>() : nullptr;
        EXPECT_NE(scene, nullptr);
        return scene;
    }
    [[nodiscard]] bool waitForScene(AuthenticateWindowController::Scene scene);

    std::vector<RecordedAlert> &alerts() { return m_alerts; }
    // Answers the last recorded alert with its first button.
    void answerLastAlert(int response = AlertFirstButtonReturn);

    // Signs in through the login form with the demo account (headless controller).
    void signInThroughLoginForm(const QString &typedHost = {});

    // Turns the demo enterprise's device restriction on, with administrator approval required.
    void restrictDevices();

    std::unique_ptr<HostTable> m_table;
    std::unique_ptr<FakeAppDelegate> m_delegate;
    std::shared_ptr<MemoryKeychainBackend> m_keychain;

private:
    std::unique_ptr<ScopedMemoryKeychain> m_memoryKeychain;
    std::unique_ptr<ScopedSystemInfoSources> m_identity;
    QPointer<AuthenticateWindowController> m_controller;
    std::vector<RecordedAlert> m_alerts;
    QString m_scratch;
};

} // namespace ferrow::test
