#pragma once

#include "AuthenticateWindowHost.h"

#include "authenticate/views/SceneWindow.h"

#include <QPointer>

#include <memory>

namespace ferrow::authenticator {

class AuthenticateScene;
class AuthenticateWindowController;

// The helper's window: shows the current screen's view; closing it tells the window controller.
class AuthenticateWindow : public SceneWindow
{
    Q_OBJECT

public:
    explicit AuthenticateWindow(AuthenticateWindowController *controller);
    ~AuthenticateWindow() override;

    void showScene(AuthenticateScene *scene);
    // The controller is going away; the window no longer reports to it.
    void forgetController();

    // The view of a screen (exposed for tests that lay out one screen on its own).
    static SceneView *makeView(AuthenticateScene *scene, QWidget *parent);

    // The window of a controller, as the controller drives it.
    static std::unique_ptr<AuthenticateWindowHost> makeHost(AuthenticateWindowController &controller);

protected:
    void windowClosing() override;

private:
    QPointer<AuthenticateWindowController> m_controller;
};

} // namespace ferrow::authenticator
