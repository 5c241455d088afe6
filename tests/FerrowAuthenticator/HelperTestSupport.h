#pragma once

#include "AppDelegate.h"
#include "AuthenticateWindowController.h"

#include "DevServiceFixture.h"
#include "TestSupport.h"

#include "sign-in/AuthenticateWindowHost.h"

#include "testing/ManualClock.h"
#include "testing/MemoryKeychainBackend.h"
#include "testing/MemoryUrlSchemeHandlers.h"
#include "testing/RecordingUrlOpener.h"
#include "testing/RecordingUserNotifications.h"

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <vector>

namespace ferrow::test {

struct ScopedMemoryKeychain;
struct ScopedSystemInfoSources;

struct RecordedSheet
{
    SheetAlert alert;
    SheetAlert::Handler handler;
};

// The window as a test sees it: records the screens and sheets it is asked to show; closing it
// tells the controller, as the real window does.
class RecordingWindowHost : public AuthenticateWindowHost
{
public:
    RecordingWindowHost(SignInWindowController &controller, std::vector<RecordedSheet> &sheets);

    void showScene(AuthenticateScene *) override { ++scenesShown; }
    void setTitle(const QString &text) override { title = text; }
    void makeKeyAndOrderFront() override;
    void orderFrontRegardless() override { ++orderedFrontRegardless; }
    void close() override;
    bool isVisible() const override { return visible; }
    void beginSheet(const SheetAlert &alert, SheetAlert::Handler handler) override;

    QString title;
    bool visible = false;
    int scenesShown = 0;
    int madeKey = 0;
    int orderedFrontRegardless = 0;

private:
    SignInWindowController &m_controller;
    std::vector<RecordedSheet> &m_sheets;
};

// The helper against a fresh local service: an in-memory keychain, a machine of the test's own,
// a host table naming the service (aliases "localhost" and "devhost"), a manual clock (the
// shared one) for the approval polling and the device secret store's retries, recorded URL
// openings and notifications, and the application delegate with a recording window
// (customizeOptions() may give it the program's own).
class HelperTest : public ferrow::dev::DevServiceFixture
{
protected:
    HelperTest();
    ~HelperTest() override;
    void SetUp() override;
    void TearDown() override;

    // "localhost:PORT", the table's name of the service.
    QString serviceHost();
    // A helper link naming `host` (its port, like every link's, is not part of the host).
    static QUrl helperURL(const QString &host = QStringLiteral("localhost"));
    // The device uuid of this machine in the test.
    QString deviceUuid() const;

    authenticator::AppDelegate &delegate() { return *m_delegate; }
    // Finishes launching and hands the delegate a link of the service.
    void launchWithURL();

    authenticator::AuthenticateWindowController *controller() const { return m_delegate->authWindowController(); }
    RecordingWindowHost *window() const;
    template <typename T>
    T *sceneAs() const
    {
        T *scene = controller() ? controller()->currentSceneAs<T>() : nullptr;
        EXPECT_NE(scene, nullptr);
        return scene;
    }
    [[nodiscard]] bool waitForScene(authenticator::AuthenticateWindowController::Scene scene);
    // Waits until the service has answered `count` requests of that kind.
    [[nodiscard]] bool waitForRequests(const QString &method, const QString &path, int count);

    // Signs in through the login screen (with the demo account unless given) and waits for the
    // screen that follows.
    void signIn(const QString &teamAccount = {});
    // Turns the demo enterprise's device restriction on; new devices wait for approval.
    void restrictDevices(bool approvalRequired = true);
    // Signed in through the link with restriction on, this computer known to the service (not
    // yet permitted) and its device secret stored; the registration screen is shown.
    void signInWithARegisteredDevice();

    std::vector<RecordedSheet> &sheets() { return m_sheets; }
    // Answers the last sheet with its first button.
    void answerLastSheet();

    // Changes the delegate's options before it is made.
    virtual void customizeOptions(authenticator::AppDelegate::Options &) {}

    std::shared_ptr<ManualClock> m_clock;
    std::shared_ptr<RecordingUrlOpener> m_urlOpener;
    std::shared_ptr<RecordingUserNotifications> m_notifications;
    std::shared_ptr<MemoryUrlSchemeHandlers> m_schemeHandlers;
    // The desktop's default applications (the shared ones): a browser for web links.
    std::shared_ptr<MemoryUrlSchemeHandlers> m_desktopHandlers;
    std::shared_ptr<MemoryKeychainBackend> m_keychain;
    QString m_scratch;

private:
    std::unique_ptr<ScopedMemoryKeychain> m_memoryKeychain;
    std::unique_ptr<ScopedSystemInfoSources> m_identity;
    std::unique_ptr<authenticator::AppDelegate> m_delegate;
    std::vector<RecordedSheet> m_sheets;
    std::shared_ptr<UrlOpener> m_previousOpener;
};

// The service's refusal body of an error code.
inline QJsonObject refusal(const char *code)
{
    return QJsonObject{{QStringLiteral("error"), QString::fromLatin1(code)},
                       {QStringLiteral("error_description"), QStringLiteral("Refused (%1).").arg(QString::fromLatin1(code))}};
}

} // namespace ferrow::test
