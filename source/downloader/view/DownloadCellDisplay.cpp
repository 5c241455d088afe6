/*
 * Decides what a row of the download list shows, without touching a widget. jobOf() copies what
 * the rules need out of a live job, and of() turns that copy into the bar, text and buttons for
 * its state. bytesUpdate() and countText() supply the texts that of() leaves open while a job runs
 * or prepares.
 */
#include "downloader/view/DownloadCellDisplay.h"

#include "downloader/model/job/DownloadJob.h"
#include "downloader/model/job/FileDownloadJob.h"
#include "support/localization/L10n.h"

namespace ferrow {

DownloadCellDisplay DownloadCellDisplay::of(const Job &job)
{
    using enum DownloadJobState;
    DownloadCellDisplay display;
    display.fileName = job.name;
    display.icon = job.isFile ? Icon::file : Icon::folder;

    switch (job.state) {
    case preparing:
        display.bar = Bar::indeterminate;
        break;
    case running:
    case canceling:
        display.bar = Bar::determinate;
        break;
    default:
        // Covers suspended, verifying and completed among others, so a paused row shows no bar.
        display.bar = Bar::hidden;
        break;
    }

    switch (job.state) {
    case initial:
        display.statusText = L10n::downloadCellStateSuspended();
        break;
    case suspended:
        // A folder whose listing failed waits to be resumed: the row says why.
        display.statusText = job.error ? job.error->localizedDescription() : L10n::downloadCellStateSuspended();
        break;
    case canceling:
    case resuming:
        // An empty text clears the label; with none, the last byte count would stay on the row.
        display.statusText = QString();
        break;
    case completed:
        // An error goes before the cancel mark: a job with both shows the error.
        if (job.error)
            display.statusText = job.error->localizedDescription();
        else
            display.statusText = job.isCancelled ? L10n::downloadCellStateCancelled() : L10n::downloadCellStateCompleted();
        break;
    case verifying:
        display.statusText = L10n::downloadCellStateVerifying();
        break;
    default:
        // A state added without a case of its own also ends here and keeps the row's former text.
        break; // preparing and running: the reports write it
    }

    // Not offered while the job is between two states or has ended; a paused or waiting job can
    // still be cancelled.
    display.cancelButtonVisible = job.state != canceling && job.state != completed && job.state != resuming;

    if (job.isCurrentJob && (job.state == preparing || job.state == running)) {
        display.suspendButtonVisible = true;
        display.suspendButtonTitle = L10n::downloadCellButtonSuspend();
    } else if (job.isCurrentJob && job.state == suspended) {
        display.suspendButtonVisible = true;
        display.suspendButtonTitle = L10n::downloadCellButtonResume();
    }
    return display;
}

DownloadCellDisplay::Job DownloadCellDisplay::jobOf(const DownloadJob &job, bool isCurrentJob)
{
    // Any job that is not a FileDownloadJob counts as a folder. The values are matched to the
    // fields of Job by position, so a change of their order there must be made here too.
    return {job.name(), dynamic_cast<const FileDownloadJob *>(&job) != nullptr, job.state(), job.error(), isCurrentJob,
            job.isCancelled()};
}

std::optional<DownloadCellDisplay::BytesUpdate> DownloadCellDisplay::bytesUpdate(qint64 totalBytesWritten, qint64 barMaximum,
                                                                                 DownloadJobState state, const ByteCountFormatter &formatter)
{
    // A count equal to the maximum passes, so the bar can fill: 5000 of 5000 is shown, 5001 is
    // not.
    if (totalBytesWritten > barMaximum || state != DownloadJobState::running)
        return std::nullopt;
    return BytesUpdate{totalBytesWritten,
                       QStringLiteral("%1 / %2").arg(formatter.string(totalBytesWritten), formatter.string(barMaximum))};
}

QString DownloadCellDisplay::countText(qint64 totalCount)
{
    return QString::number(totalCount) + QLatin1Char(' ') + L10n::downloadCellStatePreparing();
}

ByteCountFormatter DownloadCellDisplay::formatter()
{
    ByteCountFormatter formatter;
    formatter.setAllowsNonnumericFormatting(false);
    // Padding keeps the text from getting shorter whenever a fraction ends in 0.
    formatter.setZeroPadsFractionDigits(true);
    return formatter;
}

} // namespace ferrow
