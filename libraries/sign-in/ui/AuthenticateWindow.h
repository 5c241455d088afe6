#pragma once

#include "sign-in/AuthenticateWindowHost.h"

#include "sign-in/ui/SceneWindow.h"

#include <QPointer>

#include <functional>
#include <memory>

class QLineEdit;

namespace ferrow {

class AuthenticateScene;
class SignInWindowController;

// The sign-in window of both programs: shows the current scene's view; closing it tells the
// window controller.
class AuthenticateWindow : public SceneWindow
{
    Q_OBJECT

public:
    struct Options
    {
        // The program's own text fields (the login form's, the token's); plain fields when none.
        std::function<QLineEdit *(bool secure)> makeTextField;
        // The views of the program's own scenes (the device check, the one-time URL screen).
        std::function<SceneView *(AuthenticateScene *scene, QWidget *parent)> makeOwnView;
    };

    AuthenticateWindow(SignInWindowController *controller, Options options);
    ~AuthenticateWindow() override;

    void showScene(AuthenticateScene *scene);
    // The controller is going away; the window no longer reports to it.
    void forgetController();

    // The view of a scene (exposed for tests that lay out one scene on its own).
    SceneView *makeView(AuthenticateScene *scene, QWidget *parent) const;

    // A window for the controller, as the controller drives it.
    static std::unique_ptr<AuthenticateWindowHost> makeHost(SignInWindowController &controller, Options options);
    // The window behind a host made by makeHost(); none for any other host.
    static AuthenticateWindow *of(AuthenticateWindowHost *host);

protected:
    void windowClosing() override;

private:
    QPointer<SignInWindowController> m_controller;
    Options m_options;
};

} // namespace ferrow
