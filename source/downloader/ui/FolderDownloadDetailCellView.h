#pragma once

#include "downloader/controller/FolderDownloadDetailViewController.h"
#include "support/ui/FerrowTableRowView.h"

class QLabel;

namespace ferrow {

// One row of the folder download details: a file icon, the file's path and how it ended.
class FolderDownloadDetailCellView : public FerrowTableRowView
{
    Q_OBJECT

public:
    explicit FolderDownloadDetailCellView(QWidget *parent = nullptr);

    void configure(const FolderDownloadDetailViewController::Row &row);

    QLabel *filePathLabel() const { return m_filePathLabel; }
    QLabel *statusLabel() const { return m_statusLabel; }

private:
    QLabel *m_iconImageView = nullptr;
    QLabel *m_filePathLabel = nullptr;
    QLabel *m_statusLabel = nullptr;
};

} // namespace ferrow
