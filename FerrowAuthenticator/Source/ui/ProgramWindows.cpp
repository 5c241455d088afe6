#include "ProgramWindows.h"

#include "AuthURLView.h"
#include "AuthURLViewController.h"
#include "EditingTextField.h"
#include "StatusItemController.h"

#include "sign-in/ui/AuthenticateWindow.h"
#include "support/ui/QuitShortcut.h"

#include "core/Dispatch.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>

#include <memory>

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

namespace {

// Without a status area the window is all the program shows: its close ends the program.
class QuitWhenClosed : public QObject
{
public:
    QuitWhenClosed(QWidget *window, std::function<void()> quit)
        : QObject(window)
        , m_quit(std::move(quit))
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        // Once the close is done (a window closes for good: nothing refuses it).
        if (event->type() == QEvent::Close)
            dispatchMain(m_quit);
        return false;
    }

private:
    std::function<void()> m_quit;
};

} // namespace

AppDelegate::Options standardOptions(std::function<void()> quit)
{
    if (!quit)
        quit = [] { QCoreApplication::quit(); };
    // Set when launching has put the status item in place; the window is made later.
    auto statusItem = std::make_shared<QPointer<StatusItemController>>();
    AppDelegate::Options options;
    options.window.makeWindow = [statusItem, quit](SignInWindowController &controller) {
        std::unique_ptr<AuthenticateWindowHost> host = makeProgramWindow(controller);
        AuthenticateWindow *window = AuthenticateWindow::of(host.get());
        if (*statusItem && !(*statusItem)->statusItem() && window) {
            // No status area: the window holds the status menu's commands, and closing it quits.
            (*statusItem)->installMenuBar(window);
            new QuitWhenClosed(window, quit);
        }
        return host;
    };
    options.setUpStatusItem = [statusItem, quit](AppDelegate &delegate) {
        // Both live as long as the delegate.
        *statusItem = new StatusItemController(delegate, &delegate, quit);
        (*statusItem)->install();
        new QuitShortcut(quit, &delegate);
    };
    return options;
}

} // namespace ferrow::authenticator
