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

#include <QCloseEvent>
#include <QVBoxLayout>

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
    : QDialog(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    , m_controller(controller)
    , m_layout(new QVBoxLayout(this))
{
    setModal(false);
    m_layout->setContentsMargins(0, 0, 0, 0);
    // The window takes the size of each screen and is not resized by hand.
    m_layout->setSizeConstraint(QLayout::SetFixedSize);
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
    if (m_view) {
        m_layout->removeWidget(m_view);
        m_view->hide();
        m_view->deleteLater();
    }
    m_view = makeView(scene, this);
    if (!m_view)
        return;
    m_layout->addWidget(m_view);
    m_view->show();
    if (isVisible())
        focusInitialField();
}

void AuthenticateWindow::focusInitialField()
{
    if (!m_view)
        return;
    if (QWidget *field = m_view->initialFocusWidget())
        field->setFocus(Qt::OtherFocusReason);
}

void AuthenticateWindow::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    focusInitialField();
}

void AuthenticateWindow::closeEvent(QCloseEvent *event)
{
    // Not the dialog's own handling, which would turn the close button into Escape: every screen
    // closes with the window, also those that cannot be cancelled.
    event->accept();
    if (m_controller)
        m_controller->windowWillClose();
}

void AuthenticateWindow::reject()
{
    // Escape cancels the screen where it can be cancelled; the others stay.
    if (m_view)
        m_view->cancelRequested();
}

} // namespace ferrow::authenticator
