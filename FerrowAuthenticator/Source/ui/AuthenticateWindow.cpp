#include "AuthenticateWindow.h"

#include "AuthURLView.h"
#include "AuthURLViewController.h"
#include "AuthenticateWindowController.h"
#include "DeviceAuthStateCheckerView.h"
#include "DeviceAuthStateCheckerViewController.h"
#include "DeviceRegisterView.h"
#include "DeviceRegisterViewController.h"
#include "LoginView.h"
#include "LoginViewController.h"
#include "TwoStepVerificationView.h"
#include "TwoStepVerificationViewController.h"

#include "ui/Alert.h"


namespace ferrow::authenticator {

namespace {

// The window as the controller sees it. The window itself goes later, never from inside one of
// its own event handlers.
class WindowHost : public AuthenticateWindowHost
{
public:
    explicit WindowHost(AuthenticateWindow *window)
        : m_window(window)
    {
    }

    ~WindowHost() override
    {
        if (m_window) {
            m_window->forgetController();
            m_window->hide();
            m_window->deleteLater();
        }
    }

    void showScene(AuthenticateScene *scene) override
    {
        if (m_window)
            m_window->showScene(scene);
    }

    void setTitle(const QString &title) override
    {
        if (m_window)
            m_window->setWindowTitle(title);
    }

    void makeKeyAndOrderFront() override
    {
        if (!m_window)
            return;
        m_window->show();
        m_window->raise();
        m_window->activateWindow();
    }

    void orderFrontRegardless() override
    {
        if (!m_window)
            return;
        m_window->raise();
        m_window->activateWindow();
    }

    void close() override
    {
        if (m_window)
            m_window->close();
    }

    bool isVisible() const override { return m_window && m_window->isVisible(); }

    void beginSheet(const SheetAlert &sheet, SheetAlert::Handler handler) override
    {
        Alert alert;
        alert.messageText = sheet.messageText;
        alert.alertStyle = sheet.critical ? AlertStyle::Critical : AlertStyle::Warning;
        alert.buttonTitles = sheet.buttonTitles;
        alert.presentAlertSheetWithWindow(m_window, std::move(handler));
    }

private:
    QPointer<AuthenticateWindow> m_window;
};

} // namespace

AuthenticateWindow::AuthenticateWindow(AuthenticateWindowController *controller)
    : m_controller(controller)
{
}

AuthenticateWindow::~AuthenticateWindow() = default;

std::unique_ptr<AuthenticateWindowHost> AuthenticateWindow::makeHost(AuthenticateWindowController &controller)
{
    return std::make_unique<WindowHost>(new AuthenticateWindow(&controller));
}

void AuthenticateWindow::forgetController()
{
    m_controller = nullptr;
}

SceneView *AuthenticateWindow::makeView(AuthenticateScene *scene, QWidget *parent)
{
    if (auto *login = qobject_cast<LoginViewController *>(scene))
        return new LoginView(login, parent);
    if (auto *twoStep = qobject_cast<TwoStepVerificationViewController *>(scene))
        return new TwoStepVerificationView(twoStep, parent);
    if (auto *authURL = qobject_cast<AuthURLViewController *>(scene))
        return new AuthURLView(authURL, parent);
    if (auto *registration = qobject_cast<DeviceRegisterViewController *>(scene))
        return new DeviceRegisterView(registration, parent);
    if (auto *approval = qobject_cast<DeviceAuthStateCheckerViewController *>(scene))
        return new DeviceAuthStateCheckerView(approval, parent);
    return nullptr;
}

void AuthenticateWindow::showScene(AuthenticateScene *scene)
{
    setSceneView(makeView(scene, this));
}

void AuthenticateWindow::windowClosing()
{
    if (m_controller)
        m_controller->windowWillClose();
}

} // namespace ferrow::authenticator
