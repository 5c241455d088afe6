#pragma once

#include "authenticate/AuthenticateWindowController.h"
#include "authenticate/views/SceneWindow.h"

#include <QPointer>

namespace ferrow {

// The sign-in window: shows the current scene's view; closing it tells the controller.
class AuthenticateWindow : public SceneWindow
{
    Q_OBJECT

public:
    explicit AuthenticateWindow(AuthenticateWindowController *controller);
    ~AuthenticateWindow() override;

    // The controller is going away; the window no longer reports to it.
    void forgetController();

    // The view for a scene (exposed for tests that lay out one scene on its own).
    static SceneView *makeView(AuthenticateWindowController::Scene kind, AuthenticateScene *scene, QWidget *parent);

protected:
    void windowClosing() override;

private:
    void showScene(AuthenticateWindowController::Scene kind);

    QPointer<AuthenticateWindowController> m_controller;
};

} // namespace ferrow
