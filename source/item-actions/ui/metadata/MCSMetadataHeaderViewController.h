#pragma once

#include "item-actions/ui/metadata/MCSItemInfoViewController.h"

#include "model/MCSItem.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;

namespace ferrow {

class ThumbnailImageView;

// The top of the metadata and tag windows: the item's thumbnail, its local file name, who
// uploaded it and, for items with media or document details, a button opening the item
// information popover, which always shows the item as last loaded.
class MCSMetadataHeaderViewController : public QWidget
{
    Q_OBJECT

public:
    explicit MCSMetadataHeaderViewController(QWidget *parent = nullptr);
    ~MCSMetadataHeaderViewController() override;

    void setFileName(const QString &fileName) { m_fileName = fileName; }
    void setItem(const std::optional<MCSItem> &item) { m_item = item; }
    const std::optional<MCSItem> &item() const { return m_item; }
    void updateViews();

    // The detail button: opens the popover, or closes the open one.
    void detailAction();
    bool isPopoverShown() const;
    MCSItemInfoViewController *itemInfoViewController() const { return m_popover; }

    QLabel *filenameLabel() const { return m_filenameLabel; }
    QLabel *descriptionLabel() const { return m_descriptionLabel; }
    QPushButton *detailButton() const { return m_detailButton; }
    ThumbnailImageView *thumbnailImageView() const { return m_thumbnailImageView; }

private:
    QString m_fileName;
    std::optional<MCSItem> m_item;
    ThumbnailImageView *m_thumbnailImageView;
    QLabel *m_filenameLabel;
    QLabel *m_descriptionLabel;
    QPushButton *m_detailButton;
    QPointer<MCSItemInfoViewController> m_popover;
};

} // namespace ferrow
