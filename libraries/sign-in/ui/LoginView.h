#pragma once

#include "sign-in/ui/SceneView.h"

#include <QPointer>

#include <functional>

class QFormLayout;
class QLineEdit;
class QPushButton;

namespace ferrow {

class BusyIndicator;
class LoginViewController;
struct SignInTexts;

// The login form's widgets. Fields without a label text stand alone; the sign-up area shows
// only where the form offers sign-up.
class LoginView : public SceneView
{
    Q_OBJECT

public:
    // `makeField` makes the program's own text fields (a plain one when it answers none).
    LoginView(LoginViewController *scene, const SignInTexts &texts,
              const std::function<QLineEdit *(bool secure)> &makeField = {}, QWidget *parent = nullptr);

    QWidget *initialFocusWidget() const override;
    bool cancelRequested() override;

    QLineEdit *hostField() const { return m_host; }
    QLineEdit *usernameField() const { return m_username; }
    QLineEdit *passwordField() const { return m_password; }
    QLineEdit *teamAccountField() const { return m_teamAccount; }
    QPushButton *authenticateButton() const { return m_authenticate; }
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *teamButton() const { return m_team; }
    QPushButton *forgotPasswordButton() const { return m_forgotPassword; }
    QWidget *signupArea() const { return m_signup; }
    BusyIndicator *progressIndicator() const { return m_progress; }

private:
    void refresh();
    void updateKeyViewLoop();

    QPointer<LoginViewController> m_scene;
    QFormLayout *m_form;
    QLineEdit *m_host;
    QLineEdit *m_username;
    QLineEdit *m_password;
    QLineEdit *m_teamAccount;
    QPushButton *m_team;
    QPushButton *m_forgotPassword;
    QWidget *m_signup;
    QPushButton *m_signupButton;
    BusyIndicator *m_progress;
    QPushButton *m_cancel;
    QPushButton *m_authenticate;
};

} // namespace ferrow
