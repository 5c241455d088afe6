/*
 * Collects the text of a reply and runs it through the handler given at construction. The
 * handler's answer decides what follows: an error text is shown beside the button and the typed
 * text stays, while no error emits didReply.
 */
#include "comment/ui/ReplyCommentPopoverViewController.h"

#include "support/localization/L10n.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace ferrow {

ReplyCommentPopoverViewController::ReplyCommentPopoverViewController(const MCSComment &comment, ReplyHandler reply, QWidget *parent)
    : QWidget(parent)
    , m_comment(comment)
    , m_reply(std::move(reply))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    m_textField = new QPlainTextEdit(this);
    m_textField->setPlaceholderText(L10n::commentTextfieldReplyPlaceholder());
    // Tab moves on to the Reply button instead of inserting a tab character.
    m_textField->setTabChangesFocus(true);
    layout->addWidget(m_textField, 1);
    auto *footer = new QHBoxLayout;
    m_errorTextField = new QLabel(this);
    // Shows the error literally, even if it contains something that looks like markup.
    m_errorTextField->setTextFormat(Qt::PlainText);
    m_errorTextField->setWordWrap(true);
    QPalette palette = m_errorTextField->palette();
    palette.setColor(QPalette::WindowText, QColor(0xc0, 0x20, 0x20));
    m_errorTextField->setPalette(palette);
    m_replyButton = new QPushButton(L10n::commentButtonReply(), this);
    // textChanged does not fire for the initial empty field, so the button has to start disabled.
    m_replyButton->setEnabled(false);
    footer->addWidget(m_errorTextField, 1);
    footer->addWidget(m_replyButton);
    layout->addLayout(footer);
    connect(m_textField, &QPlainTextEdit::textChanged, this,
            [this] { m_replyButton->setEnabled(!m_textField->toPlainText().isEmpty()); });
    connect(m_replyButton, &QPushButton::clicked, this, &ReplyCommentPopoverViewController::replyAction);
}

void ReplyCommentPopoverViewController::replyAction()
{
    const QString text = m_textField->toPlainText();
    // The method is public and can be called without the button, so the empty text is checked
    // again; calling an empty std::function would throw.
    if (text.isEmpty() || !m_reply)
        return;
    if (const std::optional<QString> error = m_reply(m_comment, text)) {
        m_errorTextField->setText(*error);
        // The label has little room in the popover, so the tooltip carries the full text too.
        m_errorTextField->setToolTip(*error);
        return;
    }
    Q_EMIT didReply();
}

} // namespace ferrow
