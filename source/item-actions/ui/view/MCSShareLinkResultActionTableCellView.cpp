/*
 * Offers copy and mail buttons for one result row and reports clicks with the row number given at
 * construction. That number never changes, so a table whose rows move would need new cells.
 */
#include "item-actions/ui/view/MCSShareLinkResultActionTableCellView.h"

#include "support/localization/L10n.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QToolButton>

namespace ferrow {

MCSShareLinkResultActionTableCellView::MCSShareLinkResultActionTableCellView(int row, QWidget *parent)
    : QWidget(parent)
    , m_row(row)
    , m_copyButton(new QToolButton(this))
    , m_mailButton(new QToolButton(this))
{
    setAutoFillBackground(true);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 0, 4, 0);
    layout->setSpacing(0);
    m_copyButton->setText(L10n::shareLinkResultButtonCopyTitle());
    m_mailButton->setIcon(QIcon::fromTheme(QStringLiteral("mail-send")));
    m_mailButton->setText(L10n::shareLinkResultButtonMailTitle());
    m_mailButton->setToolTip(L10n::shareLinkResultButtonMailTitle());
    // An icon theme may lack this icon; the button then shows its title instead of staying blank.
    m_mailButton->setToolButtonStyle(m_mailButton->icon().isNull() ? Qt::ToolButtonTextOnly : Qt::ToolButtonIconOnly);
    layout->addWidget(m_copyButton);
    layout->addWidget(m_mailButton);
    layout->addStretch(1);
    connect(m_copyButton, &QToolButton::clicked, this, [this] { Q_EMIT didClickCopy(m_row); });
    connect(m_mailButton, &QToolButton::clicked, this, [this] { Q_EMIT didClickMail(m_row); });
}

} // namespace ferrow
