#include "LoginView.h"

#include "authenticate/LoginViewController.h"
#include "authenticate/views/BusyIndicator.h"
#include "localization/L10n.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace ferrow {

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
    root->setContentsMargins(20, 20, 20, 16);
    root->setSpacing(14);

    m_form = new QFormLayout;
    m_form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    m_form->setRowWrapPolicy(QFormLayout::DontWrapRows);
    m_form->setHorizontalSpacing(10);
    m_form->setVerticalSpacing(8);

    m_host = new QLineEdit(this);
    m_username = new QLineEdit(this);
    m_username->setPlaceholderText(L10n::loginTextfieldUsernamePlaceholder());
    m_password = new QLineEdit(this);
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setPlaceholderText(L10n::loginTextfieldPasswordPlaceholder());
    m_teamAccount = new QLineEdit(this);
    m_teamAccount->setPlaceholderText(L10n::loginTextfieldTeamAcccountPlaceholder());
    for (QLineEdit *field : {m_host, m_username, m_password, m_teamAccount})
        field->setMinimumWidth(260);

    m_team = makeLinkButton(this);
    m_team->setText(L10n::loginButtonTeam());
    m_forgotPassword = makeLinkButton(this);
    m_forgotPassword->setText(L10n::loginButtonForgotPassword());
    auto *links = new QVBoxLayout;
    links->setSpacing(4);
    links->addWidget(m_team);
    links->addWidget(m_forgotPassword);

    m_form->addRow(L10n::loginLabelHost(), m_host);
    m_form->addRow(L10n::loginLabelUsername(), m_username);
    m_form->addRow(L10n::loginLabelPassword(), m_password);
    m_form->addRow(L10n::loginLabelTeamAccount(), m_teamAccount);
    m_form->addRow(QString(), links);
    root->addLayout(m_form);

    m_signup = new QWidget(this);
    auto *signupRow = new QHBoxLayout(m_signup);
    signupRow->setContentsMargins(0, 0, 0, 0);
    auto *signupLabel = new QLabel(L10n::loginLabelSignup(), m_signup);
    signupLabel->setTextFormat(Qt::PlainText);
    m_signupButton = makeLinkButton(m_signup);
    m_signupButton->setText(L10n::loginButtonSignup());
    signupRow->addStretch();
    signupRow->addWidget(signupLabel);
    signupRow->addWidget(m_signupButton);
    signupRow->addStretch();
    root->addWidget(m_signup);

    m_progress = new BusyIndicator(this);
    m_cancel = makeButton(this);
    m_cancel->setText(L10n::cancel());
    m_authenticate = makeButton(this, true);
    m_authenticate->setText(L10n::loginButtonAuthenticate());
    root->addLayout(makeButtonRow({m_progress}, {m_cancel, m_authenticate}));

    if (!scene)
        return;
    connect(m_host, &QLineEdit::textEdited, scene, &LoginViewController::setHostText);
    connect(m_username, &QLineEdit::textEdited, scene, &LoginViewController::setUsernameText);
    connect(m_password, &QLineEdit::textEdited, scene, &LoginViewController::setPasswordText);
    connect(m_teamAccount, &QLineEdit::textEdited, scene, &LoginViewController::setTeamAccountText);
    connect(m_authenticate, &QPushButton::clicked, scene, &LoginViewController::authenticateAction);
    connect(m_cancel, &QPushButton::clicked, scene, &LoginViewController::cancelAction);
    connect(m_team, &QPushButton::clicked, scene, &LoginViewController::teamAction);
    connect(m_forgotPassword, &QPushButton::clicked, scene, &LoginViewController::forgotPasswordAction);
    connect(m_signupButton, &QPushButton::clicked, scene, &LoginViewController::signupAction);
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
    setTextIfChanged(m_host, m_scene->hostText());
    setTextIfChanged(m_username, m_scene->usernameText());
    setTextIfChanged(m_password, m_scene->passwordText());
    setTextIfChanged(m_teamAccount, m_scene->teamAccountText());

    m_host->setReadOnly(!m_scene->isHostEditable());
    const bool fieldsEnabled = m_scene->areFieldsEnabled();
    for (QLineEdit *field : {m_host, m_username, m_password, m_teamAccount})
        field->setEnabled(fieldsEnabled);

    m_form->setRowVisible(m_teamAccount, m_scene->isTeamAccountVisible());
    m_team->setVisible(m_scene->isTeamButtonVisible());
    m_team->setEnabled(m_scene->isTeamButtonEnabled());
    m_signup->setVisible(m_scene->isSignupVisible());
    m_authenticate->setEnabled(m_scene->isAuthenticateEnabled());
    m_progress->setAnimating(m_scene->isProgressVisible());
    updateTabOrder();
}

void LoginView::updateTabOrder()
{
    setTabOrder(m_host, m_username);
    setTabOrder(m_username, m_password);
    if (m_teamAccount->isVisibleTo(this) || m_scene->isTeamAccountVisible())
        setTabOrder(m_password, m_teamAccount);
}

QWidget *LoginView::initialFocusWidget() const
{
    if (m_scene && m_scene->isHostEditable() && m_host->text().isEmpty())
        return m_host;
    if (m_username->text().isEmpty())
        return m_username;
    return m_password;
}

bool LoginView::cancelRequested()
{
    if (m_scene)
        m_scene->cancelAction();
    return true;
}

} // namespace ferrow
