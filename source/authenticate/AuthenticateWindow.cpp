#include "AuthenticateWindow.h"

#include "authenticate/AuthInitialViewController.h"
#include "authenticate/DeviceAuthStateCheckerViewController.h"
#include "authenticate/DeviceRegisterViewController.h"
#include "authenticate/LoginViewController.h"
#include "authenticate/TwoStepVerificationViewController.h"
#include "authenticate/views/AuthInitialView.h"
#include "authenticate/views/DeviceAuthStateCheckerView.h"
#include "authenticate/views/DeviceRegisterView.h"
#include "authenticate/views/LoginView.h"
#include "authenticate/views/TwoStepVerificationView.h"
#include "localization/L10n.h"

#include <QCloseEvent>
#include <QVBoxLayout>

namespace ferrow {

AuthenticateWindow::AuthenticateWindow(AuthenticateWindowController *controller)
    : QDialog(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    , m_controller(controller)
    , m_layout(new QVBoxLayout(this))
{
    setWindowTitle(L10n::loginWindowTitle());
    setModal(false);
    m_layout->setContentsMargins(0, 0, 0, 0);
    // The window takes the size of each scene and cannot be resized by hand.
    m_layout->setSizeConstraint(QLayout::SetFixedSize);
    connect(controller, &AuthenticateWindowController::sceneChanged, this, &AuthenticateWindow::showScene);
}

AuthenticateWindow::~AuthenticateWindow() = default;

SceneView *AuthenticateWindow::sceneView() const
{
    return m_view;
}

void AuthenticateWindow::forgetController()
{
    if (m_controller)
        disconnect(m_controller, nullptr, this, nullptr);
    m_controller = nullptr;
}

SceneView *AuthenticateWindow::makeView(AuthenticateWindowController::Scene kind, AuthenticateScene *scene,
                                        QWidget *parent)
{
    using Scene = AuthenticateWindowController::Scene;
    switch (kind) {
    case Scene::login:
        return new LoginView(qobject_cast<LoginViewController *>(scene), parent);
    case Scene::twoStepVerification:
        return new TwoStepVerificationView(qobject_cast<TwoStepVerificationViewController *>(scene), parent);
    case Scene::initial:
        return new AuthInitialView(qobject_cast<AuthInitialViewController *>(scene), parent);
    case Scene::deviceRegister:
        return new DeviceRegisterView(qobject_cast<DeviceRegisterViewController *>(scene), parent);
    case Scene::deviceAuthStateChecker:
        return new DeviceAuthStateCheckerView(qobject_cast<DeviceAuthStateCheckerViewController *>(scene), parent);
    case Scene::none:
        break;
    }
    return nullptr;
}

void AuthenticateWindow::showScene(AuthenticateWindowController::Scene kind)
{
    if (!m_controller)
        return;
    if (m_view) {
        m_layout->removeWidget(m_view);
        m_view->hide();
        m_view->deleteLater();
    }
    AuthenticateScene *scene = m_controller->currentScene();
    m_view = makeView(kind, scene, this);
    if (!m_view)
        return;
    m_layout->addWidget(m_view);
    if (scene) {
        QPointer<AuthenticateWindow> window(this);
        scene->setAlertPresenter([window](const Alert &alert, Alert::CompletionHandler handler) {
            if (!window)
                return false;
            alert.presentAlertSheetWithWindow(window, std::move(handler));
            return true;
        });
    }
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
    // Not the dialog's own handling, which would turn the close button into Escape: every scene
    // closes with the window, also those that cannot be cancelled.
    event->accept();
    if (m_controller)
        m_controller->windowWillClose();
}

void AuthenticateWindow::reject()
{
    // Escape cancels the scene when it can be cancelled; the device scenes stay.
    if (m_view)
        m_view->cancelRequested();
}

} // namespace ferrow
