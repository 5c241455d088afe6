/*
 * Draws one job of the download list as a table row and keeps it up to date. configure() lets go
 * of the former job, clears the row, shows the new job and, unless that one is completed, connects
 * to its reports. State and count changes arrive as signals, while the byte totals are read by a
 * timer that runs only in the running state. Each change goes through display(), which applies the
 * rules of DownloadCellDisplay, and then adds its own bar value or text.
 */
#include "downloader/ui/DownloadCellView.h"

#include "downloader/controller/DownloadList.h"
#include "downloader/model/job/DownloadJob.h"
#include "support/ui/FontUtility.h"

#include "core/Log.h"
#include "ui/ValueTransformers.h"

#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>

FERROW_LOG_TAG("DownloadCellView");

namespace ferrow {

namespace {

// The widget counts in steps; byte counts may pass what an int holds.
constexpr int BarSteps = 10000;

// Prefers the program's own named image and falls back to the style's standard icon, so a missing
// image does not leave the row without a picture.
QIcon jobIcon(DownloadCellDisplay::Icon icon, const QStyle *style)
{
    const bool file = icon == DownloadCellDisplay::Icon::file;
    const QIcon named = MCSImageNamedValueTransformer::transformedValue(file ? QStringLiteral("file") : QStringLiteral("folder"))
                            .value<QIcon>();
    if (!named.isNull())
        return named;
    return style->standardIcon(file ? QStyle::SP_FileIcon : QStyle::SP_DirIcon);
}

} // namespace

DownloadCellView::DownloadCellView(DownloadList &list, QWidget *parent)
    : FerrowTableRowView(parent)
    , m_list(list)
    , m_formatter(DownloadCellDisplay::formatter())
{
    setFixedHeight(RowHeight);
    m_iconImageView = new QLabel(this);
    m_iconImageView->setFixedSize(48, 48);
    m_fileNameLabel = new QLabel(this);
    // Plain text shows a name with angle brackets as it is; automatic detection could take it for
    // rich text.
    m_fileNameLabel->setTextFormat(Qt::PlainText);
    QFont nameFont = m_fileNameLabel->font();
    nameFont.setBold(true);
    m_fileNameLabel->setFont(nameFont);
    m_progress = new QProgressBar(this);
    m_progress->setTextVisible(false);
    m_statusLabel = new QLabel(this);
    m_statusLabel->setTextFormat(Qt::PlainText);
    // Digits of one width keep the text from shifting while the byte counts change. Where no such
    // font is returned, the label keeps its own.
    m_statusLabel->setFont(FontUtility::withMonospacedDigits(m_statusLabel->font()).value_or(m_statusLabel->font()));
    m_suspendButton = new QPushButton(this);
    m_cancelButton = new QPushButton(this);
    m_cancelButton->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
    m_cancelButton->setFlat(true);
    m_cancelButton->setFixedSize(28, 28);

    auto *layout = new QGridLayout(this);
    layout->setContentsMargins(16, 10, 12, 10);
    layout->setHorizontalSpacing(12);
    layout->setVerticalSpacing(6);
    // The icon and both buttons span all three rows and are centred beside the name, bar and
    // status, which share the stretching column.
    layout->addWidget(m_iconImageView, 0, 0, 3, 1, Qt::AlignVCenter);
    layout->addWidget(m_fileNameLabel, 0, 1);
    layout->addWidget(m_progress, 1, 1);
    layout->addWidget(m_statusLabel, 2, 1);
    layout->addWidget(m_suspendButton, 0, 2, 3, 1, Qt::AlignVCenter);
    layout->addWidget(m_cancelButton, 0, 3, 3, 1, Qt::AlignVCenter);
    layout->setColumnStretch(1, 1);

    connect(m_cancelButton, &QPushButton::clicked, this, &DownloadCellView::cancelButtonClick);
    connect(m_suspendButton, &QPushButton::clicked, this, &DownloadCellView::suspendButtonClick);
    m_byteTotalsTimer.setInterval(RedrawInterval);
    connect(&m_byteTotalsTimer, &QTimer::timeout, this, &DownloadCellView::takeByteTotals);
    // A row that has not been configured yet shows neither a bar nor buttons.
    resetDisplay();
}

DownloadCellView::~DownloadCellView()
{
    unobserve();
}

void DownloadCellView::configure(std::shared_ptr<DownloadJob> job)
{
    // Must run before m_job is replaced: it needs the former job to disconnect from it.
    unobserve();
    resetDisplay();
    m_job = std::move(job);
    if (!m_job)
        return;
    // Only the kind of job is read from this copy, so false for the current job has no effect
    // here.
    const bool isFile = DownloadCellDisplay::jobOf(*m_job, false).isFile;
    m_iconImageView->setPixmap(jobIcon(isFile ? DownloadCellDisplay::Icon::file : DownloadCellDisplay::Icon::folder, style())
                                   .pixmap(48, 48));
    display();
    // A row made while its job runs shows where the job stands at once.
    takeByteTotals();
    // The last count may have been reported before this row existed, so it is read once here
    // instead of waiting for the next report.
    if (const DownloadJobState state = m_job->state(); state == DownloadJobState::preparing)
        changeTotalCount(m_job->totalCount(), state);
    if (m_job->state() != DownloadJobState::completed)
        observe();
}

void DownloadCellView::resetDisplay()
{
    m_fileNameLabel->clear();
    m_iconImageView->clear();
    m_barValue = 0;
    m_barMaximum = 100;
    // Forgets the former job's totals along with its bar. If they stayed, a new job of the same
    // size would look unchanged and the bar would keep the maximum of 100.
    m_takenBytesWritten = -1;
    m_takenBytesExpected = 0;
    m_byteTotalsTimer.stop();
    // Also ends the busy state of a row whose former job was preparing.
    m_progress->setRange(0, BarSteps);
    m_progress->setValue(0);
    m_progress->hide();
    m_statusLabel->clear();
    m_suspendButton->hide();
    m_cancelButton->hide();
}

void DownloadCellView::observe()
{
    DownloadJob *job = m_job.get();
    // Reports come from the job's own threads: the row as context makes them queued calls here.
    // The byte totals are read by the timer instead (see the class).
    connect(job, &DownloadJob::totalCountChanged, this, &DownloadCellView::changeTotalCount);
    connect(job, &DownloadJob::stateChanged, this, &DownloadCellView::changeState);
    // A job that is already running may report no further state change for a while, so the timer
    // is started here and not only in changeState().
    followByteTotals();
}

void DownloadCellView::unobserve()
{
    m_byteTotalsTimer.stop();
    // Cuts all connections from the job to this row at once, so a signal newly connected in
    // observe() needs no line here. The job is released only afterwards.
    if (m_job)
        disconnect(m_job.get(), nullptr, this, nullptr);
    m_job.reset();
}

void DownloadCellView::followByteTotals()
{
    if (m_job && m_job->state() == DownloadJobState::running) {
        // Starting an active timer again would restart its interval and put off the next reading.
        if (!m_byteTotalsTimer.isActive())
            m_byteTotalsTimer.start();
    } else {
        m_byteTotalsTimer.stop();
    }
}

void DownloadCellView::takeByteTotals()
{
    if (!m_job)
        return;
    // The total is taken before the written count, because a count above the bar's maximum is
    // dropped. For a file of 5000 bytes, 3000 written would be refused against the reset maximum
    // of 100, but fits once the maximum is 5000.
    const qint64 expected = m_job->totalBytesExpectedToWrite();
    if (expected != m_takenBytesExpected) {
        m_takenBytesExpected = expected;
        changeTotalBytesExpectedToWrite(expected);
    }
    // Written bytes mean nothing on a bar without its total, which a job may set just after them.
    if (m_takenBytesExpected <= 0)
        return;
    const qint64 written = m_job->totalBytesWritten();
    if (written != m_takenBytesWritten) {
        m_takenBytesWritten = written;
        changeTotalBytesWritten(written);
    }
}

// Uses m_job without a check, so callers must make sure there is a job. It sets only what the
// state decides; without a status text the label keeps what a byte or count report wrote.
void DownloadCellView::display()
{
    const DownloadCellDisplay display = DownloadCellDisplay::of(DownloadCellDisplay::jobOf(*m_job, m_list.isCurrentJob(*m_job)));
    m_fileNameLabel->setText(display.fileName);
    m_fileNameLabel->show();

    switch (display.bar) {
    case DownloadCellDisplay::Bar::hidden:
        m_progress->setRange(0, BarSteps);
        m_progress->hide();
        break;
    case DownloadCellDisplay::Bar::determinate:
        // Ends the busy state when a job goes from preparing to running; otherwise the bar would
        // go on moving without showing a value.
        m_progress->setRange(0, BarSteps);
        showBar();
        m_progress->show();
        break;
    case DownloadCellDisplay::Bar::indeterminate:
        m_progress->setRange(0, 0); // a busy bar
        m_progress->show();
        break;
    }
    if (display.statusText)
        m_statusLabel->setText(*display.statusText);
    m_cancelButton->setVisible(display.cancelButtonVisible);
    m_suspendButton->setVisible(display.suspendButtonVisible);
    m_suspendButton->setText(display.suspendButtonTitle);
}

// Turns bytes into widget steps: 1500 of 6000 bytes is 0.25, which sets 2500 of 10000 steps. A
// maximum of 0 gives an empty bar instead of a division by zero, and the clamp holds the bar at
// full when the maximum drops below the value already shown.
void DownloadCellView::showBar()
{
    const double fraction = m_barMaximum > 0 ? double(m_barValue) / double(m_barMaximum) : 0.0;
    m_progress->setValue(int(std::clamp(fraction, 0.0, 1.0) * BarSteps));
}

void DownloadCellView::changeTotalBytesWritten(qint64 totalBytesWritten)
{
    if (!m_job) {
        TLOG_ERROR(QStringLiteral("job is nil"));
        return;
    }
    display();
    // Uses the job's state of this moment, so a count read just as the job stops running no longer
    // changes the bar.
    const auto update = DownloadCellDisplay::bytesUpdate(totalBytesWritten, m_barMaximum, m_job->state(), m_formatter);
    if (!update) {
        if (totalBytesWritten > m_barMaximum)
            TLOG_DEBUG(QStringLiteral("prevent flicker"));
        return;
    }
    m_barValue = update->value;
    showBar();
    m_statusLabel->setText(update->text);
}

void DownloadCellView::changeTotalBytesExpectedToWrite(qint64 totalBytesExpectedToWrite)
{
    if (!m_job) {
        TLOG_ERROR(QStringLiteral("job is nil"));
        return;
    }
    display();
    // The value stays and only its share changes: 3000 bytes fill 0.6 of a bar of 5000, but half
    // of a bar of 6000.
    m_barMaximum = totalBytesExpectedToWrite;
    showBar();
}

void DownloadCellView::changeTotalCount(qint64 totalCount, DownloadJobState state)
{
    // A queued report can still be delivered after the row has disconnected, so the job may be
    // gone by now.
    if (!m_job) {
        TLOG_ERROR(QStringLiteral("job is nil"));
        return;
    }
    // Judged by the state the count was made in: the job's own may have moved on since (a
    // folder's last count comes just before it runs), and the running state's report follows.
    if (state != DownloadJobState::preparing) {
        TLOG_ERROR(QStringLiteral("a count while %1, expected preparing").arg(stateDescription(state)));
        return;
    }
    display();
    m_statusLabel->setText(DownloadCellDisplay::countText(totalCount));
}

// The reported state goes only into the log. What the row shows is read from the job itself, which
// may have moved on before this queued call runs.
void DownloadCellView::changeState(DownloadJobState state)
{
    if (!m_job) {
        TLOG_ERROR(QStringLiteral("job is nil"));
        return;
    }
    TLOG_DEBUG(QStringLiteral("job: %1, state: %2").arg(m_job->name(), stateDescription(state)));
    display();
    // When the job starts running, this fills the bar at once instead of one timer interval later.
    takeByteTotals();
    followByteTotals();
}

void DownloadCellView::cancelButtonClick()
{
    TLOG_DEBUG(QStringLiteral("cancelButtonClick"));
    if (!m_job) {
        TLOG_ERROR(QStringLiteral("job is nil"));
        return;
    }
    // The row changes nothing itself; it redraws when the job reports its new state.
    m_job->cancel();
}

void DownloadCellView::suspendButtonClick()
{
    TLOG_DEBUG(QStringLiteral("suspendButtonClick"));
    if (!m_job) {
        TLOG_ERROR(QStringLiteral("job is nil"));
        return;
    }
    // Read once, so both tests judge the same state. In other states a click does nothing, for
    // instance when the job has moved on just before it.
    const DownloadJobState state = m_job->state();
    if (state == DownloadJobState::preparing || state == DownloadJobState::running)
        m_job->pause();
    else if (state == DownloadJobState::suspended)
        m_job->resume();
}

} // namespace ferrow
