/*
 * Shows a picture, a name line and a count line for a set of items, with a button for listing
 * them. Setting the targets only stores them; the display changes when updateViews is called, so
 * that call must follow. The wording, the choice of picture and the button's visibility come from
 * ItemSummary, which gets the same targets each time.
 */
#include "item-actions/ui/view/MCSItemSummaryViewController.h"

#include "item-actions/viewmodel/ItemSummary.h"

#include "ui/FileIcon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QToolButton>
#include <QVBoxLayout>

namespace ferrow {

namespace {
constexpr int PictureSize = 48;
}

MCSItemSummaryViewController::MCSItemSummaryViewController(QWidget *parent)
    : QWidget(parent)
    , m_thumbnail(new QLabel(this))
    , m_filenameLabel(new QLabel(this))
    , m_descriptionLabel(new QLabel(this))
    , m_showItemsButton(new QToolButton(this))
{
    auto *layout = new QHBoxLayout(this);
    m_thumbnail->setFixedSize(PictureSize, PictureSize);
    m_thumbnail->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_thumbnail);
    auto *texts = new QVBoxLayout;
    QFont bold = m_filenameLabel->font();
    bold.setBold(true);
    m_filenameLabel->setFont(bold);
    for (QLabel *label : {m_filenameLabel, m_descriptionLabel}) {
        label->setTextFormat(Qt::PlainText);
        // Ignoring the width hint lets a long name be cut off instead of widening the window; the
        // tool tip set in updateViews holds the full line.
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        texts->addWidget(label);
    }
    layout->addLayout(texts, 1);
    m_showItemsButton->setArrowType(Qt::RightArrow);
    m_showItemsButton->setAutoRaise(true);
    m_showItemsButton->hide();
    layout->addWidget(m_showItemsButton);
    // The button is passed along so that the receiver can place a popover beside it.
    connect(m_showItemsButton, &QToolButton::clicked, this, [this] { Q_EMIT didClickShowItemsButton(m_showItemsButton); });
}

void MCSItemSummaryViewController::updateViews()
{
    m_filenameLabel->setText(ItemSummary::nameLine(m_targets));
    m_filenameLabel->setToolTip(m_filenameLabel->text());
    m_descriptionLabel->setText(ItemSummary::countLine(m_targets));
    m_showItemsButton->setVisible(ItemSummary::showsItemsButton(m_targets));
    updateThumbnailImageView();
}

void MCSItemSummaryViewController::updateThumbnailImageView()
{
    // Without a URL the old picture is cleared, so that it does not stay beside new items.
    const std::optional<QUrl> url = ItemSummary::iconURL(m_targets);
    if (!url) {
        m_thumbnail->clear();
        return;
    }
    const QImage image = FileIcon::fileIconImageForURL(*url);
    // The longer side is fitted to 48 pixels and the proportions are kept: a 64 by 32 picture
    // becomes 48 by 24, centred by the label's alignment.
    m_thumbnail->setPixmap(QPixmap::fromImage(image).scaled(PictureSize, PictureSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

} // namespace ferrow
