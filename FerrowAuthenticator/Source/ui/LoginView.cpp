#include "LoginView.h"

#include "EditingTextField.h"
#include "L10n.h"
#include "LoginViewController.h"

#include "authenticate/views/BusyIndicator.h"

#include <QVBoxLayout>

namespace ferrow::authenticator {

namespace {

void setTextIfChanged(QLineEdit *field, const QString &text)
{
    if (field->text() != text)
        field->setText(text);
}

} // namespace

LoginView::LoginView(LoginViewController *scene, QWidget *parent)
    : SceneView(parent)
    , m_scene(scene)
{
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(24, 22, 24, 16);
    root->setSpacing(8);

    m_domain = new BasicTextField(this);
    m_username = new BasicTextField(this);
    m_username->setPlaceholderText(L10n::loginTextfieldUsernamePlaceholder());
    m_password = new SecureTextField(this);
    m_password->setPlaceholderText(L10n::loginTextfieldPasswordPlaceholder());
    m_teamAccount = new BasicTextField(this);
    m_teamAccount->setPlaceholderText(L10n::loginTextfieldTeamAcccountPlaceholder());
    for (QLineEdit *field : {static_cast<QLineEdit *>(m_domain), static_cast<QLineEdit *>(m_username),
                             static_cast<QLineEdit *>(m_password), static_cast<QLineEdit *>(m_teamAccount)}) {
        root->addWidget(field);
    }

    m_team = makeLinkButton(this);
    m_team->setText(L10n::loginButtonTeam());
    m_forgotPassword = makeLinkButton(this);
    m_forgotPassword->setText(L10n::loginButtonForgotPassword());
    root->addSpacing(2);
    root->addWidget(m_team);
    root->addWidget(m_forgotPassword);
    root->addSpacing(8);

    m_progress = new BusyIndicator(this);
    m_cancel = makeButton(this);
    m_cancel->setText(L10n::cancel());
    m_authenticate = makeButton(this, true);
    m_authenticate->setText(L10n::loginButtonAuthenticate());
    root->addLayout(makeButtonRow({m_progress}, {m_cancel, m_authenticate}));

    if (!scene)
        return;
    connect(m_domain, &QLineEdit::textEdited, scene, &LoginViewController::setDomainText);
    connect(m_username, &QLineEdit::textEdited, scene, &LoginViewController::setUsernameText);
    connect(m_password, &QLineEdit::textEdited, scene, &LoginViewController::setPasswordText);
    connect(m_teamAccount, &QLineEdit::textEdited, scene, &LoginViewController::setTeamAccountText);
    connect(m_authenticate, &QPushButton::clicked, scene, &LoginViewController::authenticateAction);
    connect(m_cancel, &QPushButton::clicked, scene, &LoginViewController::cancelAction);
    connect(m_team, &QPushButton::clicked, scene, &LoginViewController::teamAction);
    connect(m_forgotPassword, &QPushButton::clicked, scene, &LoginViewController::forgotPasswordAction);
    connect(scene, &AuthenticateScene::stateChanged, this, &LoginView::refresh);
    connect(scene, &LoginViewController::focusCleared, this, [this] {
        if (QWidget *focused = focusWidget())
            focused->clearFocus();
    });
    connect(scene, &LoginViewController::teamAccountFocusRequested, this, [this] { m_teamAccount->setFocus(); });
    refresh();
}

void LoginView::refresh()
{
    if (!m_scene)
        return;
    setTextIfChanged(m_domain, m_scene->domainText());
    setTextIfChanged(m_username, m_scene->usernameText());
    setTextIfChanged(m_password, m_scene->passwordText());
    setTextIfChanged(m_teamAccount, m_scene->teamAccountText());

    const bool fieldsEnabled = m_scene->areFieldsEnabled();
    m_domain->setEnabled(m_scene->isDomainEnabled());
    for (QLineEdit *field : {static_cast<QLineEdit *>(m_username), static_cast<QLineEdit *>(m_password),
                             static_cast<QLineEdit *>(m_teamAccount)}) {
        field->setEnabled(fieldsEnabled);
    }
    m_teamAccount->setVisible(m_scene->isTeamAccountVisible());
    m_team->setVisible(m_scene->isTeamButtonVisible());
    m_team->setEnabled(m_scene->isTeamButtonEnabled());
    m_authenticate->setEnabled(m_scene->isAuthenticateEnabled());
    m_progress->setAnimating(m_scene->isProgressVisible());
    updateKeyViewLoop();
}

void LoginView::updateKeyViewLoop()
{
    // password -> team account (when shown) -> domain; the hidden team field leads nowhere.
    setTabOrder(m_domain, m_username);
    setTabOrder(m_username, m_password);
    if (m_scene->isTeamAccountVisible()) {
        setTabOrder(m_password, m_teamAccount);
        setTabOrder(m_teamAccount, m_domain);
    } else {
        setTabOrder(m_password, m_domain);
    }
}

QWidget *LoginView::initialFocusWidget() const
{
    return m_username->text().isEmpty() ? static_cast<QWidget *>(m_username) : m_password;
}

bool LoginView::cancelRequested()
{
    if (m_scene)
        m_scene->cancelAction();
    return true;
}

} // namespace ferrow::authenticator
