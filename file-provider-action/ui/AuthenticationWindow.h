#pragma once

#include <QWidget>

class QLineEdit;
class QPushButton;

namespace ferrow::action {

class AuthenticationViewModel;

// The thin window over AuthenticationViewModel: it shows the model and hands the buttons to it;
// it closes when the request ended.
class AuthenticationWindow : public QWidget
{
    Q_OBJECT

public:
    explicit AuthenticationWindow(AuthenticationViewModel *model, QWidget *parent = nullptr);

    QLineEdit *domainField() const { return m_domain; }
    QLineEdit *userNameField() const { return m_userName; }
    QLineEdit *passwordField() const { return m_password; }
    QPushButton *authenticateButton() const { return m_authenticate; }
    QPushButton *cancelButton() const { return m_cancel; }

private:
    AuthenticationViewModel *m_model;
    QLineEdit *m_domain;
    QLineEdit *m_userName;
    QLineEdit *m_password;
    QPushButton *m_authenticate;
    QPushButton *m_cancel;
};

} // namespace ferrow::action
