// What a transfer-list row shows for each job state, as a table.

#include "transfer/upload/list/TransferListModel.h"
#include "transfer/upload/list/TransferListRow.h"
#include "transfer/upload/model/UploadError.h"

#include "support/localization/L10n.h"

#include <gtest/gtest.h>

using namespace ferrow;

namespace {

// A job standing still in a given state; the rows read nothing else.
class StandingJob : public UploadJob
{
public:
    // Keeps the address of the state and not a copy, so the caller must pass one that outlives the
    // job. The shared() states do. Without an error the job counts as one that ended well or is
    // still going.
    StandingJob(const TransferState &state, std::optional<Error> error = std::nullopt)
        : m_state(&state)
        , m_error(std::move(error))
    {
    }

    QString name() const override { return QStringLiteral("report.pdf"); }
    const TransferState &state() const override { return *m_state; }
    std::optional<Error> error() const override { return m_error; }
    bool isCancelled() const override { return false; }
    // The flags below are worked out from m_state alone, so one constructor argument sets up a
    // consistent job. Suspending, resuming and terminating states are not listed here, nor in
    // isFinished(): in them a job is neither executing nor finished.
    bool isExecuting() const override
    {
        return isOneOf({&FileUploadPrecheckingState::shared(), &FileUploadPartitioningState::shared(),
                        &FileUploadStartingState::shared(), &FileUploadRunningState::shared(),
                        &FileUploadStoppingState::shared(), &FolderUploadScanningState::shared(),
                        &FolderUploadPrecheckingState::shared(), &FolderUploadCreatingState::shared(),
                        &FolderUploadRunningState::shared()});
    }
    // Finished includes suspended, so code that means "over for good" has to ask isTerminated().
    // The notice test below leans on this difference.
    bool isFinished() const override { return isSuspended() || isTerminated(); }
    bool isReady() const override { return !isOneOf({&FileUploadInitialState::shared(), &FolderUploadInitialState::shared()}); }
    bool isSuspended() const override { return isOneOf({&FileUploadSuspendedState::shared(), &FolderUploadSuspendedState::shared()}); }
    bool isTerminated() const override { return isOneOf({&FileUploadTerminatedState::shared(), &FolderUploadTerminatedState::shared()}); }
    // These three states are the ones whose rows show Bar in the table below, and a job outside
    // them gets no progress text.
    bool isUploading() const override
    {
        return isOneOf({&FileUploadRunningState::shared(), &FileUploadStoppingState::shared(), &FolderUploadRunningState::shared()});
    }
    // The first figure is the total: with a fraction of 0.5, progressText() makes "500 KB / 1.0
    // MB" of it.
    TransferProgress progress() const override { return {1000000, 500000}; }
    // Chosen to differ from progress(), so that 250 of 1000 in an initial row proves that it was
    // filled from the byte totals.
    quint64 totalBytes() const override { return 250; }
    quint64 totalBytesExpected() const override { return 1000; }
    quint64 totalCounts() const override { return 0; }
    quint64 totalCountsExpected() const override { return 0; }
    void cancel(bool) override {}
    void resume() override {}

private:
    // Compares addresses. That works because each shared() hands out one object per state; a copy
    // of a state would match nothing here.
    bool isOneOf(std::initializer_list<const TransferState *> states) const
    {
        return std::find(states.begin(), states.end(), m_state) != states.end();
    }

    // Not owned.
    const TransferState *m_state;
    std::optional<Error> m_error;
};

// A job of another kind than uploads.
class OtherJob : public TransferJob
{
public:
    QString name() const override { return QString(); }
    // A state that would give an upload job a bar and two buttons. When the row stays blank, the
    // kind of job must be the reason.
    const TransferState &state() const override { return FileUploadRunningState::shared(); }
    std::optional<Error> error() const override { return std::nullopt; }
    bool isCancelled() const override { return false; }
    bool isExecuting() const override { return true; }
    bool isFinished() const override { return false; }
    bool isReady() const override { return true; }
    bool isSuspended() const override { return false; }
    bool isTerminated() const override { return false; }
    TransferProgress progress() const override { return {}; }
    quint64 totalBytes() const override { return 0; }
    quint64 totalBytesExpected() const override { return 0; }
    quint64 totalCounts() const override { return 0; }
    quint64 totalCountsExpected() const override { return 0; }
    void cancel(bool) override {}
    void resume() override {}
};

using Progress = TransferListRow::Progress;
using Button = TransferListRow::Button;

// A progress that is present but not shown. It differs from an empty optional, which tells the row
// to leave its indicator alone.
const Progress Hidden{};
// Values go by position here and in Bar. The spinner has no figures in its last two places, where
// the bar has 0.0 and 1.0.
const Progress Spinner{true, true, true, std::nullopt, std::nullopt};
const Progress Bar{true, false, false, 0.0, 1.0};

} // namespace

// Calls of() with the job, the queue's current job, the state left and the state entered. The last
// two decide whether progress is part of the answer; status and buttons follow from the job
// itself.
TEST(TransferListRowTest, EachStateShowsItsRow)
{
    const Button cancel{true, L10n::transferCancel()};
    const Button suspend{true, L10n::transferSuspend()};
    const Button resume{true, L10n::transferResume()};
    // A button to be hidden, which is still an instruction to the row, unlike the empty optional
    // that a job of another kind gets.
    const Button none{false, QString()};
    // No value means that of() has no words for this state, so the row's text is left as it was.
    // An empty string would instead wipe it.
    const std::optional<QString> unchanged;
    struct Case
    {
        const TransferState *state;
        Progress progress;
        std::optional<QString> status;
        Button cancelButton;
        Button switchButton; // when the job is the queue's current one
    };
    // Cancel is offered while a job waits, works or is suspended. The switch button pauses a
    // working job, resumes a suspended one and is hidden for a waiting one. Suspending, resuming
    // and terminating show neither button, and so does a terminated job. A folder's prechecking
    // shares the words of its scanning.
    const Case cases[] = {
        {&FileUploadInitialState::shared(), Hidden, L10n::transferStateInitial(), cancel, none},
        {&FileUploadPrecheckingState::shared(), Spinner, unchanged, cancel, suspend},
        {&FileUploadPartitioningState::shared(), Spinner, unchanged, cancel, suspend},
        {&FileUploadStartingState::shared(), Spinner, unchanged, cancel, suspend},
        {&FileUploadRunningState::shared(), Bar, unchanged, cancel, suspend},
        {&FileUploadStoppingState::shared(), Bar, unchanged, cancel, suspend},
        {&FileUploadSuspendingState::shared(), Hidden, unchanged, none, none},
        {&FileUploadResumingState::shared(), Hidden, unchanged, none, none},
        {&FileUploadTerminatingState::shared(), Hidden, unchanged, none, none},
        {&FileUploadSuspendedState::shared(), Hidden, L10n::transferStateSuspended(), cancel, resume},
        {&FileUploadTerminatedState::shared(), Hidden, L10n::transferStateTerminated(), none, none},
        {&FolderUploadInitialState::shared(), Hidden, L10n::transferStateInitial(), cancel, none},
        {&FolderUploadScanningState::shared(), Spinner, L10n::transferUploadFolderStateScanning(), cancel, suspend},
        {&FolderUploadPrecheckingState::shared(), Spinner, L10n::transferUploadFolderStateScanning(), cancel, suspend},
        {&FolderUploadCreatingState::shared(), Spinner, L10n::transferUploadFolderStateCreating(), cancel, suspend},
        {&FolderUploadRunningState::shared(), Bar, unchanged, cancel, suspend},
        {&FolderUploadSuspendedState::shared(), Hidden, L10n::transferStateSuspended(), cancel, resume},
        {&FolderUploadTerminatedState::shared(), Hidden, L10n::transferStateTerminated(), none, none},
    };
    // Has to be a separate object: it stands in as the queue's current job, so that the job under
    // test is not the current one.
    const StandingJob other(FileUploadRunningState::shared());
    for (const Case &c : cases) {
        SCOPED_TRACE(qPrintable(c.state->name()));
        const StandingJob job(*c.state);
        // With no earlier state, entering c.state counts as a change, so progress is filled in
        // even where it is Hidden.
        const TransferListRow current = TransferListRow::of(&job, &job, nullptr, c.state);
        EXPECT_EQ(current.progress, c.progress);
        EXPECT_EQ(current.status, c.status);
        EXPECT_EQ(current.cancelButton, c.cancelButton);
        EXPECT_EQ(current.switchButton, c.switchButton);
        // Only the queue's current job offers pause and resume.
        EXPECT_EQ(TransferListRow::of(&job, &other, nullptr, nullptr).switchButton, none);
        // Without a change of state the progress indicator stays as it is.
        EXPECT_FALSE(TransferListRow::of(&job, &job, nullptr, nullptr).progress);
        // Leaving and entering the same state is no change either.
        EXPECT_FALSE(TransferListRow::of(&job, &job, c.state, c.state).progress);
    }
}

TEST(TransferListRowTest, ErrorsNamesIconsAndProgressText)
{
    // The job's error takes the place of the words for a terminated state. It does so without a
    // current job or a change of state.
    const StandingJob failed(FileUploadTerminatedState::shared(), UploadError::fileModified().toError());
    EXPECT_EQ(TransferListRow::of(&failed, nullptr, nullptr, nullptr).status, QStringLiteral("file has been modified"));

    const OtherJob other;
    // The job is current and its state changes, which would fill all four fields for an upload.
    const TransferListRow nothing = TransferListRow::of(&other, &other, nullptr, &FileUploadRunningState::shared());
    EXPECT_FALSE(nothing.progress || nothing.status || nothing.cancelButton || nothing.switchButton);

    // The job is a temporary that is gone after this statement, so the row has to hold its own
    // values and keep no reference to the job.
    const auto file = TransferListRow::initial(StandingJob(FileUploadRunningState::shared()));
    EXPECT_EQ(file.icon, TransferListRow::Icon::File);
    EXPECT_EQ(file.name, QStringLiteral("report.pdf"));
    // Even for a running job the initial row hides the indicator and both buttons and has no
    // status; of() supplies those.
    EXPECT_FALSE(file.progress.visible);
    // From totalBytes() and totalBytesExpected(), not from progress(), which would give figures in
    // the hundred thousands.
    EXPECT_EQ(file.progress.value, 250.0);
    EXPECT_EQ(file.progress.maximum, 1000.0);
    EXPECT_FALSE(file.cancelButton.visible || file.switchButton.visible);
    EXPECT_TRUE(file.status.isEmpty());
    // The job class is the same as above, so it is the folder state that makes the icon a folder.
    EXPECT_EQ(TransferListRow::initial(StandingJob(FolderUploadInitialState::shared())).icon, TransferListRow::Icon::Folder);
    EXPECT_FALSE(TransferListRow::initial(other).icon);

    // Units are decimal: half of 1000000 is 500000, shown as 500 KB. Megabytes get one decimal
    // place, gigabytes two, and nothing sent reads "0 bytes".
    EXPECT_EQ(TransferListRow::progressText(1000000, 0.5), QStringLiteral("500 KB / 1.0 MB"));
    EXPECT_EQ(TransferListRow::progressText(2500000000, 0.0), QStringLiteral("0 bytes / 2.50 GB"));
    // This overload takes the total from the job's progress() and the fraction from the caller.
    EXPECT_EQ(TransferListRow::progressText(StandingJob(FileUploadRunningState::shared()), 0.5), QStringLiteral("500 KB / 1.0 MB"));
    // A suspended job gets no text, so that its status words are not overwritten by byte counts.
    EXPECT_FALSE(TransferListRow::progressText(StandingJob(FileUploadSuspendedState::shared()), 0.5));
    // A folder job's scan and folder creation keep their words; its files show the bytes.
    EXPECT_FALSE(TransferListRow::progressText(StandingJob(FolderUploadScanningState::shared()), 0.0));
    EXPECT_FALSE(TransferListRow::progressText(StandingJob(FolderUploadCreatingState::shared()), 0.0));
    EXPECT_EQ(TransferListRow::progressText(StandingJob(FolderUploadRunningState::shared()), 0.5), QStringLiteral("500 KB / 1.0 MB"));
}

// A notice is due when an upload has ended for good, unless the user ended it.
TEST(TransferListModelTest, NoticesOfFinishedJobs)
{
    // Suspended counts as finished, yet it is a pause and tells nobody.
    EXPECT_FALSE(TransferListModel::notificationFor(StandingJob(FileUploadSuspendedState::shared())));
    // Terminated with an error, but one the user caused by cancelling, so there is nothing to
    // report.
    EXPECT_FALSE(TransferListModel::notificationFor(StandingJob(FileUploadTerminatedState::shared(), UploadError::cancelByUser().toError())));
    const auto success = TransferListModel::notificationFor(StandingJob(FileUploadTerminatedState::shared()));
    // Stops the test here, since reading through an empty optional below would be undefined.
    ASSERT_TRUE(success);
    EXPECT_EQ(success->title, L10n::transferUploadUserNotificationTitleSuccess());
    EXPECT_EQ(success->subtitle, QStringLiteral("report.pdf"));
    EXPECT_TRUE(success->informativeText.isEmpty());
    EXPECT_TRUE(success->playsDefaultSound);
    // Any error but the user's own cancelling gives the failure title, with the error's
    // description as the informative text.
    const auto failure = TransferListModel::notificationFor(StandingJob(FileUploadTerminatedState::shared(), UploadError::cannotReadFile().toError()));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->title, L10n::transferUploadUserNotificationTitleFailure());
    EXPECT_EQ(failure->informativeText, QStringLiteral("cannot read file"));
    EXPECT_TRUE(failure->identifier->startsWith(QStringLiteral("upload.success.")));
    // Both jobs are called report.pdf, so the name alone cannot make up the identifier.
    EXPECT_NE(failure->identifier, success->identifier);
}
