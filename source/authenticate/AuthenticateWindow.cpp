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

namespace ferrow {

AuthenticateWindow::AuthenticateWindow(AuthenticateWindowController *controller)
    : m_controller(controller)
{
    setWindowTitle(L10n::loginWindowTitle());
    connect(controller, &AuthenticateWindowController::sceneChanged, this, &AuthenticateWindow::showScene);
}

AuthenticateWindow::~AuthenticateWindow() = default;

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
    AuthenticateScene *scene = m_controller->currentScene();
    setSceneView(makeView(kind, scene, this));
    if (sceneView() && scene) {
        QPointer<AuthenticateWindow> window(this);
        scene->setAlertPresenter([window](const Alert &alert, Alert::CompletionHandler handler) {
            if (!window)
                return false;
            alert.presentAlertSheetWithWindow(window, std::move(handler));
            return true;
        });
    }
}

void AuthenticateWindow::windowClosing()
{
    if (m_controller)
        m_controller->windowWillClose();
}

} // namespace ferrow
