/*
 * Builds the header's thumbnail and two text lines once, then fills them from the model on each
 * updateViews() call. The model is not kept, so the header changes only when its owner calls
 * again. Texts are rewritten every time, the thumbnail only for a different item.
 */
#include "comment/ui/CommentHeaderViewController.h"

#include "comment/CommentWindowModel.h"

#include "browsing/ui/ThumbnailImageView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace ferrow {

CommentHeaderViewController::CommentHeaderViewController(QWidget *parent)
    : HeaderPlaceholderView(parent)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 8);
    m_thumbnailImageView = new ThumbnailImageView(this);
    m_thumbnailImageView->setFixedSize(ThumbnailImageView::DefaultSize, ThumbnailImageView::DefaultSize);
    layout->addWidget(m_thumbnailImageView);
    auto *texts = new QVBoxLayout;
    m_filenameLabel = new QLabel(this);
    // Without this QLabel guesses the format, and a file name containing tags could be rendered as
    // markup.
    m_filenameLabel->setTextFormat(Qt::PlainText);
    QFont bold = m_filenameLabel->font();
    bold.setBold(true);
    m_filenameLabel->setFont(bold);
    m_descriptionLabel = new QLabel(this);
    m_descriptionLabel->setTextFormat(Qt::PlainText);
    // The stretches above and below keep the two lines vertically centred beside the thumbnail.
    texts->addStretch();
    texts->addWidget(m_filenameLabel);
    texts->addWidget(m_descriptionLabel);
    texts->addStretch();
    layout->addLayout(texts, 1);
    // The 16 is the layout's top and bottom margins, 8 each; change them together.
    setFixedHeight(ThumbnailImageView::DefaultSize + 16);
}

void CommentHeaderViewController::updateViews(const CommentWindowModel &model)
{
    if (model.url().isEmpty() || !model.item())
        return;
    m_filenameLabel->setText(model.fileName());
    m_filenameLabel->setToolTip(model.fileName());
    m_descriptionLabel->setText(model.headerCountText());
    // Updates for the same item, such as a new comment count, leave the thumbnail alone.
    if (m_thumbnailImageView->itemID() != model.itemID()) {
        m_thumbnailImageView->setItemID(model.itemID());
        m_thumbnailImageView->updateView();
    }
}

} // namespace ferrow
