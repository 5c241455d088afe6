#pragma once

#include <QWidget>

class QLineEdit;
class QPushButton;

namespace ferrow::action {

class ActionViewController;

// The authentication screen's widgets, thin over the request's ActionViewController: they show
// its domain and hand it the fields and the buttons; the screen closes when the request ended.
class AuthenticationViewController : public QWidget
{
    Q_OBJECT

public:
    explicit AuthenticationViewController(ActionViewController *model, QWidget *parent = nullptr);

    QLineEdit *domainField() const { return m_domain; }
    QLineEdit *userNameField() const { return m_userName; }
    QLineEdit *passwordField() const { return m_password; }
    QPushButton *authenticateButton() const { return m_authenticate; }
    QPushButton *cancelButton() const { return m_cancel; }

private:
    ActionViewController *m_model;
    QLineEdit *m_domain;
    QLineEdit *m_userName;
    QLineEdit *m_password;
    QPushButton *m_authenticate;
    QPushButton *m_cancel;
};

} // namespace ferrow::action
