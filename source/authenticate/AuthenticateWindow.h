#pragma once

#include "authenticate/AuthenticateWindowController.h"

#include <QDialog>
#include <QPointer>

class QVBoxLayout;

namespace ferrow {

class SceneView;

// The sign-in window: a dialog-style window (so Return presses the scene's default button and
// Escape cancels) whose content is the current scene's view. Closing it tells the controller.
class AuthenticateWindow : public QDialog
{
    Q_OBJECT

public:
    explicit AuthenticateWindow(AuthenticateWindowController *controller);
    ~AuthenticateWindow() override;

    SceneView *sceneView() const;
    // The controller is going away; the window no longer reports to it.
    void forgetController();

    // The view for a scene (exposed for tests that lay out one scene on its own).
    static SceneView *makeView(AuthenticateWindowController::Scene kind, AuthenticateScene *scene, QWidget *parent);

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void reject() override;

private:
    void showScene(AuthenticateWindowController::Scene kind);
    void focusInitialField();

    QPointer<AuthenticateWindowController> m_controller;
    QVBoxLayout *m_layout;
    QPointer<SceneView> m_view;
};

} // namespace ferrow
