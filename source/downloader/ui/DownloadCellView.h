#pragma once

#include "downloader/view/DownloadCellDisplay.h"
#include "support/ui/FerrowTableRowView.h"

#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;

namespace ferrow {

class DownloadJob;
class DownloadList;

// One row of the download list: the job's icon and name, a progress bar, a status text, a
// cancel button and, for the list's current job, a pause or resume button. The row follows its
// job's reports on the main thread; what the list does with a finished job is the list's own
// business (DownloadList), so a row that is never made changes nothing.
class DownloadCellView : public FerrowTableRowView
{
    Q_OBJECT

public:
    static constexpr int RowHeight = 106;

    explicit DownloadCellView(DownloadList &list, QWidget *parent = nullptr);
    ~DownloadCellView() override;

    // Shows `job` and follows it until the row shows another job or goes; a completed job is
    // shown once and not followed.
    void configure(std::shared_ptr<DownloadJob> job);
    std::shared_ptr<DownloadJob> job() const { return m_job; }

    // The button actions.
    void cancelButtonClick();
    void suspendButtonClick();

    QLabel *fileNameLabel() const { return m_fileNameLabel; }
    QLabel *statusLabel() const { return m_statusLabel; }
    QProgressBar *progress() const { return m_progress; }
    QPushButton *suspendButton() const { return m_suspendButton; }
    QPushButton *cancelButton() const { return m_cancelButton; }
    // The bar's value and maximum in bytes (the widget itself counts in steps).
    qint64 progressValue() const { return m_barValue; }
    qint64 progressMaximum() const { return m_barMaximum; }

private:
    void resetDisplay();
    void observe();
    void unobserve();
    void display();
    void changeTotalBytesWritten(qint64 totalBytesWritten);
    void changeTotalBytesExpectedToWrite(qint64 totalBytesExpectedToWrite);
    void changeTotalCount(qint64 totalCount);
    void changeState(DownloadJobState state);
    void showBar();

    DownloadList &m_list;
    std::shared_ptr<DownloadJob> m_job;
    const ByteCountFormatter m_formatter;
    QLabel *m_iconImageView = nullptr;
    QLabel *m_fileNameLabel = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_statusLabel = nullptr;
    QPushButton *m_suspendButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
    qint64 m_barValue = 0;
    qint64 m_barMaximum = 100;
};

} // namespace ferrow
