#include "vorta-sdk-updater/ui/VORTASDKUpdaterViewController.h"

#include "support/UserPage.h"
#include "support/localization/L10n.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace ferrow {

VORTASDKUpdaterViewController::VORTASDKUpdaterViewController(QWidget *parent)
    : QWidget(parent)
    , m_headLabel(new QLabel(this))
    , m_newVersionLabel(new QLabel(this))
    , m_currentVersionLabel(new QLabel(this))
    , m_summaryTitleLabel(new QLabel(this))
    , m_summaryLabel(new QLabel(this))
    , m_openDownloadPageButton(new QPushButton(this))
    , m_closeButton(new QPushButton(this))
{
    // The summary comes from the service: shown as plain text, never as markup.
    for (QLabel *label : {m_headLabel, m_newVersionLabel, m_currentVersionLabel, m_summaryTitleLabel, m_summaryLabel}) {
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
    }
    QFont head = m_headLabel->font();
    head.setBold(true);
    head.setPointSizeF(head.pointSizeF() * 1.15);
    m_headLabel->setFont(head);
    QFont title = m_summaryTitleLabel->font();
    title.setBold(true);
    m_summaryTitleLabel->setFont(title);
    m_summaryLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_summaryLabel->setAlignment(Qt::AlignTop | Qt::AlignLeft);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_openDownloadPageButton);
    buttons->addWidget(m_closeButton);
    m_openDownloadPageButton->setDefault(true);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(8);
    layout->addWidget(m_headLabel);
    layout->addSpacing(4);
    layout->addWidget(m_newVersionLabel);
    layout->addWidget(m_currentVersionLabel);
    layout->addSpacing(8);
    layout->addWidget(m_summaryTitleLabel);
    layout->addWidget(m_summaryLabel, 1);
    layout->addSpacing(8);
    layout->addLayout(buttons);

    connect(m_openDownloadPageButton, &QPushButton::clicked, this, &VORTASDKUpdaterViewController::openDownloadPageAction);
    connect(m_closeButton, &QPushButton::clicked, this, &VORTASDKUpdaterViewController::closeAction);
}

void VORTASDKUpdaterViewController::updateViews()
{
    if (!info)
        return;
    m_headLabel->setText(L10n::vortaSdkUpdaterMessage());
    m_summaryTitleLabel->setText(L10n::vortaSdkUpdaterSummaryTitle());
    m_summaryLabel->setText(info->release.summary);
    m_openDownloadPageButton->setText(L10n::vortaSdkUpdaterOpenDownloadPage());
    m_closeButton->setText(L10n::close());
    m_newVersionLabel->setText(L10n::vortaSdkUpdaterNewVersoin(info->release.versionText()));
    m_currentVersionLabel->setText(L10n::vortaSdkUpdaterCurrentVersion(info->current.versionText()));
    // The buttons take their new texts' widths now, not at the next turn of the event loop.
    layout()->activate();
}

void VORTASDKUpdaterViewController::openDownloadPageAction()
{
    UserPage::openToolboxVORTA();
}

void VORTASDKUpdaterViewController::closeAction()
{
    if (QWidget *holder = window())
        holder->close();
}

} // namespace ferrow
