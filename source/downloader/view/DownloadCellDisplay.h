#pragma once

#include "downloader/model/job/DownloadJob.h"

#include "core/ByteCountFormatter.h"
#include "core/Error.h"

#include <QString>

#include <optional>

namespace ferrow {

class DownloadJob;

// What a row of the download list shows for its job, decided without widgets. The row applies
// all of it whenever anything of its job changes; the byte and count reports add their texts
// on top (bytesUpdate(), countText()).
struct DownloadCellDisplay
{
    enum class Icon { file, folder };
    enum class Bar { hidden, determinate, indeterminate };

    // What the rules read of a job.
    struct Job
    {
        QString name;
        bool isFile = true;
        DownloadJobState state = DownloadJobState::initial;
        std::optional<Error> error;
        // The first job of the list: the only one with a pause or resume button.
        bool isCurrentJob = false;
        // Ended by the user's cancel.
        bool isCancelled = false;
    };

    QString fileName;
    Icon icon = Icon::file;
    Bar bar = Bar::hidden;
    // None: the text stays as it is (the byte or count reports write it).
    std::optional<QString> statusText;
    bool cancelButtonVisible = false;
    bool suspendButtonVisible = false;
    QString suspendButtonTitle;

    static DownloadCellDisplay of(const Job &job);
    static Job jobOf(const DownloadJob &job, bool isCurrentJob);

    // A written-bytes report for a bar whose maximum is `barMaximum` (100 until the job announces
    // its size): the bar's value and the text "written / total", or none when the bar keeps what
    // it shows (a value past the maximum would flicker; a job that no longer runs reports late).
    struct BytesUpdate
    {
        qint64 value = 0;
        QString text;
    };
    static std::optional<BytesUpdate> bytesUpdate(qint64 totalBytesWritten, qint64 barMaximum, DownloadJobState state,
                                                  const ByteCountFormatter &formatter);
    // A folder job's count while it lists the remote tree: "12 Preparing…".
    static QString countText(qint64 totalCount);

    // The byte texts of the rows: decimal units, padded fraction digits, never words.
    static ByteCountFormatter formatter();
};

} // namespace ferrow
