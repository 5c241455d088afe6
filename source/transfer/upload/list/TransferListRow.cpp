#include "TransferListRow.h"

#include "support/localization/L10n.h"
#include "model/MCSItem.h"

namespace ferrow {

namespace {

const UploadJob *asUploadJob(const TransferJob *job)
{
    return dynamic_cast<const UploadJob *>(job);
}

TransferListRow::Button shown(const QString &title)
{
    return TransferListRow::Button{true, title};
}

TransferListRow::Button hidden()
{
    return TransferListRow::Button{false, QString()};
}

std::optional<TransferListRow::Progress> progressFor(const UploadJob &job, const TransferState *from,
                                                     const TransferState *to)
{
    if (from == to)
        return std::nullopt;
    TransferListRow::Progress progress;
    if (job.isExecuting()) {
        progress.visible = true;
        if (job.isUploading()) {
            progress.value = 0.0;
            progress.maximum = 1.0;
        } else {
            progress.indeterminate = true;
            progress.animating = true;
        }
    }
    return progress;
}

std::optional<QString> statusFor(const UploadJob &job)
{
    if (job.isTerminated()) {
        if (const auto error = job.error())
            return error->localizedDescription();
        return L10n::transferStateTerminated();
    }
    if (job.isSuspended())
        return L10n::transferStateSuspended();
    if (job.isReady()) {
        const TransferState *state = &job.state();
        if (isState<FolderUploadScanningState>(state) || isState<FolderUploadPrecheckingState>(state))
            return L10n::transferUploadFolderStateScanning();
        if (isState<FolderUploadCreatingState>(state))
            return L10n::transferUploadFolderStateCreating();
        return std::nullopt;
    }
    return L10n::transferStateInitial();
}

TransferListRow::Button cancelFor(const UploadJob &job)
{
    if (!job.isReady() || job.isExecuting() || job.isSuspended())
        return shown(L10n::transferCancel());
    return hidden();
}

TransferListRow::Button switchFor(const UploadJob &job, const TransferJob *current)
{
    if (current != &job)
        return hidden();
    if (job.isSuspended())
        return shown(L10n::transferResume());
    if (job.isExecuting())
        return shown(L10n::transferSuspend());
    return hidden();
}

} // namespace

TransferListRow TransferListRow::of(const TransferJob *job, const TransferJob *current, const TransferState *from,
                                    const TransferState *to)
{
    TransferListRow row;
    const UploadJob *upload = asUploadJob(job);
    if (!upload)
        return row;
    row.progress = progressFor(*upload, from, to);
    row.status = statusFor(*upload);
    row.cancelButton = cancelFor(*upload);
    row.switchButton = switchFor(*upload, current);
    return row;
}

TransferListRow::Initial TransferListRow::initial(const TransferJob &job)
{
    Initial initial;
    // The kind of an upload job shows in the kind of its states.
    const TransferState *state = &job.state();
    if (asUploadJob(&job) && dynamic_cast<const FileUploadState *>(state))
        initial.icon = Icon::File;
    else if (asUploadJob(&job) && dynamic_cast<const FolderUploadState *>(state))
        initial.icon = Icon::Folder;
    initial.name = job.name();
    initial.progress.value = double(job.totalBytes());
    initial.progress.maximum = double(job.totalBytesExpected());
    initial.cancelButton = hidden();
    initial.switchButton = hidden();
    return initial;
}

std::optional<QString> TransferListRow::progressText(const TransferJob &job, double fraction)
{
    if (!job.isExecuting())
        return std::nullopt;
    // A folder job tells its scan and its folder creation in words until its files go.
    if (dynamic_cast<const FolderUploadState *>(&job.state()) && !isState<FolderUploadRunningState>(&job.state()))
        return std::nullopt;
    return progressText(job.progress().total, fraction);
}

QString TransferListRow::progressText(quint64 total, double fraction)
{
    const ByteCountStyle style{false, true};
    const auto done = qint64(double(total) * fraction);
    return QStringLiteral("%1 / %2").arg(byteCountFileStyle(done, style), byteCountFileStyle(qint64(total), style));
}

} // namespace ferrow
