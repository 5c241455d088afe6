/*
 * Checks the values a download row is drawn from, without a widget, a job or an event loop. A
 * table of job states is passed through DownloadCellDisplay::of, which decides the bar, the status
 * text and the buttons. A second table goes through bytesUpdate, which decides whether a byte
 * report may reach the bar at all. The last test pins the state names and the time stamp format,
 * which are free functions beside the job.
 */
#include "downloader/view/DownloadCellDisplay.h"
#include "support/localization/L10n.h"

#include "downloader/model/job/DownloadJob.h"

#include <gtest/gtest.h>

using namespace ferrow;
using enum ferrow::DownloadJobState;
using Bar = DownloadCellDisplay::Bar;

TEST(DownloadCellDisplayTest, WhatARowShowsForEachState)
{
    const Error failure(QStringLiteral("test"), 1, {{Error::LocalizedDescriptionKey, QStringLiteral("it broke")}});
    const QString suspendTitle = L10n::downloadCellButtonSuspend();
    const QString resumeTitle = L10n::downloadCellButtonResume();
    struct Case
    {
        DownloadJobState state;
        bool current;
        std::optional<Error> error;
        Bar bar;
        // Two kinds of nothing are kept apart here: nullopt leaves the text already in the row
        // alone, while an empty string clears it. Preparing and running use nullopt, canceling and
        // resuming use the empty string.
        std::optional<QString> status; // none: left as it is
        bool cancel;
        QString suspend; // empty: no button
        // Has a default so that the rows of the table can leave it out; one row sets it.
        bool cancelled = false;
    };
    // The pairs that differ in "current" show the rule for the suspend button: a job that is not
    // the current one gets none. A suspended current job offers to resume, a preparing or running
    // one to suspend. An error replaces the usual text both for suspended and for completed.
    const Case cases[] = {
        {initial, true, {}, Bar::hidden, L10n::downloadCellStateSuspended(), true, {}},
        {initial, false, {}, Bar::hidden, L10n::downloadCellStateSuspended(), true, {}},
        {preparing, true, {}, Bar::indeterminate, std::nullopt, true, suspendTitle},
        {preparing, false, {}, Bar::indeterminate, std::nullopt, true, {}},
        {running, true, {}, Bar::determinate, std::nullopt, true, suspendTitle},
        {running, false, {}, Bar::determinate, std::nullopt, true, {}},
        {canceling, true, {}, Bar::determinate, QString(), false, {}},
        {suspended, true, {}, Bar::hidden, L10n::downloadCellStateSuspended(), true, resumeTitle},
        {suspended, false, {}, Bar::hidden, L10n::downloadCellStateSuspended(), true, {}},
        // A folder whose listing failed waits with the reason.
        {suspended, true, failure, Bar::hidden, QStringLiteral("it broke"), true, resumeTitle},
        {completed, true, {}, Bar::hidden, L10n::downloadCellStateCompleted(), false, {}},
        {completed, true, failure, Bar::hidden, QStringLiteral("it broke"), false, {}},
        // Ended by the user: never "Completed".
        {completed, true, {}, Bar::hidden, L10n::downloadCellStateCancelled(), false, {}, true},
        {resuming, true, {}, Bar::hidden, QString(), false, {}},
        {verifying, true, {}, Bar::hidden, L10n::downloadCellStateVerifying(), true, {}},
    };
    for (const Case &c : cases) {
        // The fields go in by position: name, whether it is a file, state, error, whether it is
        // the current job, whether the user cancelled it. The two flags at the end are easily
        // swapped without a compile error.
        const auto display = DownloadCellDisplay::of({QStringLiteral("a.txt"), true, c.state, c.error, c.current, c.cancelled});
        // Names the state and the flags in a failure message, since the checks below run for the
        // whole table and the line number alone would not tell which row failed.
        const std::string label = stateDescription(c.state).toStdString() + (c.current ? " current" : " other")
                                  + (c.cancelled ? " cancelled" : "");
        EXPECT_EQ(display.fileName, QStringLiteral("a.txt")) << label;
        EXPECT_EQ(display.bar, c.bar) << label;
        EXPECT_EQ(display.statusText, c.status) << label;
        EXPECT_EQ(display.cancelButtonVisible, c.cancel) << label;
        // An empty title in the table stands for a hidden button, so visibility and title are
        // derived from the same entry and cannot disagree.
        EXPECT_EQ(display.suspendButtonVisible, !c.suspend.isEmpty()) << label;
        EXPECT_EQ(display.suspendButtonTitle, c.suspend) << label;
    }
    EXPECT_EQ(DownloadCellDisplay::of({QStringLiteral("f"), false, preparing, {}, true}).icon, DownloadCellDisplay::Icon::folder);
    EXPECT_EQ(DownloadCellDisplay::of({QStringLiteral("f"), true, preparing, {}, true}).icon, DownloadCellDisplay::Icon::file);
}

TEST(DownloadCellDisplayTest, ByteReportsNeverJumpPastTheBar)
{
    const ByteCountFormatter formatter = DownloadCellDisplay::formatter();
    struct Case
    {
        qint64 written;
        qint64 maximum;
        DownloadJobState state;
        bool shown;
    };
    // A report is shown when the job is running and the bytes fit the maximum, with the limit
    // included: 100 of 100 passes, 4096 of 100 does not. The same 500,000 of 1,000,000 is shown
    // for running and dropped for suspended and verifying.
    const Case cases[] = {
        {50, 100, running, true},
        {100, 100, running, true},
        // The first report comes before the size is known: the bar still has its 100.
        {4096, 100, running, false},
        {500'000, 1'000'000, running, true},
        // A report that arrives after the job stopped running.
        {500'000, 1'000'000, suspended, false},
        {500'000, 1'000'000, verifying, false},
    };
    for (const Case &c : cases) {
        const auto update = DownloadCellDisplay::bytesUpdate(c.written, c.maximum, c.state, formatter);
        // Stops at the first row that differs; the message gives its numbers.
        ASSERT_EQ(update.has_value(), c.shown) << c.written << " of " << c.maximum;
        if (update) {
            EXPECT_EQ(update->value, c.written);
            EXPECT_EQ(update->text, formatter.string(c.written) + QStringLiteral(" / ") + formatter.string(c.maximum));
        }
    }
    EXPECT_EQ(DownloadCellDisplay::countText(12), QStringLiteral("12 ") + L10n::downloadCellStatePreparing());
}

TEST(DownloadJobContractTest, StateTextsAndTimeStamps)
{
    // The values 0 to 7 are the states in their numeric order, so moving an enumerator breaks this
    // table. Values outside that range, such as -1, 8 and 100, must give "unknown".
    const std::pair<qint64, const char *> texts[] = {{-1, "unknown"}, {0, "initial"}, {1, "preparing"}, {2, "running"},
                                                     {3, "canceling"}, {4, "suspended"}, {5, "completed"}, {6, "resuming"},
                                                     {7, "verifying"}, {8, "unknown"}, {100, "unknown"}};
    for (const auto &[state, text] : texts)
        EXPECT_EQ(stateDescription(DownloadJobState(state)), QLatin1String(text)) << state;

    // Year, month, day, hour, minute and second follow each other without separators, and each
    // part after the year is padded to two digits: 5 March 2024, 07:08:09 becomes 20240305070809.
    EXPECT_EQ(timestampText(QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9))), QStringLiteral("20240305070809"));
    EXPECT_EQ(timestampText(QDateTime(QDate(2025, 1, 9), QTime(0, 0, 5))), QStringLiteral("20250109000005"));
    EXPECT_EQ(timestampText(QDateTime(QDate(1000, 1, 1), QTime(0, 0))).size(), 14);
    // A year of five digits is neither cut nor refused, so the text grows from 14 to 15
    // characters.
    EXPECT_EQ(timestampText(QDateTime(QDate(12345, 1, 1), QTime(0, 0))), QStringLiteral("123450101000000"));
    // An invalid date gives an empty text rather than a row of zeros.
    EXPECT_TRUE(timestampText(QDateTime()).isEmpty());
}
