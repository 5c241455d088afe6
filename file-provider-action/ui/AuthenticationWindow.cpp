/*
 * Lays out the domain, the two input fields and the buttons, and connects them to an
 * AuthenticationViewModel. Input flows to the model and its signals flow back, so the window takes
 * no decision of its own. The model is borrowed, must not be null and is used as soon as
 * construction starts.
 */
#include "AuthenticationWindow.h"

#include "core/ActionStrings.h"
#include "core/AuthenticationViewModel.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace ferrow::action {

AuthenticationWindow::AuthenticationWindow(AuthenticationViewModel *model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_domain(new QLineEdit(this))
    , m_userName(new QLineEdit(this))
    , m_password(new QLineEdit(this))
    , m_authenticate(new QPushButton(ActionStrings::authenticate(), this))
    , m_cancel(new QPushButton(ActionStrings::cancel(), this))
{
    setWindowTitle(ActionStrings::title());
    m_domain->setEnabled(false);
    // Picks up a domain that was set before this window existed; domainChanged, connected below,
    // brings the ones set afterwards.
    m_domain->setText(model->domain());
    m_password->setEchoMode(QLineEdit::Password);

    auto *form = new QFormLayout;
    form->addRow(ActionStrings::domain(), m_domain);
    form->addRow(ActionStrings::userName(), m_userName);
    form->addRow(ActionStrings::password(), m_password);
    auto *buttons = new QDialogButtonBox(this);
    buttons->addButton(m_cancel, QDialogButtonBox::RejectRole);
    buttons->addButton(m_authenticate, QDialogButtonBox::AcceptRole);
    m_authenticate->setDefault(true);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    setMinimumWidth(420);

    connect(model, &AuthenticationViewModel::domainChanged, this, [this] { m_domain->setText(m_model->domain()); });
    connect(m_userName, &QLineEdit::textEdited, model, &AuthenticationViewModel::setUserName);
    // Sent at each edit by the user, so the model holds the current text without reading the
    // field; text set by code is not forwarded.
    connect(m_password, &QLineEdit::textEdited, model, &AuthenticationViewModel::setPassword);
    connect(m_authenticate, &QPushButton::clicked, model, &AuthenticationViewModel::authenticate);
    connect(m_cancel, &QPushButton::clicked, model, &AuthenticationViewModel::cancel);
    // Cancel closes the window by way of the model: cancel() emits finished, which arrives here.
    connect(model, &AuthenticationViewModel::finished, this, &QWidget::close);
}

} // namespace ferrow::action
