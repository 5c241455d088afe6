#include "ProgramWindows.h"

#include "AuthURLView.h"
#include "AuthURLViewController.h"
#include "EditingTextField.h"
#include "StatusItemController.h"

#include "sign-in/ui/AuthenticateWindow.h"

namespace ferrow::authenticator {

std::unique_ptr<AuthenticateWindowHost> makeProgramWindow(SignInWindowController &controller)
{
    AuthenticateWindow::Options look;
    // The helper's fields answer the editing keys themselves.
    look.makeTextField = [](bool secure) -> QLineEdit * {
        return secure ? new SecureTextField : new BasicTextField;
    };
    look.makeOwnView = [](AuthenticateScene *scene, QWidget *parent) -> SceneView * {
        auto *authURL = qobject_cast<AuthURLViewController *>(scene);
        return authURL ? new AuthURLView(authURL, parent) : nullptr;
    };
    return AuthenticateWindow::makeHost(controller, std::move(look));
}

AppDelegate::Options standardOptions()
{
    AppDelegate::Options options;
    options.window.makeWindow = makeProgramWindow;
    options.setUpStatusItem = [](AppDelegate &delegate) {
        // Lives as long as the delegate.
        auto *statusItem = new StatusItemController(delegate, &delegate);
        statusItem->install();
    };
    return options;
}

} // namespace ferrow::authenticator
