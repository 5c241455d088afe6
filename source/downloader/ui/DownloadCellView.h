#pragma once

#include "downloader/view/DownloadCellDisplay.h"
#include "support/ui/FerrowTableRowView.h"

#include <QTimer>

#include <chrono>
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
//
// The byte totals change with every piece the job receives, on the job's thread. The row does not
// take those reports one by one (each would be an event handed to the main thread and a redraw
// that nobody can see): while the job runs, it reads the totals RedrawInterval apart and redraws
// only what changed. State and count changes still come as they happen.
class DownloadCellView : public FerrowTableRowView
{
    Q_OBJECT

public:
    static constexpr int RowHeight = 106;
    static constexpr std::chrono::milliseconds RedrawInterval{100};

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
    // Runs the byte totals' timer while the job is running.
    void followByteTotals();
    // Takes the job's byte totals where they differ from those last taken.
    void takeByteTotals();
    void changeTotalBytesWritten(qint64 totalBytesWritten);
    void changeTotalBytesExpectedToWrite(qint64 totalBytesExpectedToWrite);
    // `state`: the job's when it counted.
    void changeTotalCount(qint64 totalCount, DownloadJobState state);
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
    // The totals last taken from the job: a job's total starts at 0, which leaves the bar at its
    // reset maximum, while its first written count, 0 included, is always shown.
    qint64 m_takenBytesWritten = -1;
    qint64 m_takenBytesExpected = 0;
    QTimer m_byteTotalsTimer;
};

} // namespace ferrow
