/*
 * Wraps a plain text editor for the tags and tells the user's typing apart from text set by the
 * program. Both raise the editor's own change signal; the m_filling flag lets only the typing
 * through as textEdited().
 */
#include "item-actions/ui/metadata/MCSMetadataTagViewController.h"

#include "item-actions/ui/metadata/MCSPropertyRowView.h"
#include "item-actions/metadata/MetadataTags.h"
#include "support/localization/L10n.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace ferrow {

MCSMetadataTagViewController::MCSMetadataTagViewController(QWidget *parent)
    : QWidget(parent)
    , m_titleLabel(new QLabel(L10n::metadataTagLabelTitle(), this))
    , m_tokenField(new QPlainTextEdit(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    QFont bold = m_titleLabel->font();
    bold.setBold(true);
    m_titleLabel->setFont(bold);
    layout->addWidget(m_titleLabel);
    m_tokenField->setPlaceholderText(L10n::metadataTagTokenFieldPlaceholder());
    m_tokenField->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_tokenField->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // Tab moves the focus on, so it can't put a tab character into a tag.
    m_tokenField->setTabChangesFocus(true);
    m_tokenField->setFixedHeight(60);
    layout->addWidget(m_tokenField);
    connect(m_tokenField, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_filling)
            Q_EMIT textEdited(text());
    });
}

void MCSMetadataTagViewController::setText(const QString &text)
{
    // The editor signals the change while setPlainText() is still running, so the flag covers it.
    // Without it, text coming from the model would go back to it as an edit.
    m_filling = true;
    m_tokenField->setPlainText(text);
    m_filling = false;
}

QString MCSMetadataTagViewController::text() const
{
    return m_tokenField->toPlainText();
}

void MCSMetadataTagViewController::setUIEnable(bool enable)
{
    m_tokenField->setEnabled(enable);
    // The tooltip is built from the text held at this moment, so new text has to be set before the
    // editor is disabled.
    m_tokenField->setToolTip(enable ? QString() : MCSPropertyRowView::plainToolTip(MetadataTags::toolTipString(text()).value_or(QString())));
}

} // namespace ferrow
