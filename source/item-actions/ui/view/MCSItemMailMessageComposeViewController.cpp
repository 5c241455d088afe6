/*
 * Keeps a subject field and a message editor in step with a shared model, in both directions. What
 * the user types goes to the model, and the model's changed signal leads back to updateViews,
 * which rewrites a field only where its text differs. The model is held by reference, so it must
 * outlive this widget.
 */
#include "item-actions/ui/view/MCSItemMailMessageComposeViewController.h"

#include "item-actions/viewmodel/ItemMailMessageModel.h"
#include "support/localization/L10n.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace ferrow {

MCSItemMailMessageComposeViewController::MCSItemMailMessageComposeViewController(ItemMailMessageModel &model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_subjectTitleLabel(new QLabel(L10n::itemMailLabelSubject(), this))
    , m_subjectTextField(new QLineEdit(this))
    , m_messageTextField(new QPlainTextEdit(this))
{
    auto *layout = new QVBoxLayout(this);
    m_subjectTitleLabel->setTextFormat(Qt::PlainText);
    layout->addWidget(m_subjectTitleLabel);
    layout->addWidget(m_subjectTextField);
    m_messageTextField->setPlaceholderText(L10n::itemMailTextfieldMessagePlaceholder());
    m_messageTextField->setTabChangesFocus(true);
    layout->addWidget(m_messageTextField, 1);

    // textEdited stays silent on setText, which is why updateViews needs no blocker for the
    // subject.
    connect(m_subjectTextField, &QLineEdit::textEdited, &m_model, &ItemMailMessageModel::setSubject);
    connect(m_messageTextField, &QPlainTextEdit::textChanged, this,
            [this] { m_model.setMessage(m_messageTextField->toPlainText()); });
    connect(&m_model, &ItemMailMessageModel::changed, this, &MCSItemMailMessageComposeViewController::updateViews);
    updateViews();
}

void MCSItemMailMessageComposeViewController::updateViews()
{
    // Setting equal text again would move the cursor to the end in the middle of typing.
    if (m_subjectTextField->text() != m_model.subject())
        m_subjectTextField->setText(m_model.subject());
    if (m_messageTextField->toPlainText() != m_model.message()) {
        // textChanged also fires for setPlainText, so without the blocker the model's text would
        // be sent straight back to it.
        const QSignalBlocker blocker(m_messageTextField);
        m_messageTextField->setPlainText(m_model.message());
    }
}

} // namespace ferrow
