/*
 * Joins the sign-in controller to a Qt window by way of a host object. The controller's calls go
 * to the host, which passes them on to the window; the window picks a view by the scene's class
 * and reports its closing back to the controller. Host to window and window to controller are
 * guarded pointers that read null once their target is gone, so either side may go first.
 */
#include "AuthenticateWindow.h"

#include "sign-in/DeviceAuthStateCheckerViewController.h"
#include "sign-in/DeviceRegisterViewController.h"
#include "sign-in/LoginViewController.h"
#include "sign-in/SignInWindowController.h"
#include "sign-in/TwoStepVerificationViewController.h"
#include "sign-in/ui/DeviceAuthStateCheckerView.h"
#include "sign-in/ui/DeviceRegisterView.h"
#include "sign-in/ui/LoginView.h"
#include "sign-in/ui/TwoStepVerificationView.h"

#include "support/ui/WindowPlacement.h"

#include "ui/Alert.h"

namespace ferrow {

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
            // The link is cut before the window is hidden, so that nothing the window does from
            // here on calls windowWillClose() on a controller that may be in the middle of its own
            // destruction.
            m_window->forgetController();
            m_window->hide();
            m_window->deleteLater();
        }
    }

    AuthenticateWindow *window() const { return m_window; }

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
        bringWindowToFront(m_window);
    }

    void orderFrontRegardless() override
    {
        // Raises a window that is already on show and leaves a hidden one hidden, unlike
        // makeKeyAndOrderFront().
        if (m_window && m_window->isVisible())
            bringWindowToFront(m_window);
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

AuthenticateWindow::AuthenticateWindow(SignInWindowController *controller, Options options)
    : m_controller(controller)
    , m_options(std::move(options))
{
}

AuthenticateWindow::~AuthenticateWindow() = default;

std::unique_ptr<AuthenticateWindowHost> AuthenticateWindow::makeHost(SignInWindowController &controller,
                                                                     Options options)
{
    // The window has no parent; its life hangs on the host, whose destructor schedules the
    // deletion. Dropping the returned pointer therefore takes the window down too.
    return std::make_unique<WindowHost>(new AuthenticateWindow(&controller, std::move(options)));
}

AuthenticateWindow *AuthenticateWindow::of(AuthenticateWindowHost *host)
{
    // The cast gives null for a null host and for a host of another class. Even the right host may
    // return null, once its window has been destroyed.
    auto *windowHost = dynamic_cast<WindowHost *>(host);
    return windowHost ? windowHost->window() : nullptr;
}

// After this, makeView() returns no view and windowClosing() reports to no one.
void AuthenticateWindow::forgetController()
{
    m_controller = nullptr;
}

// The scene's class decides the view, and the first cast that succeeds wins. A scene that matches
// none of the four, a null one included, goes to makeOwnView when that is set.
SceneView *AuthenticateWindow::makeView(AuthenticateScene *scene, QWidget *parent) const
{
    if (!m_controller)
        return nullptr;
    const SignInTexts &texts = m_controller->texts();
    // Gives null when the program supplies no factory, and the views have to cope with that;
    // LoginView then makes a plain field. The lambda holds this window's pointer, so a view must
    // not keep it beyond the window's life.
    const auto field = [this](bool secure) { return m_options.makeTextField ? m_options.makeTextField(secure) : nullptr; };
    if (auto *login = qobject_cast<LoginViewController *>(scene))
        return new LoginView(login, texts, field, parent);
    if (auto *twoStep = qobject_cast<TwoStepVerificationViewController *>(scene))
        return new TwoStepVerificationView(twoStep, texts, field(false), parent);
    if (auto *registration = qobject_cast<DeviceRegisterViewController *>(scene))
        return new DeviceRegisterView(registration, texts, parent);
    if (auto *approval = qobject_cast<DeviceAuthStateCheckerViewController *>(scene))
        return new DeviceAuthStateCheckerView(approval, texts, parent);
    return m_options.makeOwnView ? m_options.makeOwnView(scene, parent) : nullptr;
}

void AuthenticateWindow::showScene(AuthenticateScene *scene)
{
    // The view may be null here, when the controller is gone or no view fits the scene.
    setSceneView(makeView(scene, this));
}

void AuthenticateWindow::windowClosing()
{
    if (m_controller)
        m_controller->windowWillClose();
}

} // namespace ferrow
