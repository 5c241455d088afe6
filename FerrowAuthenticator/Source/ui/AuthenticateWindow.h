#pragma once

#include "AuthenticateWindowHost.h"

#include "authenticate/views/SceneView.h"

#include <QDialog>
#include <QPointer>

#include <memory>

class QVBoxLayout;

namespace ferrow::authenticator {

class AuthenticateScene;
class AuthenticateWindowController;

// The helper's window: a dialog-style window (Return presses the screen's default button, Escape
// cancels where the screen can be cancelled) whose content is the current screen's view, sized
// to it. Closing it tells the window controller.
class AuthenticateWindow : public QDialog
{
    Q_OBJECT

public:
    explicit AuthenticateWindow(AuthenticateWindowController *controller);
    ~AuthenticateWindow() override;

    SceneView *sceneView() const { return m_view; }
    void showScene(AuthenticateScene *scene);
    // The controller is going away; the window no longer reports to it.
    void forgetController();

    // The view of a screen (exposed for tests that lay out one screen on its own).
    static SceneView *makeView(AuthenticateScene *scene, QWidget *parent);

    // The window of a controller, as the controller drives it.
    static std::unique_ptr<AuthenticateWindowHost> makeHost(AuthenticateWindowController &controller);

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void reject() override;

private:
    void focusInitialField();

    QPointer<AuthenticateWindowController> m_controller;
    QVBoxLayout *m_layout;
    QPointer<SceneView> m_view;
};

} // namespace ferrow::authenticator
