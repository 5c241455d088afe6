#include "TransferListCellView.h"

#include "transfer/upload/list/TransferListRow.h"
#include "transfer/upload/queue/UploadJobQueue.h"

#include "support/ui/FontUtility.h"

#include "core/Dispatch.h"
#include "core/Log.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace ferrow {

namespace {

// The progress bar shows fractions in thousandths.
constexpr int ProgressScale = 1000;

void apply(QPushButton *button, const TransferListRow::Button &display)
{
    button->setText(display.title);
    button->setVisible(display.visible);
}

} // namespace

TransferListCellView::TransferListCellView(UploadJobQueue &queue, QWidget *parent)
    : FerrowTableRowView(parent)
    , m_queue(queue)
    , m_iconImageView(new QLabel(this))
    , m_itemNameLabel(new QLabel(this))
    , m_progress(new QProgressBar(this))
    , m_statusLabel(new QLabel(this))
    , m_cancelButton(new QPushButton(this))
    , m_switchButton(new QPushButton(this))
{
    LOG_INFO(QString());
    setFixedHeight(RowHeight);
    m_iconImageView->setFixedSize(48, 48);
    m_itemNameLabel->setTextFormat(Qt::PlainText);
    m_itemNameLabel->setTextInteractionFlags(Qt::NoTextInteraction);
    m_statusLabel->setTextFormat(Qt::PlainText);
    // An error may take two lines.
    m_statusLabel->setWordWrap(true);
    m_statusLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_progress->setTextVisible(false);

    auto *text = new QVBoxLayout;
    text->addWidget(m_itemNameLabel);
    text->addWidget(m_progress);
    text->addWidget(m_statusLabel);
    auto *buttons = new QVBoxLayout;
    buttons->addWidget(m_switchButton);
    buttons->addWidget(m_cancelButton);
    buttons->addStretch();
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    row->addWidget(m_iconImageView, 0, Qt::AlignTop);
    row->addLayout(text, 1);
    row->addLayout(buttons);

    m_progressRefresh.setSingleShot(true);
    m_progressRefresh.setInterval(ProgressRefreshMilliseconds);
    connect(&m_progressRefresh, &QTimer::timeout, this, &TransferListCellView::showFractionCompleted);
    connect(m_cancelButton, &QPushButton::clicked, this, &TransferListCellView::cancelButtonClick);
    connect(m_switchButton, &QPushButton::clicked, this, &TransferListCellView::switchButtonClick);
}

TransferListCellView::~TransferListCellView()
{
    LOG_INFO(QString());
    unobserve();
}

void TransferListCellView::configure(std::shared_ptr<UploadJob> job)
{
    LOG_INFO(QString());
    unobserve();
    m_job = std::move(job);
    displayInitial();
    display(nullptr, nullptr);
    observe();
}

void TransferListCellView::prepareForReuse()
{
    LOG_INFO(QString());
    unobserve();
    if (m_job)
        displayInitial();
}

void TransferListCellView::observe()
{
    LOG_INFO(QString());
    if (!m_job)
        return;
    // Handed to this row's thread: the job changes on its own queue.
    m_stateObserver = dispatchSignal(m_job.get(), &TransferJob::stateChanged, this, &TransferListCellView::changeState);
    m_fractionCompletedObserver
        = dispatchSignal(m_job.get(), &TransferJob::progressChanged, this, &TransferListCellView::changeFractionCompleted);
}

void TransferListCellView::unobserve()
{
    m_progressRefresh.stop();
    disconnect(m_stateObserver);
    disconnect(m_fractionCompletedObserver);
    m_stateObserver = {};
    m_fractionCompletedObserver = {};
}

void TransferListCellView::displayInitial()
{
    LOG_INFO(QString());
    const TransferListRow::Initial initial = TransferListRow::initial(*m_job);
    apply(m_cancelButton, initial.cancelButton);
    apply(m_switchButton, initial.switchButton);
    if (initial.icon) {
        const QStyle::StandardPixmap pixmap = *initial.icon == TransferListRow::Icon::Folder ? QStyle::SP_DirIcon : QStyle::SP_FileIcon;
        m_iconImageView->setPixmap(style()->standardIcon(pixmap).pixmap(m_iconImageView->size()));
    }
    m_itemNameLabel->setText(initial.name);
    m_progress->setVisible(false);
    m_progress->setRange(0, ProgressScale);
    const double maximum = initial.progress.maximum.value_or(0.0);
    m_progress->setValue(maximum > 0.0 ? int(initial.progress.value.value_or(0.0) / maximum * ProgressScale) : 0);
    if (const auto font = FontUtility::withMonospacedDigits(m_statusLabel->font()))
        m_statusLabel->setFont(*font);
    m_statusLabel->setText(initial.status);
}

void TransferListCellView::changeState(const TransferState *from, const TransferState *to)
{
    if (!m_job)
        return;
    LOG_DEBUG(QStringLiteral("job: ") + m_job->name() + QStringLiteral(" state: ") + (to ? to->name() : QString()));
    if (!from || !to)
        qFatal("unexpected");
    display(from, to);
}

void TransferListCellView::changeFractionCompleted(double fraction)
{
    m_fraction = fraction;
    if (!m_progressRefresh.isActive())
        m_progressRefresh.start();
}

void TransferListCellView::showFractionCompleted()
{
    if (!m_job)
        return;
    const double fraction = m_fraction;
    display(nullptr, nullptr);
    const auto text = TransferListRow::progressText(*m_job, fraction);
    if (!text)
        return;
    m_progress->setRange(0, ProgressScale);
    m_progress->setValue(int(fraction * ProgressScale));
    m_progress->setVisible(true);
    m_statusLabel->setText(*text);
}

void TransferListCellView::display(const TransferState *from, const TransferState *to)
{
    const std::shared_ptr<UploadJob> current = m_queue.current();
    const TransferListRow row = TransferListRow::of(m_job.get(), current.get(), from, to);
    if (row.progress) {
        const TransferListRow::Progress &progress = *row.progress;
        m_progress->setVisible(progress.visible);
        if (progress.indeterminate) {
            // A busy indicator: Qt's bar animates by itself when its range is empty.
            m_progress->setRange(0, 0);
        } else {
            m_progress->setRange(0, ProgressScale);
            if (progress.value)
                m_progress->setValue(int(*progress.value * ProgressScale / std::max(*progress.maximum, 1e-9)));
        }
    }
    if (row.status) {
        m_statusLabel->setVisible(true);
        m_statusLabel->setText(*row.status);
        m_statusLabel->setToolTip(*row.status);
    }
    if (row.cancelButton)
        apply(m_cancelButton, *row.cancelButton);
    if (row.switchButton)
        apply(m_switchButton, *row.switchButton);
}

void TransferListCellView::cancelButtonClick()
{
    LOG_INFO(QString());
    if (m_job)
        m_queue.cancel(m_job);
}

void TransferListCellView::switchButtonClick()
{
    LOG_INFO(QString());
    if (m_job)
        m_queue.switching(m_job);
}

} // namespace ferrow
