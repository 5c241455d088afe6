#include "SuggestFolderNameViewController.h"

#include "core/Log.h"

FERROW_LOG_TAG("SuggestFolderNameViewController");

namespace ferrow {

void SuggestFolderNameViewController::setNameFieldText(const QString &text)
{
    m_nameFieldText = text;
}

void SuggestFolderNameViewController::viewDidAppear()
{
    if (!m_delegate)
        return;
    if (const auto suggestion = m_delegate->suggestedName()) {
        m_nameFieldText = *suggestion;
        Q_EMIT nameFieldTextChanged(m_nameFieldText);
    }
}

void SuggestFolderNameViewController::create()
{
    m_name = m_nameFieldText;
    if (m_delegate)
        m_delegate->createButtonClick(this);
    else
        TLOG_WARN(QStringLiteral("no delegate"));
}

void SuggestFolderNameViewController::cancel()
{
    m_name = QString();
    if (m_delegate)
        m_delegate->cancelButtonClick(this);
    else
        TLOG_WARN(QStringLiteral("no delegate"));
}

} // namespace ferrow
