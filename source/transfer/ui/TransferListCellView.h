#pragma once

#include "transfer/upload/model/TransferJob.h"

#include "support/ui/FerrowTableRowView.h"

#include <QTimer>

#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;

namespace ferrow {

class UploadJobQueue;

// One row of the transfer list: the job's icon and name, a progress bar, a status line, a
// cancel and a pause/resume button. What it shows follows TransferListRow's rules; it changes
// on the main thread only, whatever thread the job changes on.
class TransferListCellView : public FerrowTableRowView
{
    Q_OBJECT

public:
    static constexpr int RowHeight = 106;

    explicit TransferListCellView(UploadJobQueue &queue, QWidget *parent = nullptr);
    ~TransferListCellView() override;

    // Shows `job` and follows its state and progress from now on.
    void configure(std::shared_ptr<UploadJob> job);
    // Stops following the job and resets the row (the job stays until the next configure()).
    void prepareForReuse();

    const std::shared_ptr<UploadJob> &job() const { return m_job; }

    // The buttons' actions.
    void cancelButtonClick();
    void switchButtonClick();

    // For tests and screenshots.
    QProgressBar *progressBar() const { return m_progress; }
    QLabel *nameLabel() const { return m_itemNameLabel; }
    QLabel *statusLabel() const { return m_statusLabel; }
    QPushButton *cancelButton() const { return m_cancelButton; }
    QPushButton *switchButton() const { return m_switchButton; }

private:
    void observe();
    void unobserve();
    void displayInitial();
    void changeState(const TransferState *from, const TransferState *to);
    void changeFractionCompleted(double fraction);
    void showFractionCompleted();
    void display(const TransferState *from, const TransferState *to);

    UploadJobQueue &m_queue;
    std::shared_ptr<UploadJob> m_job;
    QMetaObject::Connection m_stateObserver;
    QMetaObject::Connection m_fractionCompletedObserver;
    // Progress reaches the row at most this often: more would only cost the job its time.
    static constexpr int ProgressRefreshMilliseconds = 100;
    QTimer m_progressRefresh;
    double m_fraction = 0.0;

    QLabel *m_iconImageView;
    QLabel *m_itemNameLabel;
    QProgressBar *m_progress;
    QLabel *m_statusLabel;
    QPushButton *m_cancelButton;
    QPushButton *m_switchButton;
};

} // namespace ferrow
