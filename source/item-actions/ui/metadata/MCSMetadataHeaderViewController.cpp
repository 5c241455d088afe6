/*
 * Builds the strip of thumbnail, file name, uploader line and detail button, and fills it from a
 * stored file name and an optional item. The setters only store their values; updateViews()
 * carries them into the widgets, so it has to follow the setters. The popover is made when the
 * button first needs it, kept for later clicks and refilled from the stored item at each opening.
 */
#include "item-actions/ui/metadata/MCSMetadataHeaderViewController.h"

#include "browsing/ui/ThumbnailImageView.h"
#include "item-actions/ui/metadata/MCSItemInfoViewController.h"
#include "item-actions/metadata/ItemInfoRows.h"
#include "support/localization/L10n.h"
#include "support/ui/PopoverPlacement.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace ferrow {

MCSMetadataHeaderViewController::MCSMetadataHeaderViewController(QWidget *parent)
    : QWidget(parent)
    , m_thumbnailImageView(new ThumbnailImageView(this))
    , m_filenameLabel(new QLabel(this))
    , m_descriptionLabel(new QLabel(this))
    , m_detailButton(new QPushButton(L10n::metadataButtonDetail(), this))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_thumbnailImageView->setFixedSize(ThumbnailImageView::DefaultSize, ThumbnailImageView::DefaultSize);
    layout->addWidget(m_thumbnailImageView);
    auto *texts = new QVBoxLayout;
    // Plain text keeps QLabel from guessing the format: a file name such as "<b>a</b>.txt" shows
    // its characters instead of being rendered.
    for (QLabel *label : {m_filenameLabel, m_descriptionLabel}) {
        label->setTextFormat(Qt::PlainText);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        texts->addWidget(label);
    }
    QFont bold = m_filenameLabel->font();
    bold.setBold(true);
    m_filenameLabel->setFont(bold);
    layout->addLayout(texts, 1);
    m_detailButton->hide();
    layout->addWidget(m_detailButton, 0, Qt::AlignVCenter);
    connect(m_detailButton, &QPushButton::clicked, this, &MCSMetadataHeaderViewController::detailAction);
}

MCSMetadataHeaderViewController::~MCSMetadataHeaderViewController()
{
    // The child widgets are deleted by the QWidget destructor, after this body, so both pointers
    // can still be used here.
    m_thumbnailImageView->cancelDownload();
    if (m_popover)
        m_popover->close();
}

void MCSMetadataHeaderViewController::updateViews()
{
    m_filenameLabel->setText(m_fileName);
    m_descriptionLabel->setText(uploaderLine(m_item));
    m_detailButton->setVisible(showsItemDetails(m_item));
    const QString itemID = m_item && m_item->identifier() ? *m_item->identifier() : QString();
    // A reload of the same item keeps the thumbnail it already has. An empty ID passes the test
    // even when unchanged, so a header without an item still gets its thumbnail view updated.
    if (itemID != m_thumbnailImageView->itemID() || itemID.isEmpty()) {
        m_thumbnailImageView->setItemID(itemID);
        m_thumbnailImageView->updateView();
    }
}

bool MCSMetadataHeaderViewController::isPopoverShown() const
{
    return m_popover && m_popover->isVisible();
}

void MCSMetadataHeaderViewController::detailAction()
{
    if (isPopoverShown()) {
        m_popover->close();
        return;
    }
    if (!m_item)
        return;
    // The QPointer falls back to null if the popover is deleted elsewhere, and the next click then
    // makes a new one.
    if (!m_popover)
        m_popover = new MCSItemInfoViewController(this);
    // The item as it was last loaded, so a save's reload shows in the popover too.
    m_popover->setItem(*m_item);
    m_popover->updateViews();
    showPopover(m_popover, m_detailButton, PopoverEdge::right);
}

} // namespace ferrow
