#include "downloader/controller/FolderDownloadDetailViewController.h"

#include "support/localization/L10n.h"

#include "core/Log.h"

FERROW_LOG_TAG("FolderDownloadDetailViewController");

namespace ferrow {

FolderDownloadDetailViewController::FolderDownloadDetailViewController(QObject *parent)
    : QObject(parent)
{
}

void FolderDownloadDetailViewController::setSteps(const FolderDownloadSteps &steps)
{
    m_steps.clear();
    for (const auto &step : steps) {
        // Folders that were made say nothing about the files; one that could not be made does.
        if (step->exec() == FolderDownloadStep::Execution::downloadFile || step->error())
            m_steps.push_back(step);
    }
    Q_EMIT rowsChanged();
}

int FolderDownloadDetailViewController::numberOfRows() const
{
    TLOG_DEBUG(QStringLiteral("%1").arg(m_steps.size()));
    return int(m_steps.size());
}

FolderDownloadDetailViewController::Row FolderDownloadDetailViewController::row(int index) const
{
    if (index < 0 || index >= int(m_steps.size()))
        return {};
    return rowOf(*m_steps[std::size_t(index)]);
}

FolderDownloadDetailViewController::Row FolderDownloadDetailViewController::rowOf(const FolderDownloadStep &step)
{
    Row row;
    row.path = step.path();
    if (!step.isDone())
        return row;
    if (const auto error = step.error()) {
        row.status = error->localizedDescription();
        row.failed = true;
    } else {
        row.status = L10n::downloadCellStateCompleted();
    }
    return row;
}

} // namespace ferrow
