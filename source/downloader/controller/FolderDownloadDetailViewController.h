#pragma once

#include "downloader/model/job/FolderDownloadJob.h"

#include <QObject>
#include <QString>

#include <optional>

namespace ferrow {

// What the details window of a finished folder download lists, without widgets: one row per
// file, in download order, with the file's path below the download folder and how it ended
// (the completed text, the failure, or nothing for a file that never finished). A folder
// appears only when it could not be made. The rows are taken when the steps are given and do
// not follow the job afterwards.
class FolderDownloadDetailViewController : public QObject
{
    Q_OBJECT

public:
    struct Row
    {
        QString path;
        // None: the file never finished, and the row shows no result.
        std::optional<QString> status;
        bool failed = false;
    };

    static constexpr int RowHeight = 80;

    explicit FolderDownloadDetailViewController(QObject *parent = nullptr);

    // The steps of one job; the rows of an earlier job go.
    void setSteps(const FolderDownloadSteps &steps);
    const FolderDownloadSteps &steps() const { return m_steps; }

    int numberOfRows() const;
    Row row(int index) const;
    static Row rowOf(const FolderDownloadStep &step);

Q_SIGNALS:
    // The rows changed: the table shows them again.
    void rowsChanged();

private:
    FolderDownloadSteps m_steps;
};

} // namespace ferrow
