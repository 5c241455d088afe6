/*
 * Connects a text field and a Send button to the window's model, which makes the decisions. Typing
 * and model state changes both lead to updateControls(), which asks the model what to enable. A
 * click passes the text to the model, and the field empties only when the model emits
 * composeCleared.
 */
#include "comment/ui/CommentComposeViewController.h"

#include "comment/CommentWindowModel.h"

#include "support/localization/L10n.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>

namespace ferrow {

// The model is held by reference and must outlive this widget.
CommentComposeViewController::CommentComposeViewController(CommentWindowModel &model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 8);
    m_textField = new QPlainTextEdit(this);
    m_textField->setPlaceholderText(L10n::commentWindowFooterTextfieldPlaceholder());
    // Tab moves the focus on to the next control instead of typing a tab character.
    m_textField->setTabChangesFocus(true);
    m_textField->setFixedHeight(64);
    m_sendButton = new QPushButton(L10n::commentWindowFooterButtonSend(), this);
    layout->addWidget(m_textField, 1);
    layout->addWidget(m_sendButton, 0, Qt::AlignBottom);
    connect(m_textField, &QPlainTextEdit::textChanged, this, &CommentComposeViewController::updateControls);
    connect(m_sendButton, &QPushButton::clicked, this, &CommentComposeViewController::sendAction);
    connect(&m_model, &CommentWindowModel::stateChanged, this, &CommentComposeViewController::updateControls);
    // Clearing also emits textChanged, so the button is judged again for the empty text.
    connect(&m_model, &CommentWindowModel::composeCleared, m_textField, &QPlainTextEdit::clear);
    // No signal has fired yet, so the first state has to be set by hand.
    updateControls();
}

void CommentComposeViewController::updateControls()
{
    // The field stays editable before the item is in: only a running request locks it.
    m_textField->setEnabled(!m_model.isComposeSending());
    m_sendButton->setEnabled(m_model.canSend(m_textField->toPlainText()));
}

void CommentComposeViewController::sendAction()
{
    m_model.send(m_textField->toPlainText());
}

} // namespace ferrow
