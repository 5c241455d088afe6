#pragma once

#include "browsing/ui/HeaderPlaceholderView.h"

class QLabel;

namespace ferrow {

class CommentWindowModel;
class ThumbnailImageView;

// The comment window's header: the item's name (also its tool tip), the count of its comments
// and its thumbnail.
class CommentHeaderViewController : public HeaderPlaceholderView
{
    Q_OBJECT

public:
    explicit CommentHeaderViewController(QWidget *parent = nullptr);

    // Shows the model's item; nothing changes before the item is in.
    void updateViews(const CommentWindowModel &model);

    QLabel *filenameLabel() const { return m_filenameLabel; }
    QLabel *descriptionLabel() const { return m_descriptionLabel; }
    ThumbnailImageView *thumbnailImageView() const { return m_thumbnailImageView; }

private:
    QLabel *m_filenameLabel = nullptr;
    QLabel *m_descriptionLabel = nullptr;
    ThumbnailImageView *m_thumbnailImageView = nullptr;
};

} // namespace ferrow
