#pragma once

#include "authenticate/views/SceneView.h"

#include <QPointer>

namespace ferrow {
class BusyIndicator;
}

namespace ferrow::authenticator {

class BasicTextField;
class LoginViewController;
class SecureTextField;

// The login screen's widgets.
class LoginView : public SceneView
{
    Q_OBJECT

public:
    explicit LoginView(LoginViewController *scene, QWidget *parent = nullptr);

    QWidget *initialFocusWidget() const override;
    bool cancelRequested() override;

    BasicTextField *domainField() const { return m_domain; }
    BasicTextField *usernameField() const { return m_username; }
    SecureTextField *passwordField() const { return m_password; }
    BasicTextField *teamAccountField() const { return m_teamAccount; }
    QPushButton *authenticateButton() const { return m_authenticate; }
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *teamButton() const { return m_team; }
    QPushButton *forgotPasswordButton() const { return m_forgotPassword; }
    BusyIndicator *progressIndicator() const { return m_progress; }

private:
    void refresh();
    void updateKeyViewLoop();

    QPointer<LoginViewController> m_scene;
    BasicTextField *m_domain;
    BasicTextField *m_username;
    SecureTextField *m_password;
    BasicTextField *m_teamAccount;
    QPushButton *m_team;
    QPushButton *m_forgotPassword;
    BusyIndicator *m_progress;
    QPushButton *m_cancel;
    QPushButton *m_authenticate;
};

} // namespace ferrow::authenticator
