/*
 * Builds the sign-in form and ties it to its scene in both directions. Typing reaches the scene's
 * setters through textEdited, clicks reach its actions, and stateChanged leads back to refresh(),
 * which copies texts and flags into the widgets. Since textEdited is not sent for setText(),
 * writing the scene's text back starts no new round. Without a scene the form is laid out but not
 * connected.
 */
#include "LoginView.h"

#include "sign-in/LoginViewController.h"
#include "sign-in/SignInTexts.h"

#include "sign-in/ui/BusyIndicator.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace ferrow {

namespace {

// Writes only a text that differs, because setText() moves the cursor to the end. When the user
// types in the middle of a name and the scene returns the same text, the cursor stays put; when
// the scene has altered the text, the field takes the new one.
void setLoginFieldText(QLineEdit *field, const QString &text)
{
    if (field->text() != text)
        field->setText(text);
}

// With no label the field spans both columns instead of standing beside an empty one.
void addLoginRow(QFormLayout *form, const QString &label, QWidget *field)
{
    if (label.isEmpty())
        form->addRow(field);
    else
        form->addRow(label, field);
}

} // namespace

LoginView::LoginView(LoginViewController *scene, const SignInTexts &texts,
                     const std::function<QLineEdit *(bool secure)> &makeField, QWidget *parent)
    : SceneView(parent)
    , m_scene(scene)
{
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(20, 20, 20, 16);
    root->setSpacing(14);

    // Has no parent until root->addLayout() takes it over further down. It is kept as a member
    // because refresh() shows and hides the team account row through it.
    m_form = new QFormLayout;
    m_form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    m_form->setRowWrapPolicy(QFormLayout::DontWrapRows);
    m_form->setHorizontalSpacing(10);
    m_form->setVerticalSpacing(8);

    const auto field = [&](bool secure) {
        // A missing factory and a factory that returns null both lead to a plain field.
        QLineEdit *made = makeField ? makeField(secure) : nullptr;
        if (!made)
            made = new QLineEdit;
        // Makes the view the owner, whatever parent the factory gave the field.
        made->setParent(this);
        made->setMinimumWidth(260);
        return made;
    };
    m_host = field(false);
    m_username = field(false);
    m_username->setPlaceholderText(texts.usernamePlaceholder);
    m_password = field(true);
    // Set here as well, so that the plain fallback field hides the password and a factory that
    // ignores the secure flag does no harm.
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setPlaceholderText(texts.passwordPlaceholder);
    m_teamAccount = field(false);
    m_teamAccount->setPlaceholderText(texts.teamAccountPlaceholder);

    m_team = makeLinkButton(this);
    m_team->setText(texts.team);
    m_forgotPassword = makeLinkButton(this);
    m_forgotPassword->setText(texts.forgotPassword);
    auto *links = new QVBoxLayout;
    links->setSpacing(4);
    links->addWidget(m_team);
    links->addWidget(m_forgotPassword);

    addLoginRow(m_form, texts.hostLabel, m_host);
    addLoginRow(m_form, texts.usernameLabel, m_username);
    addLoginRow(m_form, texts.passwordLabel, m_password);
    addLoginRow(m_form, texts.teamAccountLabel, m_teamAccount);
    // The host label stands for the whole label column. When it is there, the links get an empty
    // label so that they line up under the fields; otherwise they span the full width like the
    // fields above.
    if (texts.hostLabel.isEmpty())
        m_form->addRow(links);
    else
        m_form->addRow(QString(), links);
    root->addLayout(m_form);

    // One container for the label and the button, so that refresh() can hide the whole line at
    // once.
    m_signup = new QWidget(this);
    auto *signupRow = new QHBoxLayout(m_signup);
    signupRow->setContentsMargins(0, 0, 0, 0);
    auto *signupLabel = new QLabel(texts.signupLabel, m_signup);
    signupLabel->setTextFormat(Qt::PlainText);
    m_signupButton = makeLinkButton(m_signup);
    m_signupButton->setText(texts.signupButton);
    signupRow->addStretch();
    signupRow->addWidget(signupLabel);
    signupRow->addWidget(m_signupButton);
    signupRow->addStretch();
    root->addWidget(m_signup);

    m_progress = new BusyIndicator(this);
    m_cancel = makeButton(this);
    m_cancel->setText(texts.cancel);
    m_authenticate = makeButton(this, true);
    m_authenticate->setText(texts.authenticate);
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
    // Passing this as the context ends the connection with the view, so the lambda does not run on
    // a destroyed one. focusWidget() is null when no widget in the view has been given the focus.
    connect(scene, &LoginViewController::focusCleared, this, [this] {
        if (QWidget *focused = focusWidget())
            focused->clearFocus();
    });
    // A disabled field ignores setFocus(), so refresh() has to have enabled the field before this
    // signal arrives.
    connect(scene, &LoginViewController::teamAccountFocusRequested, this, [this] { m_teamAccount->setFocus(); });
    // Brings in the state the scene already has, as stateChanged tells only of later changes.
    refresh();
}

void LoginView::refresh()
{
    if (!m_scene)
        return;
    // Texts go in first, before the flags, and a field that already matches is left untouched.
    setLoginFieldText(m_host, m_scene->hostText());
    setLoginFieldText(m_username, m_scene->usernameText());
    setLoginFieldText(m_password, m_scene->passwordText());
    setLoginFieldText(m_teamAccount, m_scene->teamAccountText());

    // Two separate flags: a read-only host can still be selected and copied, while a disabled one
    // takes no input or focus.
    m_host->setReadOnly(!m_scene->isHostEditable());
    m_host->setEnabled(m_scene->isHostEnabled());
    const bool fieldsEnabled = m_scene->areFieldsEnabled();
    for (QLineEdit *field : {m_username, m_password, m_teamAccount})
        field->setEnabled(fieldsEnabled);

    // Works on the whole row, so the label disappears together with the field.
    m_form->setRowVisible(m_teamAccount, m_scene->isTeamAccountVisible());
    m_team->setVisible(m_scene->isTeamButtonVisible());
    m_team->setEnabled(m_scene->isTeamButtonEnabled());
    m_signup->setVisible(m_scene->isSignupVisible());
    m_authenticate->setEnabled(m_scene->isAuthenticateEnabled());
    m_progress->setAnimating(m_scene->isProgressVisible());
    // Done on each refresh because the tab order depends on whether the team account row is shown.
    updateKeyViewLoop();
}

// Uses m_scene without a test and relies on refresh(), its caller, having made one.
void LoginView::updateKeyViewLoop()
{
    // host -> login name -> password -> team account (when shown) -> host.
    setTabOrder(m_host, m_username);
    setTabOrder(m_username, m_password);
    if (m_scene->isTeamAccountVisible()) {
        setTabOrder(m_password, m_teamAccount);
        setTabOrder(m_teamAccount, m_host);
    } else {
        setTabOrder(m_password, m_host);
    }
}

// Picks the first empty field from the top, counting the host only when the user can type in it.
// With a host filled in and no login name, the name gets the focus; with both filled in, the
// password gets it, empty or not.
QWidget *LoginView::initialFocusWidget() const
{
    if (m_scene && m_scene->isHostEnabled() && m_scene->isHostEditable() && m_host->text().isEmpty())
        return m_host;
    if (m_username->text().isEmpty())
        return m_username;
    return m_password;
}

// Takes the same way out as the cancel button. The answer is true even when there is no scene to
// cancel.
bool LoginView::cancelRequested()
{
    if (m_scene)
        m_scene->cancelAction();
    return true;
}

} // namespace ferrow
