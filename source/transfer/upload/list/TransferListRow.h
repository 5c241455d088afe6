#pragma once

#include "transfer/upload/model/TransferJob.h"

#include <QString>

#include <optional>

namespace ferrow {

// What one row of the transfer list shows for its job, as plain values: the row view only
// applies them. Each part is none when the row leaves that part as it is (the status while a
// job uploads keeps the byte counts the progress writes there).
struct TransferListRow
{
    struct Progress
    {
        bool visible = false;
        bool indeterminate = false; // a spinner rather than a bar
        bool animating = false;
        std::optional<double> value;   // set with the maximum when the bar is reset
        std::optional<double> maximum;
        friend bool operator==(const Progress &, const Progress &) = default;
    };
    struct Button
    {
        bool visible = false;
        QString title; // empty when hidden
        friend bool operator==(const Button &, const Button &) = default;
    };
    enum class Icon { File, Folder };

    std::optional<Progress> progress;
    std::optional<QString> status;
    std::optional<Button> cancelButton;
    std::optional<Button> switchButton;

    // The row for a change of `job`'s state from `from` to `to` (both none when the row is
    // first filled). `current` is the queue's current job: only it offers pause and resume.
    // A job that is no upload job changes nothing.
    static TransferListRow of(const TransferJob *job, const TransferJob *current, const TransferState *from,
                              const TransferState *to);

    // The row reset for its job: buttons hidden, the bar hidden at totalBytes of
    // totalBytesExpected, the status empty.
    struct Initial
    {
        std::optional<Icon> icon; // none: the job is of neither kind, the icon stays
        QString name;
        Progress progress;
        Button cancelButton;
        Button switchButton;
        QString status;
    };
    static Initial initial(const TransferJob &job);

    // The status of an executing job at a completed fraction: "<done> / <total>" in file-style
    // byte counts. None when the job is not executing, or is a folder job not yet sending files.
    static std::optional<QString> progressText(const TransferJob &job, double fraction);
    static QString progressText(quint64 total, double fraction);
};

} // namespace ferrow
