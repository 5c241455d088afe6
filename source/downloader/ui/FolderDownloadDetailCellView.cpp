/*
 * Draws one file of a folder download as an icon, a path and the result below it. The constructor
 * builds the widgets and the picture, which is the same for each row. configure() fills in the
 * rest and may be called again, as it sets the texts, the visibility and the colour anew each
 * time.
 */
#include "downloader/ui/FolderDownloadDetailCellView.h"

#include "ui/ValueTransformers.h"

#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QStyle>

namespace ferrow {

FolderDownloadDetailCellView::FolderDownloadDetailCellView(QWidget *parent)
    : FerrowTableRowView(parent)
{
    // Must equal the size hint that the details window gives the row's item.
    setFixedHeight(FolderDownloadDetailViewController::RowHeight);
    m_iconImageView = new QLabel(this);
    m_iconImageView->setFixedSize(40, 40);
    QIcon icon = MCSImageNamedValueTransformer::transformedValue(QStringLiteral("file")).value<QIcon>();
    if (icon.isNull())
        icon = style()->standardIcon(QStyle::SP_FileIcon);
    m_iconImageView->setPixmap(icon.pixmap(40, 40));

    m_filePathLabel = new QLabel(this);
    // Keeps a path with angle brackets from being taken for rich text.
    m_filePathLabel->setTextFormat(Qt::PlainText);
    m_filePathLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_statusLabel = new QLabel(this);
    m_statusLabel->setTextFormat(Qt::PlainText);
    m_statusLabel->setWordWrap(true);

    auto *layout = new QGridLayout(this);
    layout->setContentsMargins(16, 8, 12, 8);
    layout->setHorizontalSpacing(12);
    layout->setVerticalSpacing(4);
    layout->addWidget(m_iconImageView, 0, 0, 2, 1, Qt::AlignVCenter);
    layout->addWidget(m_filePathLabel, 0, 1);
    layout->addWidget(m_statusLabel, 1, 1);
    layout->setColumnStretch(1, 1);
}

void FolderDownloadDetailCellView::configure(const FolderDownloadDetailViewController::Row &row)
{
    m_filePathLabel->setText(row.path);
    // A file without a status hides the label, and its text is emptied too, so no earlier result
    // remains.
    m_statusLabel->setVisible(row.status.has_value());
    m_statusLabel->setText(row.status.value_or(QString()));
    // A failure stands out; a result otherwise stays quieter than the path.
    m_statusLabel->setStyleSheet(row.failed ? QStringLiteral("color: #c0392b;") : QStringLiteral("color: palette(dark);"));
}

} // namespace ferrow
