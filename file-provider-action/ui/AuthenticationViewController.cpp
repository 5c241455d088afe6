/*
 * Builds the authentication form and wires it to its model. Typed text and button clicks go to the
 * model, while the domain and the end of the request come back as signals. The model is not owned
 * and is read during construction, so it must exist before the window.
 */
#include "AuthenticationViewController.h"

#include "core/ActionStrings.h"
#include "core/ActionViewController.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace ferrow::action {

AuthenticationViewController::AuthenticationViewController(ActionViewController *model, QWidget *parent)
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
    // Read directly because prepareForError() may already have run, as it has in main(), and its
    // signal would be missed; the connection below covers later changes.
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

    connect(model, &ActionViewController::domainChanged, this, [this] { m_domain->setText(m_model->domain()); });
    // textEdited reports the user's typing only, so a setText() on the field does not reach the
    // model.
    connect(m_userName, &QLineEdit::textEdited, model, &ActionViewController::setUserName);
    connect(m_password, &QLineEdit::textEdited, model, &ActionViewController::setPassword);
    connect(m_authenticate, &QPushButton::clicked, model, &ActionViewController::authenticate);
    connect(m_cancel, &QPushButton::clicked, model, &ActionViewController::cancel);
    // One direction only: closing the window does not cancel the request.
    connect(model, &ActionViewController::finished, this, &QWidget::close);
}

} // namespace ferrow::action
